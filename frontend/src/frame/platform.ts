export type PlatformName = "macos" | "windows" | "other";

export interface PlatformSwitch {
  platform: PlatformName;
  isMac: boolean;
  capabilities: { extensions: boolean };
  windowControls: "left" | "right";
  windowControlsInset: number;
  modifierKey: string;
}

export function platformFromUserAgent(userAgent: string): PlatformSwitch {
  const platform: PlatformName =
    userAgent.includes("Macintosh") || userAgent.includes("Mac OS X")
      ? "macos"
      : userAgent.includes("Windows")
        ? "windows"
        : "other";
  const isMac = platform === "macos";
  return {
    platform,
    isMac,
    capabilities: { extensions: platform === "windows" },
    windowControls: isMac ? "left" : "right",
    windowControlsInset: isMac ? 78 : 0,
    modifierKey: isMac ? "⌘" : "Ctrl",
  };
}

/** The label of a shortcut, such as "Ctrl+K". */
export function shortcutLabel(sw: PlatformSwitch, key: string): string {
  return `${sw.modifierKey}+${key}`;
}

/** Whether a key event carries the platform's modifier. */
export function hasModifier(sw: PlatformSwitch, e: { metaKey: boolean; ctrlKey: boolean }): boolean {
  return sw.isMac ? e.metaKey : e.ctrlKey;
}

/** This page's platform switch, computed once from the user agent. */
export const PLATFORM: PlatformSwitch = platformFromUserAgent(
  typeof navigator === "undefined" ? "" : navigator.userAgent,
);
