import { describe, expect, it } from "vitest";
import {
  archivedSubNote,
  attentionTooltip,
  cardWorkspaces,
  gridSize,
  nestRefusal,
  parseSortMode,
  reinviteRole,
  sharedGroups,
  sortWorkspaces,
  teamButtonOf,
  type HomeMembership,
  type HomeWorkspace,
} from "./home";
import { formatTimeToday } from "./format";

const ws = (id: string, name: string, extra: Partial<HomeWorkspace> = {}): HomeWorkspace => ({ id, name, parentId: null, archivedAt: null, ...extra });
const ids = (list: HomeWorkspace[]) => list.map((w) => w.id);
const none = new Map<string, HomeMembership>();

describe("sorting the cards", () => {
  const list = [
    ws("never", "Never"),
    ws("old", "Old", { lastOpened: "2024-01-01T00:00:00Z" }),
    ws("new", "new", { lastOpened: "2025-06-01T00:00:00Z" }),
    ws("star", "Star", { lastOpened: "2020-01-01T00:00:00Z" }),
    ws("def", "Default"),
  ];
  const starred = new Set(["star"]);
  it.each([
    ["lastUsed", [], ["def", "star", "new", "old", "never"]],
    ["name", [], ["def", "star", "never", "new", "old"]], // locale order: "Never" before "new"
    ["nameDesc", [], ["def", "star", "old", "new", "never"]],
    ["custom", ["old", "star"], ["old", "star", "def", "never", "new"]],
  ] as const)("mode %s", (mode, order, expected) => {
    expect(ids(sortWorkspaces(list, { mode, order: [...order], starred, defaultId: "def" }))).toEqual(expected);
  });

  it.each([
    ["name", "name"],
    ["custom", "custom"],
    ["priority", "lastUsed"],
    [null, "lastUsed"],
  ])("stored sort %s reads as %s", (stored, mode) => expect(parseSortMode(stored)).toBe(mode));
});

describe("which cards the grid shows", () => {
  const list = [
    ws("a", "Acme"),
    ws("a1", "Acme sub", { parentId: "a" }),
    ws("b", "Beta", { archivedAt: "2025-01-01" }),
    ws("b1", "Beta sub", { parentId: "b", archivedAt: "2025-01-01" }),
    ws("c1", "Orphan", { parentId: "gone", archivedAt: "2025-01-01" }),
    ws("s1", "Shared sub", { parentId: "elsewhere" }),
    ws("t", "Team", { archivedAt: "2025-01-01" }),
  ];
  const members = new Map<string, HomeMembership>([
    ["t", { workspaceId: "t", role: "member" }],
    ["s1", { workspaceId: "s1", role: "member", parentName: "Their Co" }],
  ]);
  it("active, archived and searched lists", () => {
    expect(ids(cardWorkspaces(list, "active", members, ""))).toEqual(["a"]);
    expect(ids(cardWorkspaces(list, "archived", members, ""))).toEqual(["b", "b1", "c1"]);
    expect(ids(cardWorkspaces(list, "archived", members, "  BETA "))).toEqual(["b", "b1"]);
  });
  it.each([
    ["b1", "Sub-workspace of Beta (also archived)"],
    ["c1", "Sub-workspace · its parent was deleted"],
    ["a1", "Sub-workspace of Acme"],
  ])("archived note of %s", (id, note) => expect(archivedSubNote(list.find((w) => w.id === id)!, list)).toBe(note));
  it("groups sub-workspaces shared without their parent", () => {
    expect(sharedGroups(list, members, "")).toEqual([{ parentId: "elsewhere", title: "Their Co", workspaces: [list[5]] }]);
    expect(sharedGroups(list, none, "")[0]!.title).toBe("Shared with you");
  });
});

describe("grid size", () => {
  it.each([
    // window width, measured grid width, step, columns
    [1000, null, 0, 3],
    [1000, null, 1, 2],
    [1000, 940, -3, 3], // fit 3: at most max(3, min(6, 3) - 1) = 3 columns
    [1920, 1800, -1, 5], // fit 6 allows no more than the base
    [1920, 2100, -1, 6],
    [3840, 3800, 0, 7],
    [500, 460, 3, 1],
  ])("width %i grid %s step %i gives %i columns", (inner, grid, step, columns) => {
    expect(gridSize(inner, grid, step).columns).toBe(columns);
  });
  it("cards are at least 240 high, else width / 1.37", () => {
    expect(gridSize(1000, 940, 0).cardHeight).toBe(240);
    expect(gridSize(1000, 1500, 1).cardHeight).toBe(Math.round(740 / 1.37));
  });
});

describe("refusing a nest by drag", () => {
  const list = [ws("def", "Home"), ws("p", "Parent"), ws("p1", "Child", { parentId: "p" }), ws("x", "X"), ws("y", "Y"), ws("z", "Z")];
  const members = new Map<string, HomeMembership>([
    ["y", { workspaceId: "y", role: "member" }],
    ["z", { workspaceId: "z", role: "admin" }],
  ]);
  it.each([
    ["def", "x", "Your Default Workspace stays top-level."],
    [
      "p",
      "x",
      "Sorry. You can't nest Parent into X because it has its own sub-Workspaces. Either delete them or promote them to top-level Workspaces first.",
    ],
    ["y", "x", "Only this team's owner can file it away - it would move for everyone on the team."],
    ["x", "z", "You can only nest into a Workspace you own - filing it inside someone else's team isn't supported."],
    ["x", "p", null],
  ])("%s onto %s", (child, target, message) => {
    const find = (id: string) => list.find((w) => w.id === id)!;
    expect(nestRefusal(find(child), find(target), list, members, "def")).toBe(message);
  });
});

describe("card texts", () => {
  it.each([
    [0, "Not opened today"],
    [59 * 60, "59m today"],
    [3660, "1h 01m today"],
  ])("today's time of %i seconds", (s, text) => expect(formatTimeToday(s)).toBe(text));
  it("bell tooltip", () => {
    expect(attentionTooltip(1, [], 0)).toBe("1 item needs your attention: 1 due in this Workspace");
    expect(attentionTooltip(0, [{ name: "Sub", count: 2 }], 3)).toBe("5 items need your attention: 2 due in Sub, 3 unread in chat");
  });
  it.each([
    ["admin", "admin"],
    ["overseer", "reporting_only"],
    ["reporting_only", "reporting_only"],
    ["editor", "member"],
  ])("a former %s is invited back as %s", (role, invited) => expect(reinviteRole(role)).toBe(invited));
});

describe("the card's team button", () => {
  const m = (role: string, memberCount: number | null, pendingCount: number | null): HomeMembership => ({ workspaceId: "w", role, memberCount, pendingCount });
  it.each([
    ["the user's own workspace", undefined, "share", "Add team", null],
    ["a shared record with nobody else in it", m("owner", 1, 0), "share", "Add team", null],
    ["counts the service left out", m("owner", null, null), "share", "Add team", null],
    ["an owner with only an invitation out", m("owner", 1, 2), "manage", "Manage team", "2 invited"],
    ["an admin of a team of four", m("admin", 4, 0), "manage", "Manage team", "4"],
    ["a member of a team of two with one invited", m("member", 2, 1), "members", "Team", "2 · 1 invited"],
    ["a reporting-only member", m("reporting_only", 3, 0), "members", "Team", "3"],
  ] as const)("%s", (_, membership, kind, label, counts) => {
    expect(teamButtonOf(membership)).toMatchObject({ kind, label, counts });
  });
});
