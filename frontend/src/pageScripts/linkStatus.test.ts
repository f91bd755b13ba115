import { addFrame, deliverAsFrame, runPageScript, topWindow, type PageWindow } from "./pageScript";

const opened: Window[] = [];
afterEach(() => {
  vi.useRealTimers();
  for (const win of opened.splice(0)) win.close();
});

// Runs the link-status script in `win` on the test's fake timers and answers the shadow roots it makes
// (closed, so they are caught as they are attached).
function install(w: PageWindow) {
  w.setTimeout = setTimeout;
  w.clearTimeout = clearTimeout;
  const roots: { host: Element; root: ShadowRoot; mode: string }[] = [];
  const attach = w.Element.prototype.attachShadow;
  w.Element.prototype.attachShadow = function (this: Element, init: ShadowRootInit) {
    const root = attach.call(this, init);
    roots.push({ host: this, root, mode: init.mode });
    return root;
  };
  const posted = runPageScript("link_status.js", w);
  return { roots, posted };
}

function page(url = "https://example.com/page"): PageWindow {
  const win = topWindow(url);
  opened.push(win);
  return win;
}

function bubble(roots: { root: ShadowRoot }[]): HTMLElement | null {
  return (roots[0]?.root.firstElementChild as HTMLElement | null) ?? null;
}

function hover(win: PageWindow, el: Element, out?: Element) {
  const type = out ? "mouseout" : "mouseover";
  el.dispatchEvent(new win.MouseEvent(type, { bubbles: true, relatedTarget: out ?? null }));
}

describe("link status bubble", () => {
  it("shows the decoded link under the pointer and hides 80 ms after the pointer leaves", () => {
    vi.useFakeTimers();
    const win = page();
    const { roots, posted } = install(win);
    win.document.body.innerHTML = '<p>text</p><a href="/caf%C3%A9%20menu?q=a%20b"><b>menu</b></a><a href="https://example.com/%ZZ">bad</a>';
    const [first, second] = Array.from(win.document.querySelectorAll("a"));
    const p = win.document.querySelector("p") as Element;

    hover(win, first?.firstElementChild as Element);
    expect(roots).toHaveLength(1);
    expect(roots[0]?.mode).toBe("closed");
    expect(roots[0]?.host.isConnected).toBe(true);
    expect(bubble(roots)?.textContent).toBe("https://example.com/café menu?q=a b");
    expect(bubble(roots)?.style.display).toBe("block");

    // Moving within the link keeps it shown.
    hover(win, first as Element, first?.firstElementChild as Element);
    vi.advanceTimersByTime(200);
    expect(bubble(roots)?.style.display).toBe("block");

    hover(win, first as Element, p);
    vi.advanceTimersByTime(79);
    expect(bubble(roots)?.style.display).toBe("block");
    vi.advanceTimersByTime(1);
    expect(bubble(roots)?.style.display).toBe("none");

    // An address that does not decode is shown as it is; a new link cancels a pending hide.
    hover(win, second as Element);
    expect(bubble(roots)?.textContent).toBe("https://example.com/%ZZ");
    hover(win, second as Element, first as Element);
    hover(win, first as Element);
    vi.advanceTimersByTime(200);
    expect(bubble(roots)?.textContent).toBe("https://example.com/café menu?q=a b");
    expect(roots).toHaveLength(1);
    expect(posted).toEqual([]);
  });

  it("follows keyboard focus and hides at once on focusout, blur and pagehide", () => {
    const win = page();
    const { roots } = install(win);
    win.document.body.innerHTML = '<map name="m"><area href="https://example.com/area" alt="a"></map><a href="https://example.com/x">x</a>';
    const area = win.document.querySelector("area") as Element;
    for (const end of ["focusout", "blur", "pagehide"]) {
      area.dispatchEvent(new win.FocusEvent("focusin", { bubbles: true }));
      expect(bubble(roots)?.textContent).toBe("https://example.com/area");
      expect(bubble(roots)?.style.display).toBe("block");
      if (end === "focusout") area.dispatchEvent(new win.FocusEvent("focusout", { bubbles: true }));
      else win.dispatchEvent(new win.Event(end));
      expect(bubble(roots)?.style.display).toBe("none");
    }
  });

  it("renders a frame's link in the top window", () => {
    vi.useFakeTimers();
    const win = page();
    const top = install(win);
    const frame = addFrame(win);
    deliverAsFrame(win, frame);
    const inner = install(frame);
    frame.document.body.innerHTML = '<a href="https://example.com/in%20frame">x</a><span>y</span>';
    const a = frame.document.querySelector("a") as Element;

    hover(frame, a);
    expect(inner.roots).toEqual([]);
    expect(bubble(top.roots)?.textContent).toBe("https://example.com/in frame");
    hover(frame, a, frame.document.querySelector("span") as Element);
    vi.advanceTimersByTime(80);
    expect(bubble(top.roots)?.style.display).toBe("none");

    // Only frames of this page may draw into it.
    win.dispatchEvent(new win.MessageEvent("message", { data: { __tovelinLinkStatus: "https://evil.example/" }, source: page() }));
    win.dispatchEvent(new win.MessageEvent("message", { data: { __tovelinLinkStatus: 5 }, source: frame }));
    expect(bubble(top.roots)?.style.display).toBe("none");
  });

  it.each([
    ["tovelin-app://localhost/index.html", false],
    ["http://localhost:1420/", false],
    ["http://127.0.0.1:1420/tabs", false],
    ["http://[::1]:1420/", false],
    ["http://localhost:3000/", true],
    ["https://example.com:1420/", true],
  ])("on %s shows a bubble: %s", (url, shows) => {
    const win = page(url);
    const { roots } = install(win);
    win.document.body.innerHTML = '<a href="https://example.com/x">x</a>';
    hover(win, win.document.querySelector("a") as Element);
    expect(roots.length > 0).toBe(shows);
  });
});
