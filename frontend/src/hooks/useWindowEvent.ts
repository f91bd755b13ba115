import { useEffect, useRef } from "react";

/** Listens to a DOM event on the page's window; the handler gets the event's detail, if any. */
export function useWindowEvent(name: string, handler: (detail: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (e: Event) => latest.current(e instanceof CustomEvent ? e.detail : undefined);
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  }, [name]);
}

export function dispatchWindowEvent(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function windowHasFocus(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}
