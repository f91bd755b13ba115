import { describe, expect, it } from "vitest";
import { DROP_BYTES_LIMIT, base64Of, droppedPaths, isImageName, keyAction, selectionSummary, transferMark, type Item, type KeyState } from "./filesPanels";

const base: KeyState = { typing: false, viewerOpen: false, trash: false, selectedFolders: 0, selectedFiles: 1, inWorkspace: true };
const press = (key: string, mods: { ctrlKey?: boolean; metaKey?: boolean } = {}) => ({ key, ctrlKey: false, metaKey: false, ...mods });

describe("the screen's keys", () => {
  const cases: Array<[string, ReturnType<typeof press>, Partial<KeyState>, ReturnType<typeof keyAction>]> = [
    ["Enter views the one selected file", press("Enter"), {}, "view"],
    ["Enter with a folder besides the file does nothing", press("Enter"), { selectedFolders: 1 }, null],
    ["Enter with two files does nothing", press("Enter"), { selectedFiles: 2 }, null],
    ["Enter with one folder alone does nothing", press("Enter"), { selectedFolders: 1, selectedFiles: 0 }, null],
    ["Ctrl+A selects all", press("a", { ctrlKey: true }), { selectedFiles: 0 }, "select-all"],
    ["Cmd+A selects all", press("a", { metaKey: true }), {}, "select-all"],
    ["Ctrl+Shift+A (capital) selects all", press("A", { ctrlKey: true }), {}, "select-all"],
    ["A alone is only a letter", press("a"), {}, null],
    ["Delete deletes the selection", press("Delete"), { selectedFolders: 2, selectedFiles: 0 }, "delete"],
    ["Delete with nothing selected does nothing", press("Delete"), { selectedFiles: 0 }, null],
    ["Delete above every workspace does nothing", press("Delete"), { inWorkspace: false }, null],
    ["Backspace is not Delete", press("Backspace"), {}, null],
    ["keys of a text field stay its own", press("a", { ctrlKey: true }), { typing: true }, null],
    ["nothing while the viewer is open", press("Enter"), { viewerOpen: true }, null],
    ["nothing in the trash", press("Delete"), { trash: true }, null],
  ];
  it.each(cases)("%s", (_what, key, state, action) => {
    expect(keyAction(key, { ...base, ...state })).toBe(action);
  });
});

describe("panel texts", () => {
  it("marks a transfer row by its state", () => {
    const cases: Array<[Parameters<typeof transferMark>[0], string]> = [
      [{ status: "active", pct: null }, "…"],
      [{ status: "active", pct: 0 }, "0%"],
      [{ status: "active", pct: 57 }, "57%"],
      [{ status: "done", pct: 57 }, "✓"],
      [{ status: "error", pct: null }, "✕"],
    ];
    for (const [row, mark] of cases) expect(transferMark(row)).toBe(mark);
  });

  it("sums only the files of a selection", () => {
    const folder: Item = { kind: "folder", record: { id: "d", name: "Docs" } };
    const file = (size: number): Item => ({ kind: "file", record: { id: `f${size}`, name: "x", size, starred: false, version: 1 } });
    // 1024 + 512 = 1536 bytes = 1.5 KB; the folder adds to the count, not to the size.
    expect(selectionSummary([folder, file(1024), file(512)])).toBe("3 items · 1.5 KB total");
    expect(selectionSummary([folder, folder])).toBe("2 items · 0 B total");
  });

  it("knows image names by their extension in any case", () => {
    const cases: Array<[string, boolean]> = [
      ["a.PNG", true],
      ["photo.jpeg", true],
      ["icon.ico", true],
      ["x.avif", true],
      ["scan.heic", false],
      ["png", false],
      ["notes.png.txt", false],
      ["trailing.", false],
    ];
    for (const [name, image] of cases) expect(isImageName(name), name).toBe(image);
  });
});

describe("what a drop from the desktop hands over", () => {
  it("reads local paths from a uri-list and skips the rest", () => {
    const list = ["# a comment", "file:///home/u/Q1%20report.pdf", "https://example.com/a.pdf", "file://otherhost/share/x", "file://localhost/tmp/%C3%A9t%C3%A9.txt", ""].join("\r\n");
    expect(droppedPaths(list)).toEqual(["/home/u/Q1 report.pdf", "/tmp/été.txt"]);
    expect(droppedPaths("")).toEqual([]);
  });

  it("sends bytes as base64 whatever their size, and the limit fits the message", () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
    const text = base64Of(bytes);
    const back = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    expect(back).toEqual(bytes);
    expect(base64Of(new Uint8Array([0xff, 0x00, 0x41]))).toBe("/wBB");
    // Base64 makes 4 characters of 3 bytes; the largest drop must stay under the 16 MiB message.
    expect(Math.ceil(DROP_BYTES_LIMIT / 3) * 4 + 1000).toBeLessThan(16 * 1024 * 1024);
  });
});
