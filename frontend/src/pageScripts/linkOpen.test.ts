import { addFrame, dispatchTrusted, runPageScript, topWindow, type PageWindow, type Posted } from "./pageScript";

const opened: Window[] = [];
function page(): PageWindow {
  const win = topWindow();
  opened.push(win);
  return win;
}
afterEach(() => {
  for (const win of opened.splice(0)) win.close();
});

type OpenFn = (url?: string, name?: string, features?: string) => unknown;
type Decoy = {
  closed: boolean;
  close: () => void;
  location: unknown;
  document: Document;
};

// A window with both link-open scripts installed over a stand-in for the engine's window.open.
function setUp(win: PageWindow = page()) {
  const popup = { print: () => undefined, close: vi.fn(), document: win.document.implementation.createHTMLDocument("") };
  const realOpen = vi.fn(() => popup);
  (win as unknown as { open: unknown }).open = realOpen;
  const posted = runPageScript("link_open.js", win);
  runPageScript("link_open_page.js", win);
  const open = (win as unknown as { open: OpenFn }).open;
  return { win, posted, popup, realOpen, open };
}

// The user's press and click on the page's first link, as the engine delivers them (trusted), or as
// the page's own script would fire them.
function click(win: PageWindow, html: string, init: MouseEventInit = {}, trusted = true) {
  win.document.body.innerHTML = html;
  const a = win.document.querySelector("a") as HTMLAnchorElement;
  const fire = (ev: Event) => (trusted ? dispatchTrusted(a, ev) : a.dispatchEvent(ev));
  fire(new win.MouseEvent("mousedown", { bubbles: true, cancelable: true, button: init.button ?? 0 }));
  const ev = new win.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
  fire(ev);
  return ev.defaultPrevented;
}

// A press of the user's on the page (the engine's activation with it, where the engine has one).
function press(win: PageWindow, kind = "mousedown") {
  const ev = kind === "keydown" ? new win.KeyboardEvent(kind, { bubbles: true, key: "a" }) : new win.MouseEvent(kind, { bubbles: true });
  dispatchTrusted(win.document.body, ev);
}

function activate(win: Window, isActive: boolean) {
  Object.defineProperty(win.navigator, "userActivation", { value: { isActive }, configurable: true });
}

describe("new-window links", () => {
  it("posts cb on the user's mousedown in the top window, never on the page's own", () => {
    const { win, posted } = setUp();
    for (let i = 0; i < 1000; i++) win.document.body.dispatchEvent(new win.MouseEvent("mousedown", { bubbles: true }));
    expect(posted).toEqual([]);
    press(win);
    expect(posted).toEqual([{ t: "cb" }]);
  });

  it("turns the user's plain left click on a _blank web link into a new tab", () => {
    const { win, posted } = setUp();
    expect(click(win, '<a href="/doc?id=1" target="_BLANK"><span>open</span></a>')).toBe(true);
    expect(posted.filter((m) => m.t !== "cb")).toEqual([{ t: "newtab", url: "https://example.com/doc?id=1" }]);
  });

  it("leaves a click the page fired itself to the engine", () => {
    const { win, posted } = setUp();
    expect(click(win, '<a href="/doc" target="_blank">x</a>', {}, false)).toBe(false);
    expect(posted.filter((m) => m.t !== "cb")).toEqual([]);
  });

  it.each([
    ["a download link", '<a href="https://example.com/f.pdf" target="_blank" download>f</a>', {}],
    ["a mailto link", '<a href="mailto:a@example.com" target="_blank">m</a>', {}],
    ["a link without target", '<a href="https://example.com/x">x</a>', {}],
    ["a click with Control", '<a href="https://example.com/x" target="_blank">x</a>', { ctrlKey: true }],
    ["a click with Shift", '<a href="https://example.com/x" target="_blank">x</a>', { shiftKey: true }],
    ["a middle click", '<a href="https://example.com/x" target="_blank">x</a>', { button: 1 }],
  ])("leaves %s to the page and the engine", (_what, html, init) => {
    const { win, posted } = setUp();
    expect(click(win, html, init)).toBe(false);
    expect(posted.filter((m) => m.t !== "cb")).toEqual([]);
  });

  it("leaves a click alone whose default the page already prevented", () => {
    const { win, posted } = setUp();
    win.document.addEventListener("click", (e) => e.preventDefault());
    click(win, '<a href="https://example.com/x" target="_blank">x</a>');
    expect(posted.filter((m) => m.t !== "cb")).toEqual([]);
  });
});

describe("window.open", () => {
  it("opens a web address as a tab on the user's gesture and hands back a decoy that follows its location", () => {
    const { win, posted, realOpen, open } = setUp();
    press(win, "keydown");
    posted.length = 0;
    const w = open("/report", "_blank") as Decoy;
    expect(realOpen).not.toHaveBeenCalled();
    expect(posted).toEqual([{ t: "newtab", url: "https://example.com/report" }]);
    expect(w.closed).toBe(false);

    // Each gesture opens one tab at most: the decoy's next addresses need gestures of their own.
    w.location = "https://other.example.org/a";
    press(win);
    posted.length = 0;
    (w.location as { assign: (u: string) => void }).assign("https://other.example.org/b");
    press(win);
    posted.length = 0;
    (w.location as { replace: (u: string) => void }).replace("javascript:void 0");
    w.close();
    expect(w.closed).toBe(true);
    expect(posted).toEqual([]);
    press(win);
    posted.length = 0;
    (w.location as { replace: (u: string) => void }).replace("https://other.example.org/c");
    expect(posted).toEqual([{ t: "newtab", url: "https://other.example.org/c" }]);
  });

  it("opens nothing without a gesture however often the page asks", () => {
    const { win, posted, realOpen, open } = setUp();
    for (let i = 0; i < 5; i++) {
      const w = open(`https://spam.example/${i}`) as Decoy;
      w.location = `https://spam.example/${i}/again`;
    }
    // Events the page fires itself are no gesture, and neither is an engine flag alone.
    win.document.body.dispatchEvent(new win.MouseEvent("mousedown", { bubbles: true }));
    win.document.body.dispatchEvent(new win.KeyboardEvent("keydown", { bubbles: true, key: "a" }));
    activate(win, true);
    open("https://spam.example/after-forged-events");
    expect(realOpen).not.toHaveBeenCalled();
    expect(posted.filter((m) => m.t === "newtab")).toEqual([]);
  });

  it("follows the engine's activation flag where it has one: a stale press opens nothing", () => {
    const { win, posted, open } = setUp();
    press(win);
    activate(win, false);
    open("https://example.com/late");
    activate(win, true);
    open("https://example.com/in-time");
    expect(posted.filter((m) => m.t === "newtab")).toEqual([{ t: "newtab", url: "https://example.com/in-time" }]);
  });

  it("gives a blank open without a user gesture a decoy whose written meta refresh opens a tab on the next gesture only", () => {
    const { win, posted, realOpen, open } = setUp();
    const w = open("about:blank") as Decoy;
    expect(realOpen).not.toHaveBeenCalled();
    expect(posted).toEqual([]);
    const refresh = "<html><head><META content='0; URL=https://pay.example.com/r?x=1' http-equiv=\"Refresh\"></head></html>";
    w.document.write(refresh);
    expect(posted).toEqual([]);
    press(win, "keydown");
    w.document.write(refresh);
    expect(posted).toEqual([{ t: "newtab", url: "https://pay.example.com/r?x=1" }]);
  });

  it.each([
    ["sized features", "https://example.com/share", "width=600,height=400"],
    ["popup feature", "", "POPUP"],
    ["a sign-in page", "https://accounts.google.com/o/oauth2/v2/auth?client_id=1", ""],
    ["a Microsoft sign-in page", "https://login.microsoftonline.com/common/authorize", ""],
  ])("opens the real window for %s and hooks its print", (_what, url, features) => {
    const { win, posted, popup, realOpen, open } = setUp();
    expect(open(url, "x", features)).toBe(popup);
    expect(realOpen).toHaveBeenCalledWith(url, "x", features);
    expect(posted).toEqual([{ t: "popup-hooked", top: true }]);
    popup.print();
    expect(posted[1]).toEqual({ t: "popup-print" });
    expect(win.document.documentElement.hasAttribute("data-tvrelay-open")).toBe(false);
  });

  it("reports a failed print hook with the error", () => {
    const { posted, realOpen, open } = setUp();
    realOpen.mockReturnValue(null as never);
    expect(open("https://example.com/p", "", "width=10")).toBeNull();
    expect(posted).toHaveLength(1);
    expect(posted[0]).toMatchObject({ t: "popup-hooked", top: true });
    expect(typeof posted[0]?.err).toBe("string");
  });

  it.each([
    ["a non-web address", "mailto:a@example.com", "_blank"],
    ["a same-window target", "https://example.com/next", "_self"],
  ])("leaves %s to the engine", (_what, url, name) => {
    const { posted, popup, realOpen, open } = setUp();
    expect(open(url, name)).toBe(popup);
    expect(realOpen).toHaveBeenCalledOnce();
    expect(posted).toEqual([]);
  });

  it("opens a blank window on a user gesture and turns its written meta refresh into a tab", () => {
    const { win, posted, popup, realOpen, open } = setUp();
    press(win, "keydown");
    activate(win, true);
    expect(open()).toBe(popup);
    expect(realOpen).toHaveBeenCalledOnce();
    expect(posted).toEqual([{ t: "popup-hooked", top: true }]);
    popup.document.write('<meta http-equiv="refresh" content="0;url=/invoice/7">');
    expect(posted[1]).toEqual({ t: "newtab", url: "https://example.com/invoice/7" });
    expect(popup.close).toHaveBeenCalledOnce();
  });

  it("writes each step to the console and posts it when diagnostics are on", () => {
    const win = page();
    win.localStorage.setItem("tv_open_diag", "1");
    const log = vi.spyOn(win.console, "log").mockImplementation(() => undefined);
    const { posted, open } = setUp(win);
    press(win, "keydown");
    open("https://example.com/x");
    expect(log).toHaveBeenCalledWith("[tv-open] newtab https://example.com/x");
    expect(posted).toEqual([
      { t: "tvdiag", msg: "newtab https://example.com/x" },
      { t: "newtab", url: "https://example.com/x" },
    ]);
  });
});

describe("sub-frames", () => {
  it("get neither script: their links and window.open stay the engine's, and the top takes no requests from them", () => {
    const top = setUp();
    const frame = addFrame(top.win);
    const frameOpen = vi.fn(() => null);
    (frame as unknown as { open: unknown }).open = frameOpen;
    const framePosted = runPageScript("link_open.js", frame);
    runPageScript("link_open_page.js", frame);
    expect((frame as unknown as { open: unknown }).open).toBe(frameOpen);
    expect(click(frame, '<a href="https://example.com/in-frame" target="_blank">x</a>')).toBe(false);
    expect(framePosted).toEqual([]);

    press(top.win);
    top.posted.length = 0;
    const send = (data: unknown) => top.win.dispatchEvent(new top.win.MessageEvent("message", { data, origin: top.win.location.origin, source: frame }));
    send({ __tvnewtab: "https://example.com/from-frame" });
    send({ __tvrelay: { t: "popup-print" } });
    expect(top.posted).toEqual([]);
  });
});

describe("what the page can forge", () => {
  function relay(win: PageWindow, messages: unknown[]) {
    win.document.documentElement.setAttribute("data-tvrelay-open", JSON.stringify(messages));
    win.document.dispatchEvent(new win.Event("__tvrelayopen"));
  }

  it("passes only web new tabs and popup reports, rebuilt from fields of the right type", () => {
    const { win, posted } = setUp();
    press(win, "keydown");
    posted.length = 0;
    relay(win, [
      { t: "crashrepair" },
      { t: "ctx", action: "note", text: "x" },
      { t: "newtab", url: "javascript:alert(1)" },
      { t: "newtab", url: "file:///etc/passwd" },
      { t: "newtab", url: 42 },
      { t: "popup-hooked", top: "no", err: 5, extra: "y" },
      { t: "newtab", url: "http://example.com/ok" },
    ]);
    expect(posted).toEqual([{ t: "popup-hooked", top: true }, { t: "newtab", url: "http://example.com/ok" }]);
    expect(win.document.documentElement.hasAttribute("data-tvrelay-open")).toBe(false);

    win.document.documentElement.setAttribute("data-tvrelay-open", "{not json");
    win.document.dispatchEvent(new win.Event("__tvrelayopen"));
    expect(posted).toHaveLength(2);
  });

  it("passes a flood of popup and diagnostic reports at a bounded rate", () => {
    const { win, posted } = setUp();
    const start = Date.now();
    for (let i = 0; i < 500; i++) relay(win, Array.from({ length: 32 }, (_, n) => (n % 2 ? { t: "popup-print" } : { t: "tvdiag", msg: "x" })));
    // 20 a second: the flood takes well under the seconds this allows for.
    const seconds = Math.floor((Date.now() - start) / 1000) + 1;
    expect(posted.length).toBeGreaterThan(0);
    expect(posted.length).toBeLessThanOrEqual(20 * seconds);
  });

  it("takes reports made before the relay started, and a new tab among them needs a gesture too", () => {
    const win = page();
    (win as unknown as { open: unknown }).open = vi.fn(() => ({}));
    runPageScript("link_open_page.js", win);
    (win as unknown as { open: OpenFn }).open("https://example.com/early");
    (win as unknown as { open: OpenFn }).open("", "", "width=10");
    expect(runPageScript("link_open.js", win)).toEqual([{ t: "popup-hooked", top: true }]);
  });

  it("still takes a report whose event went unheard", async () => {
    const { win, posted } = setUp();
    win.document.documentElement.setAttribute("data-tvrelay-open", JSON.stringify([{ t: "popup-print" }]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(posted).toEqual([{ t: "popup-print" }] as Posted[]);
  });
});
