// Runs one of the tab page scripts (shipped from app/web/scripts) inside a jsdom window, with
// stand-ins for both message handlers, so a test sees exactly what the page would post.
import { implForWrapper } from "jsdom/lib/jsdom/living/generated/utils.js";

const sources = import.meta.glob("../../../app/web/scripts/*.js", {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

export function scriptText(name: string): string {
  const text = sources[`../../../app/web/scripts/${name}`];
  if (text === undefined) throw new Error(`no page script named ${name}`);
  return text;
}

export type Posted = Record<string, unknown>;

type Handler = { postMessage: (text: string) => void };
type ScriptWindow = Window & {
  eval: (code: string) => unknown;
  chrome?: { webview: Handler };
  webkit?: { messageHandlers: { tovelin: Handler; tovelinpopup: Handler } };
};

// Installs the handlers on `win` (once) and answers the list every post lands in, parsed.
export function capturePosts(win: Window = window): Posted[] {
  const w = win as ScriptWindow & { __posted?: Posted[] };
  if (w.__posted) return w.__posted;
  const posted: Posted[] = [];
  const handler: Handler = {
    postMessage: (text: string) => {
      posted.push(JSON.parse(text) as Posted);
    },
  };
  w.chrome = { webview: handler };
  w.webkit = { messageHandlers: { tovelin: handler, tovelinpopup: handler } };
  w.__posted = posted;
  return posted;
}

// Evaluates the script in the realm of `win` (a frame's window works too) and answers its posts.
export function runPageScript(name: string, win: Window = window): Posted[] {
  const posted = capturePosts(win);
  (win as ScriptWindow).eval(scriptText(name));
  return posted;
}

// A top-level window of its own at `url` with scripts run only through eval, so a test starts from
// a page no other script has touched (the scripts guard on their window, and the shared test window
// keeps every guard). Close it when done.
type JsdomClass = new (html: string, options: Record<string, unknown>) => { window: Window };
export type PageWindow = Window & typeof globalThis;
export function topWindow(
  url = "https://example.com/page",
  html = "<!doctype html><html><head><title>Page</title></head><body></body></html>",
): PageWindow {
  const current = (globalThis as unknown as { jsdom?: { constructor: JsdomClass } }).jsdom;
  if (!current) throw new Error("page script tests need the jsdom environment");
  return new current.constructor(html, { url, runScripts: "outside-only", pretendToBeVisual: true })
    .window as PageWindow;
}

// Adds an iframe to `win` and answers its window, ready for runPageScript.
export function addFrame(win: Window): PageWindow {
  const frame = win.document.createElement("iframe");
  win.document.body.appendChild(frame);
  if (!frame.contentWindow) throw new Error("the frame has no window");
  return frame.contentWindow as PageWindow;
}

// jsdom's postMessage gives the message event neither source nor origin; this makes every
// message posted to `top` arrive at once as sent by `frame` from `origin`, copied as a real post
// would copy it.
export function deliverAsFrame(top: Window, frame: Window, origin = top.location.origin): void {
  const t = top as Window & typeof globalThis;
  top.postMessage = ((data: unknown) => {
    const copy: unknown = data === undefined ? undefined : JSON.parse(JSON.stringify(data));
    top.dispatchEvent(new t.MessageEvent("message", { data: copy, origin, source: frame }));
  }) as Window["postMessage"];
}

// Resolves once `win` has fired its load event (at once when it already has).
export function loaded(win: Window): Promise<void> {
  if (win.document.readyState === "complete") return Promise.resolve();
  return new Promise((resolve) => win.addEventListener("load", () => resolve(), { once: true }));
}

export type ManualClock = { advance: (ms: number) => void };

// Replaces the timers of `win` (call before running a script in it): nothing fires until
// `advance` moves the window's clock forward.
export function manualTimers(win: Window): ManualClock {
  type Timer = { at: number; every: number; run: () => void };
  const timers = new Map<number, Timer>();
  let now = 0;
  let nextId = 1;
  const add = (run: () => void, ms: unknown, repeat: boolean) => {
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(nextId, { at: now + delay, every: repeat ? Math.max(1, delay) : 0, run });
    return nextId++;
  };
  const target = win as unknown as Record<string, unknown>;
  target.setTimeout = (run: () => void, ms?: number) => add(run, ms, false);
  target.setInterval = (run: () => void, ms?: number) => add(run, ms, true);
  target.clearTimeout = (id: number) => timers.delete(id);
  target.clearInterval = (id: number) => timers.delete(id);
  return {
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        let due: [number, Timer] | undefined;
        for (const entry of timers) if (entry[1].at <= end && (!due || entry[1].at < due[1].at)) due = entry;
        if (!due) break;
        const [id, timer] = due;
        now = timer.at;
        if (timer.every) timer.at += timer.every;
        else timers.delete(id);
        timer.run();
      }
      now = end;
    },
  };
}

// Dispatches `event` at `target` as the engine would for the user's own input: with isTrusted set,
// which a page's dispatchEvent never has. Answers false when a listener cancelled it.
type EventImpl = { isTrusted: boolean; _canceledFlag: boolean };
type TargetImpl = { _dispatch: (event: EventImpl) => void };
export function dispatchTrusted(target: EventTarget, event: Event): boolean {
  const impl = implForWrapper(event) as EventImpl;
  impl.isTrusted = true;
  (implForWrapper(target) as TargetImpl)._dispatch(impl);
  return !impl._canceledFlag;
}
