import { describe, expect, it, vi } from "vitest";
import {
  badgeText,
  decideLineDrop,
  dayLabel,
  groupByDay,
  headerColours,
  importSummaryText,
  insertionIndex,
  isOpenableLink,
  normaliseStickyUrl,
  recentSites,
  reorderIds,
  siteName,
  targetOverRow,
  workspaceInitials,
  type DropTarget,
  type TreeLine,
  type TreeNode,
} from "./library";

describe("header colours", () => {
  it.each([
    // Worked by hand: hue 245, saturation 0.43; a grey clamps to saturation 0.30 at hue 0.
    ["#534AB7", "#2c2763", "#3c3687"],
    ["#888888", "#5a3030", "#7b4242"],
    ["not a colour", "#2e2860", "#3c3489"],
  ])("%s", (colour, top, strip) => {
    expect(headerColours(colour)).toEqual({ top, strip });
  });
});

describe("site names and initials", () => {
  it.each([
    ["https://www.github.com/x", "", "Github"],
    ["https://mail.google.co.uk/", null, "Google"],
    ["https://app.example.io/", "example.io", "Example"],
    ["https://a.test/", "  Quarterly report ", "Quarterly report"],
    ["https://a.test/", "https://a.test/", "Test"],
    ["not an address", "", "not an address"],
  ])("%s with title %s", (url, title, name) => {
    expect(siteName(url, title)).toBe(name);
  });
  it.each([
    ["", "?"],
    ["acme", "AC"],
    ["Web  brand team", "WB"],
  ])("initials of %j", (name, initials) => expect(workspaceInitials(name)).toBe(initials));
});

describe("history grouping", () => {
  const now = new Date(2026, 11, 15, 0, 10);
  it("puts a visit just after midnight under Today and one just before under Yesterday", () => {
    expect(dayLabel(new Date(2026, 11, 15, 0, 1).getTime(), now)).toBe("Today");
    expect(dayLabel(new Date(2026, 11, 14, 23, 59).getTime(), now)).toBe("Yesterday");
    expect(dayLabel(new Date(2026, 11, 13, 12).getTime(), now, "en-GB")).toBe("Sun 13 Dec");
  });
  it("starts a group whenever the label changes", () => {
    const at = (d: number, h: number) => ({ visitedAt: new Date(2026, 11, d, h).getTime() });
    const groups = groupByDay([at(15, 0), at(14, 20), at(14, 9), at(12, 1)], now, "en-GB");
    expect(groups.map((g) => [g.label, g.items.length])).toEqual([
      ["Today", 1],
      ["Yesterday", 2],
      ["Sat 12 Dec", 1],
    ]);
  });
  it("groups as a label a visit makes would, and words each day's date once however many visits it has", () => {
    const at = (d: number, h: number, m = 0) => ({ visitedAt: new Date(2026, 11, d, h, m).getTime() });
    const cases: Array<[string, Array<{ visitedAt: number }>, Array<[string, number]>]> = [
      ["none", [], []],
      ["one day's edges", [at(10, 23, 59), at(10, 12), at(10, 0, 0)], [["Thu 10 Dec", 3]]],
      ["midnight between two days", [at(11, 0, 0), at(10, 23, 59)], [["Fri 11 Dec", 1], ["Thu 10 Dec", 1]]],
      ["out of order", [at(10, 1), at(11, 1), at(10, 2)], [["Thu 10 Dec", 1], ["Fri 11 Dec", 1], ["Thu 10 Dec", 1]]],
      ["the same words a year apart", [at(10, 1), { visitedAt: new Date(2020, 11, 10, 1).getTime() }], [["Thu 10 Dec", 2]]],
    ];
    for (const [name, entries, expected] of cases) {
      const groups = groupByDay(entries, now, "en-GB");
      expect(groups.map((g) => [g.label, g.items.length]), name).toEqual(expected);
      expect(groups.flatMap((g) => g.items), name).toEqual(entries);
    }
    const worded = vi.spyOn(Date.prototype, "toLocaleDateString");
    try {
      const visits = Array.from({ length: 3000 }, (_, i) => at(12 - Math.floor(i / 1000), 23 - Math.floor((i % 1000) / 50)));
      expect(groupByDay(visits, now, "en-GB").map((g) => [g.label, g.items.length])).toEqual([
        ["Sat 12 Dec", 1000],
        ["Fri 11 Dec", 1000],
        ["Thu 10 Dec", 1000],
      ]);
      expect(worded).toHaveBeenCalledTimes(3);
    } finally {
      worded.mockRestore();
    }
  });
  it("keeps the newest visit of each host for the recent sites", () => {
    const list = [{ url: "https://a.test/2" }, { url: "ftp://b.test/" }, { url: "HTTPS://a.test/1" }, { url: "http://c.test/" }];
    expect(recentSites(list).map((e) => e.url)).toEqual(["https://a.test/2", "http://c.test/"]);
  });
});

describe("bookmark drops", () => {
  // As the paged tree reads them: the position is the index among the siblings.
  const node = (id: string, kind: TreeNode["kind"], parentId: string, position: number): TreeLine => ({
    id,
    kind,
    parentId,
    title: id,
    url: kind === "bookmark" ? `https://${id}.test/` : null,
    position,
    index: position,
    childCount: 0,
  });
  const tree = [
    node("f", "folder", "bar", 0),
    node("sub", "folder", "f", 0),
    node("b1", "bookmark", "f", 1),
    node("b2", "bookmark", "f", 2),
    node("b3", "bookmark", "bar", 1),
  ];
  const at = (id: string) => tree.find((n) => n.id === id)!;
  // The folder "f" holds three children; the other parents are counted from the lines.
  const count = (parentId: string) => (parentId === "f" ? 3 : tree.filter((n) => n.parentId === parentId).length);
  const decideDrop = (lines: TreeLine[], dragged: TreeLine, target: DropTarget | null) =>
    decideLineDrop(lines, dragged, target, (p) => (lines === tree ? count(p) : lines.filter((n) => n.parentId === p).length));

  it.each([
    ["a folder row's middle files into it", 0.5, { into: "f" }],
    ["its top 30 % goes before it", 0.2, { parentId: "bar", index: 0 }],
    ["its bottom 30 % goes after it", 0.8, { parentId: "bar", index: 1 }],
  ])("%s", (_name, r, expected) => {
    expect(targetOverRow(at("f"), 0, r)).toEqual(expected);
  });

  it("drops into a folder at its end, its children read or not", () => {
    expect(decideDrop(tree, at("b3"), { into: "f" })).toEqual({ parentId: "f", index: 3 });
    expect(decideLineDrop([at("f"), at("b3")], at("b3"), { into: "f" }, count)).toEqual({ parentId: "f", index: 3 });
  });
  it("moving the first bookmark of a folder after its next sibling sends index 1", () => {
    const target = targetOverRow(at("b2"), 2, 0.7);
    expect(target).toEqual({ parentId: "f", index: 3 });
    const inFolder = [node("x", "bookmark", "g", 0), node("y", "bookmark", "g", 1), node("z", "bookmark", "g", 2)];
    expect(decideDrop(inFolder, inFolder[0]!, targetOverRow(inFolder[1]!, 1, 0.9))).toEqual({ parentId: "g", index: 1 });
  });
  it("refuses a folder dropped into itself or its own sub-folder", () => {
    expect(decideDrop(tree, at("f"), { into: "sub" })).toBeNull();
    expect(decideDrop(tree, at("f"), { into: "f" })).toBeNull();
    expect(decideDrop(tree, at("f"), { parentId: "sub", index: 0 })).toBeNull();
    expect(decideDrop(tree, at("f"), null)).toBeNull();
  });
});

describe("pinned links", () => {
  it("inserts before the first tile whose middle is below the pointer", () => {
    expect(insertionIndex([17, 59, 101], 5)).toBe(0);
    expect(insertionIndex([17, 59, 101], 60)).toBe(2);
    expect(insertionIndex([17, 59, 101], 500)).toBe(3);
  });
  it.each([
    ["first of three below the last", "a", 3, ["b", "c", "a"]],
    ["onto its own place", "b", 1, ["a", "b", "c"]],
    ["just after itself", "b", 2, ["a", "b", "c"]],
    ["last to the top", "c", 0, ["c", "a", "b"]],
  ])("%s", (_name, id, k, expected) => {
    expect(reorderIds(["a", "b", "c"], id, k)).toEqual(expected);
  });
  it("badges, addresses and openable links", () => {
    expect([badgeText(1), badgeText(9), badgeText(12)]).toEqual(["1", "9", "9+"]);
    expect(normaliseStickyUrl(" example.org ")).toBe("https://example.org");
    expect(normaliseStickyUrl("HTTP://x.test")).toBe("HTTP://x.test");
    expect([isOpenableLink("https://x"), isOpenableLink("javascript:alert(1)"), isOpenableLink("file:///etc")]).toEqual([true, false, false]);
  });
  it("summarises an import", () => {
    expect(importSummaryText(1, 0)).toBe("Imported 1 bookmark.");
    expect(importSummaryText(12, 1)).toBe("Imported 12 bookmarks in 1 folder.");
    expect(importSummaryText(0, 3)).toBe("Imported 0 bookmarks in 3 folders.");
  });
});
