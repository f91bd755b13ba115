import { describe, expect, it } from "vitest";
import {
  neighbourTab,
  orderAfterDrop,
  otherUnpinned,
  shouldSwitch,
  statusIcon,
  stripOrder,
  tabAtPlace,
  tabLabel,
  moveTargets,
  sendTargets,
  shareMessage,
  shareTargets,
  tabMenuEntries,
  tabTooltip,
  unpinnedToTheRight,
  unreadBadge,
  dropIndexFor,
  type TabRecord,
} from "./tabStrip";

function tab(id: string, over: Partial<TabRecord> = {}): TabRecord {
  return {
    id,
    workspaceId: "w",
    url: `https://${id}.example.com/`,
    title: id.toUpperCase(),
    position: 0,
    isActive: false,
    isPinned: false,
    isFocused: false,
    isMuted: false,
    isIncognito: false,
    isAudible: false,
    isAsleep: false,
    ...over,
  };
}

const ids = (list: readonly TabRecord[] | null) => list?.map((t) => t.id) ?? null;

describe("strip order and dragging", () => {
  it("draws pinned tabs first, each group keeping its order", () => {
    const list = [tab("a"), tab("p1", { isPinned: true }), tab("b"), tab("p2", { isPinned: true })];
    expect(ids(stripOrder(list))).toEqual(["p1", "p2", "a", "b"]);
  });

  it("sends the order a drop gives, pinned tabs still first", () => {
    const five = ["1", "2", "3", "4", "5"].map((id) => tab(id));
    const withPinned = [tab("p", { isPinned: true }), tab("a"), tab("b")];
    const cases: Array<{ name: string; tabs: TabRecord[]; dragged: string; drop: number; sent: string[] | null }> = [
      { name: "third of five before the first", tabs: five, dragged: "3", drop: 0, sent: ["3", "1", "2", "4", "5"] },
      { name: "first of five after the fourth", tabs: five, dragged: "1", drop: 4, sent: ["2", "3", "4", "1", "5"] },
      { name: "to the very end", tabs: five, dragged: "2", drop: 5, sent: ["1", "3", "4", "5", "2"] },
      { name: "onto its own place", tabs: five, dragged: "2", drop: 1, sent: null },
      { name: "unpinned before a pinned tab", tabs: withPinned, dragged: "b", drop: 0, sent: ["p", "b", "a"] },
      { name: "pinned after the unpinned ones", tabs: withPinned, dragged: "p", drop: 3, sent: null },
      { name: "unknown tab", tabs: five, dragged: "x", drop: 0, sent: null },
    ];
    for (const c of cases) expect(orderAfterDrop(c.tabs, c.dragged, c.drop), c.name).toEqual(c.sent);
  });

  it("drops before the item under the pointer, or after it right of its middle", () => {
    expect(dropIndexFor(2, 149, 100, 100)).toBe(2);
    expect(dropIndexFor(2, 151, 100, 100)).toBe(3);
  });
});

describe("next and previous tab", () => {
  const abcd = (active: string, marked: string[]) =>
    ["a", "b", "c", "d"].map((id) => tab(id, { isActive: id === active, isFocused: marked.includes(id) }));

  it("moves among focus-marked tabs when two or more carry the mark, else through the list", () => {
    const cases: Array<{ name: string; tabs: TabRecord[]; dir: 1 | -1; to: string | null }> = [
      { name: "marked B, D; active B; next", tabs: abcd("b", ["b", "d"]), dir: 1, to: "d" },
      { name: "marked B, D; active D; next wraps", tabs: abcd("d", ["b", "d"]), dir: 1, to: "b" },
      { name: "marked B, D; active A; next", tabs: abcd("a", ["b", "d"]), dir: 1, to: "b" },
      { name: "marked B, D; active A; prev", tabs: abcd("a", ["b", "d"]), dir: -1, to: "d" },
      { name: "marked B, D; active C; prev", tabs: abcd("c", ["b", "d"]), dir: -1, to: "b" },
      { name: "marked A, B; active D; next wraps to the first marked", tabs: abcd("d", ["a", "b"]), dir: 1, to: "a" },
      { name: "one mark counts as none; next", tabs: abcd("b", ["d"]), dir: 1, to: "c" },
      { name: "no marks; prev wraps", tabs: abcd("a", []), dir: -1, to: "d" },
      { name: "one tab", tabs: [tab("a", { isActive: true })], dir: 1, to: null },
      { name: "no active tab", tabs: [tab("a"), tab("b")], dir: 1, to: null },
    ];
    for (const c of cases) expect(neighbourTab(c.tabs, c.dir)?.id ?? null, c.name).toBe(c.to);
  });

  it("switches to a place, the ninth being the last tab whatever the count", () => {
    const three = [tab("a"), tab("b"), tab("c")];
    expect(tabAtPlace(three, 2)?.id).toBe("b");
    expect(tabAtPlace(three, 5)).toBeNull();
    expect(tabAtPlace(three, "last")?.id).toBe("c");
    expect(tabAtPlace([], "last")).toBeNull();
  });

  it("skips switching to the one and only active tab", () => {
    const list = [tab("a", { isActive: true }), tab("b")];
    expect(shouldSwitch(list, list[0]!)).toBe(false);
    expect(shouldSwitch(list, list[1]!)).toBe(true);
    const twoActive = [tab("a", { isActive: true }), tab("b", { isActive: true })];
    expect(shouldSwitch(twoActive, twoActive[0]!)).toBe(true);
  });
});

describe("tab items", () => {
  it("labels a tab by title, host or address", () => {
    expect(tabLabel({ title: " Inbox ", url: "https://mail.example.com/" })).toBe("Inbox");
    expect(tabLabel({ title: null, url: "https://mail.example.com/x" })).toBe("mail.example.com");
    expect(tabLabel({ title: "", url: "not an address" })).toBe("not an address");
  });

  it("shows the address as tooltip of unpinned tabs, the label on pinned ones, and marks private tabs", () => {
    expect(tabTooltip(tab("a"))).toBe("https://a.example.com/");
    expect(tabTooltip(tab("a", { isPinned: true }))).toBe("A");
    expect(tabTooltip(tab("a", { isIncognito: true }))).toBe("https://a.example.com/ \u00b7 Private");
  });

  it("picks the first status icon that applies", () => {
    const all = tab("a", { isMuted: true, isAudible: true, isFocused: true, isIncognito: true });
    const cases: Array<{ name: string; t: TabRecord; capture?: boolean; loading?: boolean; kind: string }> = [
      { name: "capture beats all", t: all, capture: true, loading: true, kind: "capture" },
      { name: "loading", t: all, loading: true, kind: "loading" },
      { name: "muted", t: all, kind: "muted" },
      { name: "audible", t: tab("a", { isAudible: true, isFocused: true }), kind: "audible" },
      { name: "focused", t: tab("a", { isFocused: true, isIncognito: true }), kind: "focused" },
      { name: "private", t: tab("a", { isIncognito: true }), kind: "private" },
      { name: "internal page", t: tab("a", { url: "tovelin://calendar" }), kind: "internal" },
      { name: "web site", t: tab("a"), kind: "favicon" },
      { name: "host without a dot", t: tab("a", { url: "http://localhost:8080/" }), kind: "dot" },
      { name: "not an address", t: tab("a", { url: "about:blank" }), kind: "dot" },
    ];
    for (const c of cases) expect(statusIcon(c.t, c.capture ?? false, c.loading ?? false).kind, c.name).toBe(c.kind);
    expect(statusIcon(tab("a", { url: "https://mail.example.com/x" }), false, false)).toEqual({
      kind: "favicon",
      src: "https://www.google.com/s2/favicons?sz=32&domain=mail.example.com",
    });
  });

  it("badges new mail", () => {
    expect(unreadBadge(undefined)).toBeNull();
    expect(unreadBadge(0)).toBeNull();
    expect(unreadBadge(1)).toEqual({ text: "1", tooltip: "1 new email" });
    expect(unreadBadge(120)).toEqual({ text: "99+", tooltip: "120 new emails" });
  });
});

describe("tab menu", () => {
  const list = [tab("p", { isPinned: true }), tab("a"), tab("b"), tab("q", { isPinned: true }), tab("c")];

  it("closes other tabs and tabs to the right, leaving pinned ones", () => {
    expect(otherUnpinned(list, "b")).toEqual(["a", "c"]);
    expect(unpinnedToTheRight(list, "a")).toEqual(["b", "c"]);
    expect(unpinnedToTheRight(list, "zz")).toEqual([]);
  });

  it("names the toggles after the tab's state and offers clearing site data only for web addresses", () => {
    const labels = (t: TabRecord) => tabMenuEntries(t).map((e) => ("separator" in e ? "---" : e.label));
    expect(labels(tab("a"))).toEqual([
      "Move Tab to New Window",
      "New Tab",
      "New Private Tab",
      "Save to Stickies",
      "Focus Tab",
      "Inspect page",
      "Bookmark this Tab",
      "Send Tab to another Workspace",
      "Duplicate Tab",
      "Clear This Site's Data",
      "---",
      "Add Note to Timesheet",
      "Share Tab With",
      "Pin Tab",
      "Mute Tab",
      "---",
      "Close Tab",
      "Close Other Tabs",
      "Close Tabs to the Right",
    ]);
    const internal = labels(tab("a", { url: "tovelin://calendar", isPinned: true, isMuted: true, isFocused: true }));
    expect(internal).not.toContain("Clear This Site's Data");
    expect(internal).not.toContain("Move Tab to New Window");
    expect(tabMenuEntries(tab("a", { url: "tovelin://calendar" }), true).map((e) => ("separator" in e ? "" : e.label))).not.toContain(
      "Move Tab to another Window",
    );
    expect(tabMenuEntries(tab("a"), true).map((e) => ("separator" in e ? "" : e.label)).slice(0, 2)).toEqual([
      "Move Tab to New Window",
      "Move Tab to another Window",
    ]);
    expect(internal).toContain("Unpin Tab");
    expect(internal).toContain("Unmute Tab");
    expect(internal).toContain("Unfocus Tab");
  });
});

describe("targets of a tab's move and send", () => {
  it("lists the other live workspaces: nested under this one, then its parent, then the rest, by name", () => {
    const list = [
      { id: "me", name: "Me", parentId: "top" },
      { id: "top", name: "Top", parentId: null },
      { id: "z-kid", name: "Zulu kid", parentId: "me" },
      { id: "a-kid", name: "Alpha kid", parentId: "me" },
      { id: "b", name: "Beta", parentId: null },
      { id: "old", name: "Archived", parentId: null, archivedAt: "2026-01-01" },
      { id: "a", name: "Acme", parentId: null },
    ];
    expect(sendTargets(list, "me").map((w) => w.id)).toEqual(["a-kid", "z-kid", "top", "a", "b"]);
    expect(sendTargets([{ id: "me", name: "Me" }], "me")).toEqual([]);
  });

  it("lists live contacts who share the workspace first, then the rest, by name or e-mail", () => {
    const contacts = [
      { accountId: "1", name: "Zoë", email: "z@x.test", sharedWorkspaceIds: ["w"] },
      { accountId: "2", name: null, email: "bob@x.test", sharedWorkspaceIds: [] },
      { accountId: "3", name: "Ann", email: "ann@x.test" },
      { accountId: "4", name: "Al", email: "al@x.test", sharedWorkspaceIds: ["w"] },
      { accountId: "5", name: "Former", email: "f@x.test", former: true, sharedWorkspaceIds: ["w"] },
    ];
    expect(shareTargets(contacts, "w").map((c) => c.accountId)).toEqual(["4", "1", "3", "2"]);
  });

  it.each([
    ["a title", { title: "Q3 – Ü€ plan", url: "https://a.test/x" }, "Q3 – Ü€ plan\nhttps://a.test/x"],
    ["no title", { title: null, url: "https://a.test/x" }, "https://a.test/x"],
    ["a blank title", { title: "  ", url: "https://a.test/x" }, "https://a.test/x"],
  ])("shares a tab with %s as its message", (_, tab, body) => {
    expect(shareMessage(tab)).toBe(body);
  });

  it("offers the main window first from a torn window, and never the window itself", () => {
    const torn = [
      { id: "torn_1", title: "Window 1" },
      { id: "torn_2", title: "Window 2" },
    ];
    expect(moveTargets(torn, null)).toEqual(torn);
    expect(moveTargets(torn, "torn_2")).toEqual([
      { id: null, title: "Main window" },
      { id: "torn_1", title: "Window 1" },
    ]);
    expect(moveTargets([], null)).toEqual([]);
  });
});
