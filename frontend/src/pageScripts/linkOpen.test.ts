import { addFrame, deliverAsFrame, runPageScript, topWindow, type PageWindow, type Posted } from "./pageScript";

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

function click(win: PageWindow, html: string, init: MouseEventInit = {}) {
  win.document.body.innerHTML = html;
  const a = win.document.querySelector("a") as HTMLAnchorElement;
  const ev = new win.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
  a.dispatchEvent(ev);
  return ev.defaultPrevented;
}

function activate(win: Window, isActive: boolean) {
  Object.defineProperty(win.navigator, "userActivation", { value: { isActive }, configurable: true });
}

describe("new-window links", () => {
  it("posts cb on every mousedown in the top window", () => {
    const { win, posted } = setUp();
    win.document.body.dispatchEvent(new win.MouseEvent("mousedown", { bubbles: true }));
    expect(posted).toEqual([{ t: "cb" }]);
  });

  it("turns a plain left click on a _blank web link into a new tab", () => {
    const { win, posted } = setUp();
    expect(click(win, '<a href="/doc?id=1" target="_BLANK"><span>open</span></a>')).toBe(true);
    expect(posted).toEqual([{ t: "newtab", url: "https://example.com/doc?id=1" }]);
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
    expect(posted).toEqual([]);
  });

  it("leaves a click alone whose default the page already prevented", () => {
    const { win, posted } = setUp();
    win.document.addEventListener("click", (e) => e.preventDefault());
    click(win, '<a href="https://example.com/x" target="_blank">x</a>');
    expect(posted).toEqual([]);
  });
});

describe("window.open", () => {
  it("opens a web address as a tab and hands back a decoy that follows its location", () => {
    const { posted, realOpen, open } = setUp();
    const w = open("/report", "_blank") as Decoy;
    expect(realOpen).not.toHaveBeenCalled();
    expect(posted).toEqual([{ t: "newtab", url: "https://example.com/report" }]);
    expect(w.closed).toBe(false);

    w.location = "https://other.example.org/a";
    (w.location as { assign: (u: string) => void }).assign("https://other.example.org/b");
    (w.location as { replace: (u: string) => void }).replace("javascript:void 0");
    w.close();
    expect(w.closed).toBe(true);
    expect(posted.slice(1)).toEqual([
      { t: "newtab", url: "https://other.example.org/a" },
      { t: "newtab", url: "https://other.example.org/b" },
    ]);
  });

  it("gives a blank open without a user gesture a decoy whose written meta refresh opens a tab", () => {
    const { posted, realOpen, open } = setUp();
    const w = open("about:blank") as Decoy;
    expect(realOpen).not.toHaveBeenCalled();
    expect(posted).toEqual([]);
    w.document.write("<html><head><META content='0; URL=https://pay.example.com/r?x=1' http-equiv=\"Refresh\"></head></html>");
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
    open("https://example.com/x");
    expect(log).toHaveBeenCalledWith("[tv-open] newtab https://example.com/x");
    expect(posted).toEqual([
      { t: "tvdiag", msg: "newtab https://example.com/x" },
      { t: "newtab", url: "https://example.com/x" },
    ]);
  });
});

describe("sub-frames", () => {
  function framed() {
    const top = setUp();
    const frame = addFrame(top.win);
    deliverAsFrame(top.win, frame);
    const inner = setUp(frame);
    return { top, inner, frame };
  }

  it("hand _blank clicks, opens and popup reports to the top window, which posts them", () => {
    const { top, inner, frame } = framed();
    expect(click(frame, '<a href="https://example.com/in-frame" target="_blank">x</a>')).toBe(true);
    inner.open("https://example.com/opened");
    inner.open("", "", "width=300");
    inner.popup.print();
    frame.document.body.dispatchEvent(new frame.MouseEvent("mousedown", { bubbles: true }));
    expect(inner.posted).toEqual([]);
    expect(top.posted).toEqual([
      { t: "newtab", url: "https://example.com/in-frame" },
      { t: "newtab", url: "https://example.com/opened" },
      { t: "popup-hooked", top: false },
      { t: "popup-print" },
    ]);
  });
});

describe("what the page can forge", () => {
  function relay(win: PageWindow, messages: unknown[]) {
    win.document.documentElement.setAttribute("data-tvrelay-open", JSON.stringify(messages));
    win.document.dispatchEvent(new win.Event("__tvrelayopen"));
  }

  it("passes only web new tabs and popup reports, rebuilt from fields of the right type", () => {
    const { win, posted } = setUp();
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

  it("accepts frame messages only from frames of this page and only of the relayed kinds", () => {
    const { win, posted } = setUp();
    const frame = addFrame(win);
    const send = (data: unknown, source: Window | null) =>
      win.dispatchEvent(new win.MessageEvent("message", { data, origin: "https://x.example", source }));
    send({ __tvnewtab: "ftp://example.com/f" }, frame);
    send({ __tvrelay: { t: "newtab", url: "https://example.com/" } }, frame);
    send({ __tvrelay: { t: "crashreload" } }, frame);
    send({ __tvnewtab: "https://example.com/from-self" }, win);
    send({ __tvnewtab: "https://example.com/from-nowhere" }, null);
    send({ __tvnewtab: "https://example.com/from-another-window" }, page());
    expect(posted).toEqual([]);
    send({ __tvnewtab: "https://example.com/ok" }, frame);
    expect(posted).toEqual([{ t: "newtab", url: "https://example.com/ok" }]);
  });

  it("takes reports made before the relay started", () => {
    const win = page();
    (win as unknown as { open: unknown }).open = vi.fn();
    runPageScript("link_open_page.js", win);
    (win as unknown as { open: OpenFn }).open("https://example.com/early");
    expect(runPageScript("link_open.js", win)).toEqual([{ t: "newtab", url: "https://example.com/early" }]);
  });

  it("still takes a report whose event went unheard", async () => {
    const { win, posted } = setUp();
    win.document.documentElement.setAttribute("data-tvrelay-open", JSON.stringify([{ t: "popup-print" }]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(posted).toEqual([{ t: "popup-print" }] as Posted[]);
  });
});
