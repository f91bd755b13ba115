import { useEffect } from "react";
import { getAppSettings } from "../ipc/app_settings";
import { applyTheme, darkFromPayload } from "../frame/theme";
import { documentThemeTarget } from "../frame/storage";
import { useShellEvent } from "./useShellEvent";

/** Keeps this view's theme in step with the stored setting and every "theme-changed". */
export function useTheme(): void {
  useEffect(() => {
    let live = true;
    getAppSettings().then(
      (s) => {
        if (live) applyTheme(s.darkMode, documentThemeTarget());
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  useShellEvent("theme-changed", (e) => applyTheme(darkFromPayload(e.payload), documentThemeTarget()));
}
