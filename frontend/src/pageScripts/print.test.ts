import { addFrame, deliverAsFrame, runPageScript, topWindow, type PageWindow, type Posted } from "./pageScript";

type PrintWindow = PageWindow & { __tvpi?: number };

const opened: Window[] = [];
function page(): PrintWindow {
  const win = topWindow();
  opened.push(win);
  return win;
}
afterEach(() => {
  for (const win of opened.splice(0)) win.close();
});

// A top window with the relay and the page-world print script, as a tab gets them.
function setUp(win: PrintWindow = page()) {
  const posted = runPageScript("print_relay.js", win);
  runPageScript("print_page.js", win);
  return { win, posted };
}

// A same-origin sub-frame with the print scripts, whose messages would reach `top` from `origin`.
function frameOf(top: PrintWindow, origin?: string) {
  const frame = addFrame(top) as PrintWindow;
  deliverAsFrame(top, frame, origin);
  frame.document.title = "Receipt";
  frame.document.body.innerHTML = "<p>Order 1234: two items, paid by card.</p>";
  const posted = setUp(frame).posted;
  return { frame, posted };
}

describe("print requests of the top window", () => {
  it("reports print() as a call with its callers, URLs cut to their last 70 characters", () => {
    const { win, posted } = setUp();
    const file = `https://cdn.example.com/${"assets/".repeat(12)}app.js`;
    win.eval(`function printInvoice(){ window.print(); }\n//# sourceURL=${file}`);
    win.eval("printInvoice()");
    expect(posted).toHaveLength(1);
    const m = posted[0] as Posted;
    expect(m).toMatchObject({ t: "print", top: true, o: "https://example.com", src: "call" });
    const callers = String(m.callers);
    expect(callers).toContain("printInvoice");
    expect(callers).not.toContain("https://cdn.example.com");
    expect(callers).toContain("assets/app.js");
    expect(callers.length).toBeLessThanOrEqual(400);
    expect(callers.split(" | ").length).toBeLessThanOrEqual(4);
  });

  it("reports print() aimed at another window as call-other", () => {
    const { win, posted } = setUp();
    const other = addFrame(win);
    win.print.call(other);
    expect(posted[0]).toMatchObject({ src: "call-other", top: true });
  });

  it("tells a script-started beforeprint from a browser-started one and times afterprint", () => {
    const { win, posted } = setUp();
    let now = 10_000;
    vi.spyOn(win.Date, "now").mockImplementation(() => now);
    win.dispatchEvent(new win.Event("afterprint"));
    win.dispatchEvent(new win.Event("beforeprint"));
    // A print the browser starts has no script below the listener.
    win.Error.stackTraceLimit = 2;
    win.dispatchEvent(new win.Event("beforeprint"));
    now += 250;
    win.dispatchEvent(new win.Event("afterprint"));
    expect(posted.map((m) => [m.src, m.dt])).toEqual([
      ["after", -1],
      ["script", undefined],
      ["browser", undefined],
      ["after", 250],
    ]);
    expect(posted[1]?.callers).toEqual(expect.any(String));
  });

  it.each([
    ["stack@\nbefore@\n", "browser", ""],
    [
      "stack@\nbefore@\nprint@[native code]\nprintInvoice@https://shop.example.com/app.js:4:9\nglobal code@https://shop.example.com/app.js:9:1\n",
      "script",
      "print@[native code] | printInvoice@https://shop.example.com/app.js:4:9 | global code@https://shop.example.com/app.js:9:1",
    ],
    ["Error\n    at stack (a.js:1:1)\n    at before (a.js:2:1)", "browser", ""],
  ])("reads a stack in either engine's format (%#)", (trace, src, callers) => {
    const { win, posted } = setUp();
    win.Error = function () {
      return { stack: trace };
    } as unknown as ErrorConstructor;
    win.dispatchEvent(new win.Event("beforeprint"));
    expect(posted).toEqual([{ t: "print", top: true, src, o: "https://example.com", callers }]);
  });

  it("installs again after document.open and write, and print() still reports", () => {
    const { win, posted } = setUp();
    expect(win.__tvpi).toBe(1);
    win.document.open();
    win.document.write("<html><body><p>rewritten</p></body></html>");
    win.document.close();
    expect(win.__tvpi).toBe(3);
    win.print();
    win.dispatchEvent(new win.Event("afterprint"));
    expect(posted.map((m) => m.src)).toEqual(["call", "after"]);
  });

  it("keeps a print function the page set itself when it installs again", () => {
    const { win } = setUp();
    const own = () => undefined;
    win.print = own;
    win.document.write("<p>late</p>");
    expect(win.print).toBe(own);
  });
});

describe("print requests of sub-frames", () => {
  it("are posted by the frame's own relay with a copy of the document it read itself", () => {
    const { win, posted } = setUp();
    const { frame, posted: framePosted } = frameOf(win);
    frame.print();
    expect(posted).toEqual([]);
    expect(framePosted).toHaveLength(1);
    const m = framePosted[0] as Posted;
    expect(m).toMatchObject({ t: "print", top: false, src: "frame", via: "call", title: "Receipt", base: frame.document.baseURI });
    expect(m.html).toContain("Order 1234");
    expect(m.html).toMatch(/^<html>/);
  });

  it("sends only calls and script-started prints from a frame", () => {
    const { win } = setUp();
    const { frame, posted } = frameOf(win);
    frame.dispatchEvent(new frame.Event("afterprint"));
    frame.Error.stackTraceLimit = 2;
    frame.dispatchEvent(new frame.Event("beforeprint"));
    expect(posted).toEqual([]);
    frame.Error.stackTraceLimit = 10;
    frame.dispatchEvent(new frame.Event("beforeprint"));
    expect(posted.map((m) => [m.src, m.via])).toEqual([["frame", "script"]]);
  });

  it("send the frame's real document whatever the frame's page writes into the report", () => {
    const { win } = setUp();
    const { frame, posted } = frameOf(win);
    frame.document.documentElement.setAttribute(
      "data-tvrelay-print",
      JSON.stringify([{ t: "print", src: "call", html: "<p>Forged</p>", title: "Forged", base: "https://evil.example/" }, { t: "print", src: "frame-dropped" }]),
    );
    frame.document.dispatchEvent(new frame.Event("__tvrelayprint"));
    expect(posted).toHaveLength(1);
    expect(posted[0]).toMatchObject({ src: "frame", via: "call", title: "Receipt", base: frame.document.baseURI });
    expect(posted[0]?.html).toContain("Order 1234");
    expect(JSON.stringify(posted)).not.toContain("Forged");
  });
});

describe("what the page can forge", () => {
  it("posts only print reports of known sources, rebuilt from fields of the right type", () => {
    const { win, posted } = setUp();
    win.document.documentElement.setAttribute(
      "data-tvrelay-print",
      JSON.stringify([
        { t: "print", src: "frame-dropped" },
        { t: "print", src: "frame", via: "call", html: "<html><body>Forged document</body></html>", title: "Forged" },
        { t: "print", src: "call", html: "<html><body>Forged document</body></html>", base: "https://evil.example/" },
        { t: "newtab", url: "https://example.com/" },
        { t: "print", src: "weird" },
        { t: "print", src: "after", top: "yes", dt: "5", html: 7, o: "https://example.com", extra: 1 },
        { t: "print", src: "after", dt: 12.4 },
      ]),
    );
    win.document.dispatchEvent(new win.Event("__tvrelayprint"));
    expect(posted).toEqual([
      { t: "print", top: true, src: "call" },
      { t: "print", top: true, src: "after", o: "https://example.com" },
      { t: "print", top: true, src: "after", dt: 12 },
    ]);
  });

  it("posts a flood of forged reports at a bounded rate", () => {
    const { win, posted } = setUp();
    const reports = JSON.stringify(Array.from({ length: 32 }, () => ({ t: "print", src: "call" })));
    const start = Date.now();
    for (let i = 0; i < 500; i++) {
      win.document.documentElement.setAttribute("data-tvrelay-print", reports);
      win.document.dispatchEvent(new win.Event("__tvrelayprint"));
    }
    // 8 a second: the flood takes well under the seconds this allows for.
    const seconds = Math.floor((Date.now() - start) / 1000) + 1;
    expect(posted.length).toBeGreaterThan(0);
    expect(posted.length).toBeLessThanOrEqual(8 * seconds);
  });

  it("takes no print messages from other windows, its own frames included", () => {
    const { win, posted } = setUp();
    const data = { __tvprint: { t: "print", src: "frame", html: "<p>x</p>" } };
    win.dispatchEvent(new win.MessageEvent("message", { data, origin: win.location.origin, source: addFrame(win) }));
    win.dispatchEvent(new win.MessageEvent("message", { data, origin: win.location.origin, source: win }));
    win.dispatchEvent(new win.MessageEvent("message", { data, origin: win.location.origin, source: page() }));
    win.dispatchEvent(new win.MessageEvent("message", { data, origin: "https://evil.example", source: null }));
    expect(posted).toEqual([]);
  });

  it("still takes a report whose event went unheard", async () => {
    const { win, posted } = setUp();
    win.document.documentElement.setAttribute("data-tvrelay-print", JSON.stringify([{ t: "print", src: "call", top: true }]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(posted).toEqual([{ t: "print", top: true, src: "call" }]);
  });
});
