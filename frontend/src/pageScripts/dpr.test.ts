import { loaded, manualTimers, runPageScript, topWindow, type Posted } from "./pageScript";

type Win = Window & typeof globalThis & { __tvdpr?: (why: string) => void };

const TRACED = "https://docs.google.com/document/d/1/edit";
const CANVASES =
  '<canvas id="wide" width="600" height="300"></canvas><canvas id="small" width="40" height="40"></canvas>' +
  '<canvas id="other" width="200" height="100"></canvas>';

const opened: Window[] = [];
afterEach(() => {
  for (const win of opened.splice(0)) win.close();
});

function define(target: object, name: string, value: unknown) {
  Object.defineProperty(target, name, { value, writable: true, configurable: true });
}

// A page with the metrics jsdom lacks: a ratio of 2, a 1920x1080 screen, a visual viewport, a
// controllable resolution query, laid-out canvases and a WebGL context naming its renderer.
function page(url = "https://example.com/page", body = CANVASES) {
  const win = topWindow(url, `<!doctype html><html><head></head><body>${body}</body></html>`) as Win;
  opened.push(win);
  const clock = manualTimers(win);
  define(win, "devicePixelRatio", 2);
  define(win.screen, "width", 1920);
  define(win.screen, "height", 1080);
  define(win, "visualViewport", { scale: 1 });
  define(win.navigator, "hardwareConcurrency", 8);
  const queries: { query: string; fire: () => void }[] = [];
  define(win, "matchMedia", (query: string) => {
    const listeners = new Set<() => void>();
    queries.push({ query, fire: () => [...listeners].forEach((f) => f()) });
    return {
      matches: true,
      media: query,
      addEventListener: (_: string, f: () => void) => listeners.add(f),
      removeEventListener: (_: string, f: () => void) => listeners.delete(f),
    };
  });
  const boxes: Record<string, [number, number]> = { wide: [300, 150], small: [40, 40], other: [200, 100] };
  define(win.Element.prototype, "getBoundingClientRect", function (this: Element) {
    const [width, height] = boxes[this.id] ?? [0, 0];
    return { width, height } as DOMRect;
  });
  const RENDERER = 0x9246;
  const gl = {
    getExtension: (name: string) => (name === "WEBGL_debug_renderer_info" ? { UNMASKED_RENDERER_WEBGL: RENDERER } : null),
    getParameter: (p: number) => (p === RENDERER ? "ANGLE (Example Graphics 9000 Series, a very long renderer name)" : null),
  };
  // A 2D context that draws only up to 3464 pixels wide, like a GPU with a texture limit.
  const fake2d = (canvas: HTMLCanvasElement) => ({
    fillStyle: "",
    fillRect: () => undefined,
    getImageData: () => ({ data: canvas.width <= 3464 ? [255, 0, 0, 255] : [0, 0, 0, 0] }),
  });
  define(win.HTMLCanvasElement.prototype, "getContext", function (this: HTMLCanvasElement, type: string) {
    return type === "webgl" ? gl : type === "2d" ? fake2d(this) : null;
  });
  return { win, clock, queries };
}

const reports = (posted: Posted[]) => posted.filter((m) => m.t === "tvdpr");
const traces = (posted: Posted[]) => posted.filter((m) => m.t === "tvdprt");

describe("device-pixel-ratio report", () => {
  it("reports the metrics and the widest large canvas once the page has loaded", async () => {
    const { win, clock } = page();
    const posted = runPageScript("dpr.js", win);
    expect(posted).toEqual([]);
    await loaded(win);
    // The report waits until the load event is over.
    expect(posted).toEqual([]);
    clock.advance(0);
    expect(posted).toEqual([
      {
        t: "tvdpr",
        why: "load",
        dpr: 2,
        iw: win.innerWidth,
        ih: win.innerHeight,
        sw: 1920,
        sh: 1080,
        vv: 1,
        h: "example.com",
        cn: 2,
        cr: 2,
        cw: 300,
        cb: "600x300",
        cs: "300x150",
        gl: "ANGLE (Example Graphics 9000 Series, a v",
        hc: 8,
        vis: "visible",
        foc: false,
      },
    ]);
  });

  it("reports no canvas figures and gl none on a page without canvases or WebGL", async () => {
    const { win, clock } = page("https://example.com/page", "<p>text</p>");
    define(win.HTMLCanvasElement.prototype, "getContext", () => null);
    await loaded(win);
    const posted = runPageScript("dpr.js", win);
    clock.advance(0);
    expect(posted).toEqual([expect.objectContaining({ why: "load", cn: 0, cw: 0, cr: 0, cb: "0x0", cs: "0x0", gl: "none" })]);
  });

  it("skips a report whose ratio, screen and canvas ratio are unchanged, and re-arms the resolution watch", async () => {
    const { win, clock, queries } = page();
    await loaded(win);
    const posted = runPageScript("dpr.js", win);
    clock.advance(0);
    expect(reports(posted).map((m) => m.why)).toEqual(["load"]);

    win.__tvdpr?.("scale");
    expect(reports(posted)).toHaveLength(1);

    (win.document.getElementById("wide") as HTMLCanvasElement).width = 900;
    win.__tvdpr?.("scale");
    expect(reports(posted)[1]).toMatchObject({ why: "scale", cr: 3, cb: "900x300" });

    expect(queries.map((q) => q.query)).toEqual(["(resolution: 2dppx)"]);
    define(win, "devicePixelRatio", 1.5);
    queries[0]?.fire();
    expect(reports(posted)[2]).toMatchObject({ why: "change", dpr: 1.5 });
    expect(queries.map((q) => q.query)).toEqual(["(resolution: 2dppx)", "(resolution: 1.5dppx)"]);
    define(win, "devicePixelRatio", 1.25);
    queries[0]?.fire(); // the old query's listener is gone
    expect(reports(posted)).toHaveLength(3);
    queries[1]?.fire();
    expect(reports(posted)[3]).toMatchObject({ why: "change", dpr: 1.25 });

    // A second copy in the same document does nothing; other hosts get no delayed reports.
    runPageScript("dpr.js", win);
    clock.advance(20000);
    expect(reports(posted)).toHaveLength(4);
  });

  it("always sends load and t+15s on the traced host, while t+3s follows the skip rule", async () => {
    const { win, clock } = page(TRACED);
    await loaded(win);
    const posted = runPageScript("dpr.js", win);
    clock.advance(3000);
    expect(reports(posted).map((m) => m.why)).toEqual(["load"]);
    clock.advance(12000);
    expect(reports(posted).map((m) => m.why)).toEqual(["load", "t+15s"]);
    expect(reports(posted)[1]).toMatchObject({ h: "docs.google.com" });
  });
});

describe("device-pixel-ratio trace", () => {
  it("traces the page's reads, writes, queries and canvases on the traced host, within the limits", async () => {
    const { win, clock } = page(TRACED);
    await loaded(win);
    const posted = runPageScript("dpr.js", win);
    runPageScript("dpr_trace.js", win);
    const trace = () => traces(posted);
    expect(trace()[0]).toMatchObject({ t: "tvdprt", h: "docs.google.com", k: "start", dpr: 2, where: "own", sw: 1920, vv: 1, hc: 8 });

    // Ten reads from a page script: the script is announced once, then eight reads are traced.
    const source = "https://docs.google.com/static/editor.js";
    const read = win.eval(`//# sourceURL=${source}\nvar v = 0; for (var i = 0; i < 10; i++) v = devicePixelRatio; v`);
    expect(read).toBe(2);
    const announced = trace().filter((m) => m.k === "script");
    expect(announced[0]).toEqual({ t: "tvdprt", h: "docs.google.com", k: "script", n: 1, u: source });
    const reads = trace().filter((m) => m.k === "dpr-read");
    expect(reads).toHaveLength(8);
    expect(reads[0]).toMatchObject({ v: 2, iw: win.innerWidth });
    expect(String(reads[0]?.st)).toMatch(/^[^<]*s1:2:/);
    expect(String(reads[0]?.st)).not.toContain(source);

    // The page may replace the ratio: it reads its own value back; records keep the real one.
    win.eval("devicePixelRatio = 3");
    expect(win.eval("devicePixelRatio")).toBe(3);
    expect(trace().filter((m) => m.k === "dpr-set")).toEqual([expect.objectContaining({ v: 3 })]);

    for (let i = 0; i < 7; i++) void win.outerWidth;
    expect(trace().filter((m) => m.k === "ow-read" && m.n === "outerWidth")).toHaveLength(6);

    const canvas = win.document.getElementById("wide") as HTMLCanvasElement;
    canvas.width = 50;
    canvas.width = 800;
    canvas.setAttribute("height", "400");
    canvas.setAttribute("height", "20");
    expect(trace().filter((m) => m.k === "cw")).toEqual([
      expect.objectContaining({ v: 800, css: 300, sw: 1920, dpr: 2, vis: "visible", inDoc: true }),
    ]);
    expect(trace().filter((m) => m.k === "cw-attr")).toEqual([expect.objectContaining({ a: "height", v: 400, dpr: 2, inDoc: true })]);

    win.matchMedia("(min-resolution: 2dppx)");
    win.matchMedia("(max-width: 600px)");
    expect(trace().filter((m) => m.k === "mq")).toEqual([expect.objectContaining({ q: "(min-resolution: 2dppx)", m: true, dpr: 2 })]);

    for (let i = 0; i < 5; i++) canvas.getContext("2d");
    const contexts = trace().filter((m) => m.k === "ctx");
    expect(contexts).toHaveLength(4);
    expect(contexts[0]).toMatchObject({ type: "2d", ok: true, css: 300 });

    clock.advance(4000);
    expect(trace().filter((m) => m.k === "probe")).toEqual([expect.objectContaining({ c3464: true, c4096: false })]);
    for (const record of trace()) expect(record).toMatchObject({ t: "tvdprt", h: "docs.google.com" });
  });

  it("keeps records until the relay listens", () => {
    const { win } = page(TRACED);
    const posted = runPageScript("dpr_trace.js", win);
    expect(posted).toEqual([]);
    runPageScript("dpr.js", win);
    expect(traces(posted)[0]).toMatchObject({ k: "start", where: "own" });
    expect(win.document.documentElement.hasAttribute("data-tvrelay-dprt")).toBe(false);
  });

  it("leaves other hosts untouched", async () => {
    const { win } = page();
    await loaded(win);
    const getContext = win.HTMLCanvasElement.prototype.getContext;
    const posted = runPageScript("dpr.js", win);
    runPageScript("dpr_trace.js", win);
    void win.devicePixelRatio;
    expect(Object.getOwnPropertyDescriptor(win, "devicePixelRatio")).toMatchObject({ value: 2 });
    expect(win.HTMLCanvasElement.prototype.getContext).toBe(getContext);
    expect(traces(posted)).toEqual([]);
  });

  it("relays only small trace records", async () => {
    const { win, clock } = page(TRACED);
    await loaded(win);
    const posted = runPageScript("dpr.js", win);
    clock.advance(0);
    const root = win.document.documentElement;
    const relay = (text: string) => {
      root.setAttribute("data-tvrelay-dprt", text);
      win.document.dispatchEvent(new win.Event("__tvdprt"));
      expect(root.hasAttribute("data-tvrelay-dprt")).toBe(false);
    };
    relay(JSON.stringify({ t: "tvdpr", why: "load", dpr: 9 }));
    relay(JSON.stringify({ t: "submit", username: "a", password: "b" }));
    relay(JSON.stringify([{ t: "tvdprt" }]));
    relay("not json");
    relay(JSON.stringify({ t: "tvdprt", k: "big", pad: "x".repeat(5000) }));
    expect(posted.slice(1)).toEqual([]);
    relay(JSON.stringify({ t: "tvdprt", k: "ok", h: "docs.google.com" }));
    expect(posted.slice(1)).toEqual([{ t: "tvdprt", k: "ok", h: "docs.google.com" }]);
  });
});
