import { describe, expect, it } from "vitest";
import { actionForKey, isToolbarAction, switchPlace, type KeyPress } from "./toolbarKeys";

function press(key: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}
const ctrl = { ctrlKey: true };
const ctrlShift = { ctrlKey: true, shiftKey: true };

describe("toolbar keys", () => {
  it("maps the key table with Control for the command key and Alt for Option", () => {
    const cases: Array<[string, KeyPress, string | null]> = [
      ["Ctrl+T", press("t", ctrl), "new-tab"],
      ["Ctrl+Shift+T", press("T", ctrlShift), "reopen-tab"],
      ["Ctrl+W", press("w", ctrl), "close-tab"],
      ["Ctrl+L", press("l", ctrl), "focus-address"],
      ["Ctrl+F", press("f", ctrl), "find"],
      ["Ctrl+H", press("h", ctrl), "history"],
      ["Ctrl+J", press("j", ctrl), "downloads"],
      ["Ctrl+D", press("d", ctrl), "bookmark"],
      ["Ctrl+Shift+O", press("O", ctrlShift), "bookmarks"],
      ["Ctrl+R", press("r", ctrl), "reload"],
      ["Ctrl+Shift+R", press("R", ctrlShift), "hard-reload"],
      ["F5", press("F5"), "reload"],
      ["Shift+F5", press("F5", { shiftKey: true }), null],
      ["Ctrl+Tab", press("Tab", ctrl), "next-tab"],
      ["Ctrl+Shift+Tab", press("Tab", ctrlShift), "prev-tab"],
      ["Ctrl+1", press("1", ctrl), "switch-1"],
      ["Ctrl+8", press("8", ctrl), "switch-8"],
      ["Ctrl+9", press("9", ctrl), "switch-last"],
      ["Ctrl+0", press("0", ctrl), "zoom-reset"],
      ["Ctrl+=", press("=", ctrl), "zoom-in"],
      ["Ctrl+Shift+= gives +", press("+", ctrlShift), "zoom-in"],
      ["Ctrl+-", press("-", ctrl), "zoom-out"],
      ["Ctrl+Shift+- gives _", press("_", ctrlShift), "zoom-out"],
      ["Cmd (meta) works too", press("t", { metaKey: true }), "new-tab"],
      ["Alt+Left", press("ArrowLeft", { altKey: true }), "back"],
      ["Alt+Right", press("ArrowRight", { altKey: true }), "forward"],
      ["Ctrl+Alt+Left is not back", press("ArrowLeft", { altKey: true, ctrlKey: true }), null],
      ["F11", press("F11"), "fullscreen"],
      ["Escape", press("Escape"), "escape"],
      ["plain letter", press("t"), null],
      ["Ctrl+Shift+1 has no action", press("!", { ...ctrlShift, code: "Digit1" }), null],
      ["Ctrl+Q is not ours", press("q", ctrl), null],
      ["Ctrl+numpad 3", press("End", { ...ctrl, code: "Numpad3" }), "switch-3"],
    ];
    for (const [name, keys, action] of cases) expect(actionForKey(keys), name).toBe(action);
  });

  it("knows the action ids a shortcut event may carry", () => {
    expect(isToolbarAction("switch-last")).toBe(true);
    expect(isToolbarAction("print")).toBe(false);
    expect(isToolbarAction(3)).toBe(false);
    expect(switchPlace("switch-4")).toBe(4);
    expect(switchPlace("switch-last")).toBe("last");
  });
});
