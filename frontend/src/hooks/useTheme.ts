import { useEffect } from "react";
import { getAppSettings } from "../ipc";
import { applyTheme, darkFromPayload } from "../frame/theme";
import { useShellEvent } from "./useShellEvent";

function documentTarget() {
  let storage: Storage | null = null;
  try {
    storage = window.localStorage;
  } catch {
    storage = null;
  }
  return { root: document.documentElement, storage };
}

/** Keeps this view's theme in step with the stored setting and every "theme-changed". */
export function useTheme(): void {
  useEffect(() => {
    let live = true;
    getAppSettings().then(
      (s) => {
        if (live) applyTheme(s.darkMode, documentTarget());
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  useShellEvent("theme-changed", (e) => applyTheme(darkFromPayload(e.payload), documentTarget()));
}
