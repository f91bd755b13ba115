import { describe, expect, it } from "vitest";
import { carriesFiles, readDrop, type DropData } from "./desktopDrop";

// Directory entries as the engine hands them: a reader that gives its entries in batches, then an
// empty one; file entries that give their File.
function fileEntry(name: string, text: string) {
  return { isDirectory: false, isFile: true, name, file: (ok: (f: File) => void) => ok(new File([text], name)) };
}
function dirEntry(name: string, batches: unknown[][]) {
  return {
    isDirectory: true,
    isFile: false,
    name,
    createReader: () => {
      const left = [...batches, []];
      return { readEntries: (ok: (entries: unknown[]) => void) => ok(left.shift() ?? []) };
    },
  };
}
function drop(entries: unknown[], files: File[], uriList = ""): DropData {
  return {
    types: uriList ? ["Files", "text/uri-list"] : ["Files"],
    getData: (format) => (format === "text/uri-list" ? uriList : ""),
    files,
    items: entries.map((entry) => ({ kind: "file", webkitGetAsEntry: () => entry as FileSystemEntry })),
  };
}

describe("reading a drop from the desktop", () => {
  it("walks a dropped folder through every batch of its reader, each folder before what it holds", async () => {
    const tree = dirEntry("Q1", [[fileEntry("b.txt", "b"), dirEntry("A", [[fileEntry("x.txt", "x")]])], [fileEntry("a.txt", "a")]]);
    const loose = new File(["top"], "top.txt");
    const read = await readDrop(drop([fileEntry("top.txt", "top"), tree], [loose, new File([], "Q1")]));
    expect(read.kind).toBe("contents");
    if (read.kind !== "contents") return;
    // The plain file is the drop's own File, not one read again through its entry.
    expect(read.files).toEqual([loose]);
    expect(read.folders.map((f) => f.name)).toEqual(["Q1"]);
    expect(read.folders[0]?.entries.map((e) => [e.rel, e.parent, e.isDir, e.file?.name ?? null])).toEqual([
      ["A", "", true, null],
      ["A/x.txt", "A", false, "x.txt"],
      ["a.txt", "", false, "a.txt"],
      ["b.txt", "", false, "b.txt"],
    ]);
  });

  it("prefers the local paths a drop names, and takes plain files when the engine gives no entries", async () => {
    const named = await readDrop(drop([], [new File(["x"], "x.txt")], "file:///home/u/x.txt"));
    expect(named).toEqual({ kind: "paths", paths: ["/home/u/x.txt"] });
    const plain = new File(["y"], "y.txt");
    const bare: DropData = { types: ["Files"], getData: () => "", files: [plain] };
    expect(await readDrop(bare)).toEqual({ kind: "contents", files: [plain], folders: [] });
  });

  it("tells files from outside apart from a drag of the page's own", () => {
    expect(carriesFiles({ types: ["Files", "text/uri-list"] })).toBe(true);
    expect(carriesFiles({ types: ["text/plain"] })).toBe(false);
    expect(carriesFiles(null)).toBe(false);
  });
});
