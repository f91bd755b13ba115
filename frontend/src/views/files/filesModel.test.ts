import { describe, expect, it } from "vitest";
import {
  arrange,
  copyFooter,
  deleteQuestion,
  emptyText,
  fileType,
  folderDownloadReport,
  isLocked,
  isNoAccess,
  lockedByMe,
  menuEntries,
  nextSort,
  sizeText,
  sortTitle,
  type MenuContext,
  type Sort,
} from "./filesModel";

describe("file types", () => {
  it("labels, badges and colours by the extension in any case", () => {
    const cases: Array<[string, string, string, string]> = [
      ["Report.PDF", "PDF document", "PDF", "#c94342"],
      ["plan.docx", "Word document", "DOC", "#3b6fd4"],
      ["photo.JPEG", "JPEG image", "JPG", "#8055e2"],
      ["clip.webm", "Video", "WEBM", "#c53f73"],
      // No full stop: the whole name is the extension.
      ["README", "README file", "READ", "#707086"],
      ["archive.tar.gz", "GZ file", "GZ", "#707086"],
      ["trailing.", "File", "?", "#707086"],
    ];
    for (const [name, label, badge, colour] of cases) expect(fileType(name), name).toEqual({ label, badge, colour });
  });

  it("writes sizes with one decimal below ten of a unit and none from ten up", () => {
    const cases: Array<[number, string]> = [
      [0, "0 B"],
      [1023, "1023 B"],
      [1536, "1.5 KB"], // 1536 / 1024 = 1.5
      [10240, "10 KB"], // 10240 / 1024 = 10
      [1048576, "1.0 MB"],
      [10 * 1024 ** 3 - 3000, "10 GB"], // 9.99999… GB rounds to ten: no "10.0 GB" beside "10 GB"
      [5 * 1024 ** 5, "5120 TB"], // TB is the largest unit
    ];
    for (const [bytes, text] of cases) expect(sizeText(bytes), String(bytes)).toBe(text);
  });
});

describe("locks", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  it("counts a lock only while its end lies ahead, and as mine only with my holder id", () => {
    expect(isLocked({ lockExpiresAt: "2026-03-01T12:30:00Z", lockOwner: "me" }, now)).toBe(true);
    expect(isLocked({ lockExpiresAt: "2026-03-01T11:59:00Z", lockOwner: "me" }, now)).toBe(false);
    expect(isLocked({ lockExpiresAt: null }, now)).toBe(false);
    expect(lockedByMe({ lockExpiresAt: "2026-03-01T12:30:00Z", lockOwner: "me" }, "me", now)).toBe(true);
    expect(lockedByMe({ lockExpiresAt: "2026-03-01T12:30:00Z", lockOwner: "other" }, "me", now)).toBe(false);
    expect(lockedByMe({ lockExpiresAt: "2026-03-01T12:30:00Z", lockOwner: "me" }, null, now)).toBe(false);
  });
});

describe("context menu", () => {
  const base: MenuContext = { kind: "file", section: "files", inWorkspace: true, starred: false, locked: false, lockedByMe: false };
  it("offers per kind, section, star and lock state, in its fixed order", () => {
    const cases: Array<[Partial<MenuContext>, string[]]> = [
      [
        {},
        ["View", "Open outside Tovelin", "Download", "Star", "Replace…", "Lock (check out)", "Rename", "Copy to another workspace…", "Delete"],
      ],
      [{ kind: "folder" }, ["Open", "Download", "Rename", "Delete"]],
      [
        { starred: true, locked: true, lockedByMe: true },
        ["View", "Open outside Tovelin", "Download", "Unstar", "Replace…", "Unlock", "Rename", "Copy to another workspace…", "Delete"],
      ],
      // Locked on another device: neither lock nor unlock.
      [{ locked: true }, ["View", "Open outside Tovelin", "Download", "Star", "Replace…", "Rename", "Copy to another workspace…", "Delete"]],
      [{ section: "trash" }, ["Open outside Tovelin", "Download", "Star", "Replace…", "Lock (check out)", "Rename", "Copy to another workspace…", "Delete"]],
      // Above every workspace nothing changes.
      [{ inWorkspace: false }, ["View", "Open outside Tovelin", "Download", "Star"]],
    ];
    for (const [change, entries] of cases) expect(menuEntries({ ...base, ...change }), JSON.stringify(change)).toEqual(entries);
  });
});

describe("texts", () => {
  it("asks before deleting by name for one item and by count for several", () => {
    expect(deleteQuestion([{ kind: "folder", name: "Q1 <b>" }])).toEqual({ message: 'Delete folder "Q1 <b>" and everything in it?', action: "Delete folder" });
    expect(deleteQuestion([{ kind: "file", name: "a.pdf" }])).toEqual({ message: 'Delete "a.pdf"?', action: "Delete" });
    expect(deleteQuestion([{ kind: "file", name: "a" }, { kind: "folder", name: "b" }, { kind: "file", name: "c" }]).message).toBe("Delete 3 items?");
  });

  it("reports a folder download's missing files, naming three at most", () => {
    expect(folderDownloadReport(4, [])).toBeNull();
    expect(folderDownloadReport(4, ["a.txt"])).toBe("Downloaded 3 of 4 files. Couldn't fetch: a.txt.");
    expect(folderDownloadReport(10, ["a", "b", "c", "d", "e"])).toBe("Downloaded 5 of 10 files. Couldn't fetch: a, b, c and 2 more.");
  });

  it("tells where a copy goes and what an empty listing means", () => {
    expect(copyFooter(null, null)).toBe("Pick a destination workspace");
    expect(copyFooter("Acme", null)).toBe("Open a folder to copy into");
    expect(copyFooter("Acme", "Q1")).toBe('Into Acme / "Q1"');
    expect(emptyText("trash", false)).toBe("Trash is empty.");
    expect(emptyText("starred", false)).toBe("No starred files yet — ⭐ a file to find it here.");
    expect(emptyText("files", true)).toBe("No files match your search.");
  });

  it("reads a refusal of access by the server's codes or 403 in any case", () => {
    for (const text of ["no_files_access", "NO_WRITE_ACCESS", "no_grant", "Forbidden", "HTTP 403", "You don't have access to this workspace's files. Ask its owner to grant it."])
      expect(isNoAccess(text), text).toBe(true);
    for (const text of ["locked", "HTTP 404", "copy_disabled", "Your access to this workspace's files is view only. Ask its owner for edit access."])
      expect(isNoAccess(text), text).toBe(false);
  });
});

describe("search and sort", () => {
  const folders = [
    { id: "b", name: "beta", updatedAt: "2026-01-03" },
    { id: "a", name: "Alpha", updatedAt: "2026-01-05" },
  ];
  const files = [
    { id: "1", name: "zeta.pdf", size: 30, updatedAt: "2026-01-01" },
    { id: "2", name: "Ärger.txt", size: 10, updatedAt: "2026-01-09" },
    { id: "3", name: "alpha.pdf", size: 10, updatedAt: "2026-01-02" },
  ];
  const ids = (r: { folders: Array<{ id: string }>; files: Array<{ id: string }> }) => [...r.folders.map((f) => f.id), "|", ...r.files.map((f) => f.id)];

  it("orders by each key and direction, folders by name unless by date, ties in their first order", () => {
    const cases: Array<[Sort, string[]]> = [
      [{ key: "name", ascending: true }, ["a", "b", "|", "3", "1", "2"]],
      [{ key: "name", ascending: false }, ["b", "a", "|", "2", "1", "3"]],
      // Sizes 10 and 10 keep the order they came in (2 before 3).
      [{ key: "size", ascending: true }, ["a", "b", "|", "2", "3", "1"]],
      [{ key: "size", ascending: false }, ["b", "a", "|", "1", "2", "3"]],
      [{ key: "modified", ascending: true }, ["b", "a", "|", "1", "3", "2"]],
      // "PDF document" < "Text file"; the two PDFs keep their order.
      [{ key: "type", ascending: true }, ["a", "b", "|", "1", "3", "2"]],
    ];
    for (const [sort, expected] of cases) expect(ids(arrange(folders, files, "", sort)), JSON.stringify(sort)).toEqual(expected);
  });

  it("keeps names holding the trimmed search text in any case", () => {
    expect(ids(arrange(folders, files, "  ALPHA ", { key: "name", ascending: true }))).toEqual(["a", "|", "3"]);
    expect(ids(arrange(folders, files, "ärg", { key: "name", ascending: true }))).toEqual(["|", "2"]);
  });

  it("flips the current header and starts another ascending, with its arrow", () => {
    const byName: Sort = { key: "name", ascending: true };
    expect(nextSort(byName, "name")).toEqual({ key: "name", ascending: false });
    expect(nextSort({ key: "name", ascending: false }, "size")).toEqual({ key: "size", ascending: true });
    expect(sortTitle(byName, "name")).toBe("Name ↑");
    expect(sortTitle({ key: "name", ascending: false }, "name")).toBe("Name ↓");
    expect(sortTitle(byName, "type")).toBe("File Type");
  });
});
