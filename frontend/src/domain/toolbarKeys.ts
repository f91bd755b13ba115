// Keys pressed in a toolbar, mapped to the action ids the menu's shortcut events also carry.
// The command key of other systems is Control on Linux, and Option is Alt.

export type SwitchAction =
  | "switch-1"
  | "switch-2"
  | "switch-3"
  | "switch-4"
  | "switch-5"
  | "switch-6"
  | "switch-7"
  | "switch-8"
  | "switch-last";

export type ToolbarAction =
  | "new-tab"
  | "reopen-tab"
  | "close-tab"
  | "focus-address"
  | "find"
  | "history"
  | "downloads"
  | "bookmark"
  | "bookmarks"
  | "reload"
  | "hard-reload"
  | "next-tab"
  | "prev-tab"
  | SwitchAction
  | "zoom-reset"
  | "zoom-in"
  | "zoom-out"
  | "back"
  | "forward";

// What the workspace toolbar does with a key beyond the shared table.
export type KeyResult = ToolbarAction | "fullscreen" | "escape";

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const ACTION_IDS: ReadonlySet<string> = new Set<ToolbarAction>([
  "new-tab",
  "reopen-tab",
  "close-tab",
  "focus-address",
  "find",
  "history",
  "downloads",
  "bookmark",
  "bookmarks",
  "reload",
  "hard-reload",
  "next-tab",
  "prev-tab",
  "switch-1",
  "switch-2",
  "switch-3",
  "switch-4",
  "switch-5",
  "switch-6",
  "switch-7",
  "switch-8",
  "switch-last",
  "zoom-reset",
  "zoom-in",
  "zoom-out",
  "back",
  "forward",
]);

/** True for a known action id, as a "shortcut-<window>" event may carry anything. */
export function isToolbarAction(value: unknown): value is ToolbarAction {
  return typeof value === "string" && ACTION_IDS.has(value);
}

// The digit of a key press: from the key, or from the key's place when Shift changed the key.
function digitOf(press: KeyPress): number | null {
  if (/^[0-9]$/.test(press.key)) return Number(press.key);
  const match = /^(?:Digit|Numpad)([0-9])$/.exec(press.code ?? "");
  return match ? Number(match[1]) : null;
}

/** The action of a key pressed in the workspace toolbar, or null when the key is not ours. */
export function actionForKey(press: KeyPress): KeyResult | null {
  const command = press.ctrlKey || press.metaKey;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  if (!command) {
    if (press.shiftKey) return null;
    if (press.altKey && key === "ArrowLeft") return "back";
    if (press.altKey && key === "ArrowRight") return "forward";
    if (press.altKey) return null;
    if (key === "F5") return "reload";
    if (key === "F11") return "fullscreen";
    if (key === "Escape") return "escape";
    return null;
  }
  if (press.altKey) return null;
  if (key === "Tab") return press.shiftKey ? "prev-tab" : "next-tab";
  if (press.shiftKey) {
    if (key === "t") return "reopen-tab";
    if (key === "o") return "bookmarks";
    if (key === "r") return "hard-reload";
    if (key === "+") return "zoom-in";
    if (key === "_") return "zoom-out";
    return null;
  }
  const digit = digitOf(press);
  if (digit !== null) {
    if (digit === 0) return "zoom-reset";
    if (digit === 9) return "switch-last";
    return `switch-${digit}` as SwitchAction;
  }
  const plain: Record<string, ToolbarAction> = {
    t: "new-tab",
    w: "close-tab",
    l: "focus-address",
    f: "find",
    h: "history",
    j: "downloads",
    d: "bookmark",
    r: "reload",
    "=": "zoom-in",
    "+": "zoom-in",
    "-": "zoom-out",
  };
  return plain[key] ?? null;
}

/** The 1-based place of a switch action, or "last". */
export function switchPlace(action: SwitchAction): number | "last" {
  return action === "switch-last" ? "last" : Number(action.slice("switch-".length));
}

export function isSwitchAction(action: ToolbarAction): action is SwitchAction {
  return action.startsWith("switch-");
}
