// The window learns the toolbar's height, and whether a menu needs the page area too.
import { useEffect, useRef, type RefObject } from "react";
import { setTornChromeHeight, setTornToolbarExpanded } from "../../ipc/tab_chrome";
import { setChromeHeight, setToolbarExpanded } from "../../ipc/workspace_chrome";
import { quietly } from "./toolbarParts";

export function useChromeSize(top: RefObject<HTMLDivElement | null>, ws: string, win: string | null, expanded: boolean) {
  const lastHeight = useRef(0);
  useEffect(() => {
    const bar = top.current;
    if (!bar || typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => {
      const height = Math.round(bar.getBoundingClientRect().height);
      if (height > 0 && Math.abs(height - lastHeight.current) >= 1) {
        lastHeight.current = height;
        quietly(win ? setTornChromeHeight(win, height) : setChromeHeight(ws, height));
      }
    });
    observer.observe(bar);
    return () => observer.disconnect();
  }, [top, ws, win]);
  const lastExpanded = useRef(false);
  useEffect(() => {
    if (expanded === lastExpanded.current) return;
    lastExpanded.current = expanded;
    quietly(win ? setTornToolbarExpanded(win, expanded) : setToolbarExpanded(ws, expanded));
  }, [expanded, ws, win]);
  /** The toolbar's height as last told to the window (0 before the first). */
  return lastHeight;
}
