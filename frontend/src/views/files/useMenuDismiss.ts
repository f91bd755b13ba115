import { useEffect } from "react";

/**
 * Closes an open context menu on the next click or right-click anywhere. The listeners go on after
 * the click that opened the menu has finished, so that click does not close it again.
 */
export function useMenuDismiss(open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return undefined;
    const timer = window.setTimeout(() => {
      document.addEventListener("click", close);
      document.addEventListener("contextmenu", close);
    });
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener("click", close);
      document.removeEventListener("contextmenu", close);
    };
  }, [open, close]);
}
