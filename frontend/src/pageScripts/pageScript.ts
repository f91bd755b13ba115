// Runs one of the tab page scripts (shipped from app/web/scripts) inside a jsdom window, with
// stand-ins for both message handlers, so a test sees exactly what the page would post.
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
