import { useEffect, useRef } from "react";

/** Calls `onFront` when the window gains focus or the page becomes visible again (a tab shown). */
export function useFrontAgain(onFront: () => void) {
  const latest = useRef(onFront);
  latest.current = onFront;
  useEffect(() => {
    const onFocus = () => latest.current();
    const onVisible = () => {
      if (!document.hidden) latest.current();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}
