import { useEffect } from "react";

/**
 * Calls `read` when the window gets focus. Focus events close together (the window manager's and
 * the page's own) read once: a focus joins the reading an earlier focus began, unless the window
 * lost focus since.
 */
export function useReadOnFocus(read: () => Promise<unknown>) {
  useEffect(() => {
    let running: Promise<unknown> | null = null;
    const onFocus = () => {
      if (running) return;
      const run: Promise<unknown> = read().finally(() => {
        if (running === run) running = null;
      });
      running = run;
    };
    const onBlur = () => {
      running = null;
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
    };
  }, [read]);
}
