// The toolbar's keys and shortcuts, wherever they come from: its own page, the back end's events
// for the window, or (in a torn-off window) the back end calling the page; and the outside presses
// and leaving the window that close what the toolbar has open.
import { useEffect, useRef, type RefObject } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { findOpenEvent, shortcutEvent } from "../../ipc/tab_chrome";
import { actionForKey, isToolbarAction, type KeyResult } from "../../domain/toolbarKeys";

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA";
}

export function useToolbarKeys({
  chromeKey,
  win,
  run,
  openFind,
  anyOpen,
  closeAll,
}: {
  /** The window's key for its events: its id when torn off, else the workspace's. */
  chromeKey: string;
  win: string | null;
  run: RefObject<(action: KeyResult) => void>;
  openFind(): void;
  anyOpen: boolean;
  closeAll(): void;
}) {
  useShellEvent(shortcutEvent(chromeKey), (e) => {
    if (isToolbarAction(e.payload)) run.current(e.payload);
  });
  // A torn-off window's back end hands shortcuts straight to its toolbar page.
  useEffect(() => {
    if (!win) return undefined;
    const page = window as unknown as Record<string, unknown>;
    page.__tovelinShortcut = (action: unknown) => {
      if (isToolbarAction(action)) run.current(action);
    };
    return () => {
      delete page.__tovelinShortcut;
    };
  }, [win, run]);
  useShellEvent(findOpenEvent(chromeKey), () => openFind());

  // Keys, the system context menu, outside presses and leaving the window.
  const anyOpenRef = useRef(anyOpen);
  anyOpenRef.current = anyOpen;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const result = actionForKey(e);
      if (result === null) return;
      if (result !== "escape") e.preventDefault();
      run.current(result);
    };
    const onContext = (e: MouseEvent) => {
      if (!isTextField(e.target)) e.preventDefault();
    };
    const onPress = (e: MouseEvent) => {
      if (!anyOpenRef.current) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest("[data-toolbar-menu],[data-menu-toggle],[role=dialog]")) return;
      closeAll();
    };
    const onBlur = () => closeAll();
    document.addEventListener("keydown", onKey);
    document.addEventListener("contextmenu", onContext);
    document.addEventListener("mousedown", onPress);
    window.addEventListener("blur", onBlur);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("contextmenu", onContext);
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("blur", onBlur);
    };
  }, [closeAll, run]);
}
