import { dispatchTrusted, runPageScript, topWindow, type PageWindow } from "./pageScript";

const opened: Window[] = [];
afterEach(() => {
  for (const win of opened.splice(0)) win.close();
});

// A page still loading when the script runs, as at document start.
function loading(): PageWindow {
  const win = topWindow();
  opened.push(win);
  Object.defineProperty(win.document, "readyState", { get: () => "loading", configurable: true });
  return win;
}

describe("readiness report", () => {
  it("is posted once, for the engine's own DOMContentLoaded, whatever the page fires", () => {
    const win = loading();
    const posted = runPageScript("domready.js", win);
    for (let i = 0; i < 3; i++) win.document.dispatchEvent(new win.Event("DOMContentLoaded"));
    expect(posted).toEqual([]);
    dispatchTrusted(win.document, new win.Event("DOMContentLoaded"));
    dispatchTrusted(win.document, new win.Event("DOMContentLoaded"));
    win.document.dispatchEvent(new win.Event("DOMContentLoaded"));
    expect(posted).toEqual([{ t: "tvdomready" }]);
  });

  it("is posted at once, and only once, when the document is already parsed", () => {
    const win = topWindow();
    opened.push(win);
    const posted = runPageScript("domready.js", win);
    dispatchTrusted(win.document, new win.Event("DOMContentLoaded"));
    expect(posted).toEqual([{ t: "tvdomready" }]);
  });
});
