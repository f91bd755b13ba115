import { addFrame, dispatchTrusted, runPageScript, topWindow, type PageWindow, type Posted } from "./pageScript";

const opened: Window[] = [];
afterEach(() => {
  for (const win of opened.splice(0)) win.close();
});

// A page with the context menu script; `roots` collects the shadow roots it makes, which only the
// script itself may hold (the test watches attachShadow to reach them).
function setUp(html: string, win: PageWindow = topWindow(), script = "ctx.js") {
  opened.push(win);
  win.document.body.innerHTML = html;
  const roots: ShadowRoot[] = [];
  const attach = win.Element.prototype.attachShadow;
  win.Element.prototype.attachShadow = function (this: Element, init: ShadowRootInit) {
    const root = attach.call(this, init);
    roots.push(root);
    return root;
  };
  const posted = runPageScript(script, win);
  return { win, posted, roots, sent: () => posted.filter((m: Posted) => m.action !== "log" && m.action !== "ghost") };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 5));

// The user's right-click on `target`; answers the menu's items once it is shown.
async function rightClick(win: PageWindow, roots: ShadowRoot[], target: Element) {
  dispatchTrusted(target, new win.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 40, button: 2 }));
  await tick();
  const root = roots[roots.length - 1];
  return Array.from(root?.querySelectorAll("div > div") ?? []).filter((el) => el.textContent) as HTMLElement[];
}

describe("context menu", () => {
  it("lives in a closed shadow root: the page sees neither the items nor their text", async () => {
    const { win, roots } = setUp('<a id="l" href="https://example.com/x">link</a>');
    const items = await rightClick(win, roots, win.document.getElementById("l") as Element);
    expect(items.map((el) => el.textContent)).toContain("Open in New Tab");
    const hosts = Array.from(win.document.querySelectorAll("body > div"));
    expect(hosts).toHaveLength(1);
    expect(hosts[0]?.shadowRoot).toBeNull();
    expect(win.document.body.textContent).not.toContain("Open in New Tab");
  });

  it("runs an item on the user's press and click, and ignores clicks the page fires", async () => {
    const { win, roots, sent } = setUp('<a id="l" href="https://example.com/x">link</a>');
    const items = await rightClick(win, roots, win.document.getElementById("l") as Element);
    const open = items.find((el) => el.textContent === "Open in New Tab") as HTMLElement;
    open.dispatchEvent(new win.MouseEvent("click", { bubbles: true, composed: true }));
    expect(sent()).toEqual([]);
    dispatchTrusted(open, new win.MouseEvent("mousedown", { bubbles: true, composed: true }));
    expect(open.isConnected).toBe(true);
    dispatchTrusted(open, new win.MouseEvent("click", { bubbles: true, composed: true }));
    expect(sent()).toEqual([{ t: "ctx", action: "opentab", url: "https://example.com/x" }]);
    expect(open.isConnected).toBe(false);
  });

  it("neither opens nor posts anything for right-clicks and presses the page fires", async () => {
    const { win, posted, roots } = setUp('<a id="l" href="https://example.com/x">link</a><p id="p">text</p>');
    for (let i = 0; i < 100; i++)
      win.document.body.dispatchEvent(new win.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    await tick();
    expect(posted).toEqual([]);
    expect(roots).toEqual([]);

    const items = await rightClick(win, roots, win.document.getElementById("l") as Element);
    posted.length = 0;
    win.document.getElementById("p")?.dispatchEvent(new win.MouseEvent("mousedown", { bubbles: true }));
    win.document.body.dispatchEvent(new win.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(items[0]?.isConnected).toBe(true);
    expect(posted).toEqual([]);
  });

  it("closes on a press anywhere else on the page", async () => {
    const { win, roots } = setUp('<a id="l" href="https://example.com/x">link</a><p id="p">text</p>');
    const items = await rightClick(win, roots, win.document.getElementById("l") as Element);
    dispatchTrusted(win.document.getElementById("p") as Element, new win.MouseEvent("mousedown", { bubbles: true }));
    expect(items[0]?.isConnected).toBe(false);
  });

  it.each([
    ["a file link", '<a id="t" href="file:///etc/passwd">f</a>', ["Copy Link Address", "Save Link As\u2026", "Inspect"]],
    ["a javascript link", '<a id="t" href="javascript:alert(1)">j</a>', ["Copy Link Address", "Save Link As\u2026", "Inspect"]],
    ["a data image", '<img id="t" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">', ["Copy Image Address", "Save Image As\u2026", "Inspect"]],
    ["a web link", '<a id="t" href="http://example.com/">w</a>', ["Open in New Tab", "Open in Private Tab", "Copy Link Address", "Save Link As\u2026", "Inspect"]],
  ])("offers to open %s as a tab only for a web address", async (_what, html, labels) => {
    const { win, roots } = setUp(html);
    const target = win.document.getElementById("t") as HTMLElement;
    if (target instanceof win.HTMLImageElement) Object.defineProperty(target, "currentSrc", { value: target.src });
    const items = await rightClick(win, roots, target);
    expect(items.map((el) => el.textContent)).toEqual(labels);
  });

  // The keys live in the small loader every frame carries, so they work before the menu is loaded.
  it("opens the inspector only on the user's own keys in the main frame", () => {
    const { win, sent } = setUp("<p>x</p>", topWindow(), "ctx_load.js");
    const f12 = () => new win.KeyboardEvent("keydown", { key: "F12", bubbles: true, cancelable: true });
    win.document.body.dispatchEvent(f12());
    win.document.body.dispatchEvent(new win.KeyboardEvent("keydown", { key: "I", ctrlKey: true, shiftKey: true, bubbles: true }));
    expect(sent()).toEqual([]);

    const frame = addFrame(win) as PageWindow;
    const inFrame = setUp("<p>in frame</p>", frame, "ctx_load.js");
    dispatchTrusted(frame.document.body, new frame.KeyboardEvent("keydown", { key: "F12", bubbles: true, cancelable: true }));
    expect(inFrame.sent()).toEqual([]);

    dispatchTrusted(win.document.body, f12());
    expect(sent()).toEqual([{ t: "ctx", action: "inspect", via: "key" }]);
  });
});
