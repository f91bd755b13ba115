import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DAY_MS,
  hostOf,
  letterOf,
  siteOf,
  titleOf,
  listCounts,
  listSummary,
  maskedPassword,
  moveMessage,
  moveTargets,
  scopeBadge,
  scoreHint,
  vaultScore,
  visibleRows,
  withoutErrorPrefix,
  type CredRow,
} from "./vaultList";

const NOW = Date.UTC(2026, 11, 17);

afterEach(() => {
  vi.restoreAllMocks();
});

let nextId = 1;
function row(over: Partial<CredRow> = {}): CredRow {
  return {
    id: `e${nextId++}`,
    origin: "https://example.com",
    username: "ann",
    scope: "personal",
    workspaceId: null,
    workspaceName: null,
    workspaceColour: null,
    strength: 4,
    length: 16,
    reused: false,
    updatedAt: NOW - DAY_MS,
    canReveal: true,
    ...over,
  };
}

describe("hosts and letter headings", () => {
  it.each([
    ["https://accounts.example.com", "accounts.example.com"],
    ["https://example.com:8443", "example.com"],
    ["example.org", "example.org"],
    ["http://[::1]:3000", "[::1]"],
    ["not a site", "not a site"],
    ["", ""],
  ])("%j has host %j", (origin, host) => {
    expect(hostOf(origin)).toBe(host);
  });

  it.each([
    ["http://127.0.0.1:3000", "127.0.0.1:3000"],
    ["http://127.0.0.1:80", "127.0.0.1"],
    ["https://example.com:8443", "example.com:8443"],
    ["https://example.com", "example.com"],
    ["http://[::1]:3000", "[::1]:3000"],
    ["example.org", "example.org"],
    ["not a site", "not a site"],
  ])("%j reads as the site %j", (origin, site) => {
    expect(siteOf(origin)).toBe(site);
  });

  it("lists a login under its own name, else its site", () => {
    expect(titleOf(row({ origin: "http://127.0.0.1:3000", name: "müller-admin" }))).toBe("müller-admin");
    expect(titleOf(row({ origin: "http://127.0.0.1:3000", name: "  " }))).toBe("127.0.0.1:3000");
    expect(titleOf(row({ origin: "http://127.0.0.1:4000" }))).toBe("127.0.0.1:4000");
    expect(letterOf(row({ origin: "https://zebra.io", name: "Ängel" }))).toBe("Ä");
  });

  it.each([
    ["https://zebra.io", "Z"],
    ["1password.com", "1"],
    ["", "#"],
  ])("%j is listed under %j", (origin, letter) => {
    expect(letterOf(row({ origin }))).toBe(letter);
  });
});

describe("vault score and health counts", () => {
  it("weighs 2 weak, 1 reused and 1 old of 10 rows to 78", () => {
    const rows = [
      row({ strength: 0 }),
      row({ strength: 1 }),
      row({ reused: true }),
      // 366 days back is over a year; 365 days back exactly is not.
      row({ updatedAt: NOW - 366 * DAY_MS }),
      row({ updatedAt: NOW - 365 * DAY_MS }),
      ...Array.from({ length: 5 }, () => row()),
    ];
    const counts = listCounts(rows, NOW);
    expect([counts.weak, counts.reused, counts.old]).toEqual([2, 1, 1]);
    // 100 - 100 × (2×2 + 1 + 0.5×1) ÷ (2.5 × 10) = 100 - 550/25 = 78
    expect(vaultScore(counts, rows.length)).toBe(78);
    expect(scoreHint(counts, rows.length)).toBe("Fix 2 weak passwords to climb.");
  });

  it("weighs the shown rows against their own number, never below 0", () => {
    // Ten logins, 4 weak and 2 reused: the same 60 on every screen that lists them.
    const ten = [...Array.from({ length: 4 }, () => row({ strength: 1 })), ...Array.from({ length: 2 }, () => row({ reused: true })), ...Array.from({ length: 4 }, () => row())];
    // 100 - 100 × (2×4 + 2) ÷ (2.5 × 10) = 100 - 40 = 60
    expect(vaultScore(listCounts(ten, NOW), ten.length)).toBe(60);
    const shown = [row({ strength: 0, reused: true })];
    // 100 - 100 × (2 + 1) ÷ 2.5 = -20, held at 0
    expect(vaultScore(listCounts(shown, NOW), 1)).toBe(0);
    expect(vaultScore(listCounts([], NOW), 0)).toBe(100);
  });

  it.each([
    ["no rows at all", [], "Save or import a password to begin."],
    ["one weak", [row({ strength: 1 }), row()], "Fix 1 weak password to climb."],
    ["reused, none weak", [row({ reused: true }), row({ reused: true })], "2 reused passwords to vary."],
    ["all fine", [row()], "Every password in good shape."],
  ])("hint with %s", (_case, rows, hint) => {
    expect(scoreHint(listCounts(rows, NOW), rows.length)).toBe(hint);
  });

  it("groups workspace rows by id (by name without one), sorted by name, and counts the personal kinds", () => {
    const rows = [
      row({ scope: "workspace", workspaceId: "w2", workspaceName: "Zulu", workspaceColour: "#f00" }),
      row({ scope: "tree", workspaceId: "w2", workspaceName: "Zulu" }),
      row({ scope: "team", workspaceId: "w1", workspaceName: "alpha" }),
      row({ scope: "workspace", workspaceId: null, workspaceName: "Gone" }),
      // A workspace row whose workspace no longer exists has no name and joins no group.
      row({ scope: "workspace", workspaceId: "w9", workspaceName: null }),
      row({ scope: "personal" }),
      row({ scope: "personal_xteam" }),
      row({ scope: "personal_xteam" }),
    ];
    const counts = listCounts(rows, NOW);
    expect(counts.groups.map((g) => [g.name, g.count, g.colour])).toEqual([
      ["alpha", 1, null],
      ["Gone", 1, null],
      ["Zulu", 2, "#f00"],
    ]);
    expect([counts.personal, counts.xteam]).toEqual([1, 2]);
  });
});

describe("the listed rows", () => {
  const rows = [
    row({ origin: "https://zoo.org", username: "keeper" }),
    row({ origin: "https://bank.com", username: "me@mail.test", strength: 1 }),
    row({ origin: "https://apple.com", username: "x", scope: "workspace", workspaceId: "w1", workspaceName: "Acme Ltd" }),
    row({ origin: "https://old.net", updatedAt: NOW - 400 * DAY_MS, reused: true }),
  ];
  const hosts = (list: CredRow[]) => list.map((r) => hostOf(r.origin));

  it.each([
    ["all, sorted by host", { kind: "all" } as const, "", ["apple.com", "bank.com", "old.net", "zoo.org"]],
    ["weak", { kind: "weak" } as const, "", ["bank.com"]],
    ["reused", { kind: "reused" } as const, "", ["old.net"]],
    ["old", { kind: "old" } as const, "", ["old.net"]],
    ["a workspace group", { kind: "group", key: "id:w1", name: "Acme Ltd" } as const, "", ["apple.com"]],
    ["search on username, trimmed and any case", { kind: "all" } as const, "  MAIL.test ", ["bank.com"]],
    ["search on workspace name", { kind: "all" } as const, "acme", ["apple.com"]],
    ["search on origin", { kind: "all" } as const, "zoo", ["zoo.org"]],
    ["search with no match", { kind: "all" } as const, "nothing", []],
  ])("%s", (_case, filter, search, expected) => {
    expect(hosts(visibleRows(rows, filter, search, NOW))).toEqual(expected);
  });

  it.each([
    ["the locale's comparison", false],
    // WebKitGTK's engine was seen comparing by code point: every capital before every small letter.
    ["a comparison by code point", true],
  ])("sorts by title without regard to case or accents, with %s", (_case, byCodePoint) => {
    if (byCodePoint)
      vi.spyOn(String.prototype, "localeCompare").mockImplementation(function (this: string, other: string) {
        return this < other ? -1 : this > other ? 1 : 0;
      });
    const titled = ["Staging", "chat.example", "Bank", "müller-admin", "Cloud drive", "Ängel", "127.0.0.1:5000", "Zoo"].map((name) => row({ name }));
    expect(visibleRows(titled, { kind: "all" }, "", NOW).map(titleOf)).toEqual([
      "127.0.0.1:5000",
      "Ängel",
      "Bank",
      "chat.example",
      "Cloud drive",
      "müller-admin",
      "Staging",
      "Zoo",
    ]);
  });

  describe("search without accents or case, in any script", () => {
    const people = [
      row({ origin: "http://127.0.0.1:3000", name: "müller-admin", username: "root" }),
      row({ origin: "http://127.0.0.1:4000", username: "FRANÇOISE" }),
      row({ origin: "https://strasse.example", username: "Weiß" }),
      row({ origin: "https://bank.example", username: "Łukasz Øster" }),
      row({ origin: "https://mail.example", username: "Ελένη Σοφός" }),
      row({ origin: "https://shop.example", username: "Дмитрий Ёлкин" }),
      row({ origin: "https://tokyo.example", username: "ＹＡＭＡＤＡ がっこう" }),
      row({ origin: "https://delhi.example", username: "किताब" }),
      row({ origin: "https://cairo.example", username: "مُحَمَّد" }),
    ];
    const found = (search: string) => visibleRows(people, { kind: "all" }, search, NOW).map((r) => r.username);
    it.each([
      ["muller", ["root"]],
      ["MÜLLER", ["root"]],
      // The same letters typed decomposed (u and a combining diaeresis).
      ["mu\u0308ller", ["root"]],
      ["françoise", ["FRANÇOISE"]],
      ["francoise", ["FRANÇOISE"]],
      ["weiss", ["Weiß"]],
      ["WEISS", ["Weiß"]],
      ["lukasz oster", ["Łukasz Øster"]],
      ["ελενη", ["Ελένη Σοφός"]],
      ["σοφοσ", ["Ελένη Σοφός"]],
      ["елкин", ["Дмитрий Ёлкин"]],
      ["yamada", ["ＹＡＭＡＤＡ がっこう"]],
      ["がっこう", ["ＹＡＭＡＤＡ がっこう"]],
      // Marks that are vowels or voicing stay: another word does not match.
      ["かっこう", []],
      ["किताब", ["किताब"]],
      ["कताब", []],
      ["محمد", ["مُحَمَّد"]],
      ["127.0.0.1:4000", ["FRANÇOISE"]],
    ])("%j finds %j", (search, users) => {
      expect(found(search)).toEqual(users);
    });
  });

  it.each([
    [{ kind: "all" } as const, 3, 2, "3 items across 2 workspaces"],
    [{ kind: "all" } as const, 1, 1, "1 item across 1 workspace"],
    [{ kind: "all" } as const, 10, 0, "10 items"],
    [{ kind: "weak" } as const, 2, 0, "2 items · Weak"],
    [{ kind: "personal" } as const, 1, 0, "1 item · All Workspaces"],
    [{ kind: "group", key: "id:w", name: "<b>Acme</b>" } as const, 0, 0, "0 items · <b>Acme</b>"],
  ])("summary for %j", (filter, n, k, text) => {
    expect(listSummary(n, filter, k)).toBe(text);
  });

  it.each([
    [row({ scope: "personal" }), "All workspaces"],
    [row({ scope: "personal_xteam" }), "All except teams"],
    [row({ scope: "team", workspaceName: "Acme" }), "Shared with the team"],
    [row({ scope: "workspace", workspaceName: "Acme" }), "Acme"],
    [row({ scope: "tree", workspaceName: "Acme" }), "Acme + subs"],
    [row({ scope: "tree", workspaceName: null }), "Workspace + subs"],
  ])("badge of %#", (r, badge) => {
    expect(scopeBadge(r)).toBe(badge);
  });

  it.each([
    [0, 8],
    [5, 5],
    [16, 16],
    [40, 16],
  ])("a %d-character password is masked with %d dots", (length, dots) => {
    expect(maskedPassword(length)).toBe("•".repeat(dots));
  });
});

describe("moving", () => {
  const workspaces = [
    { id: "b", name: "Beta", parentId: null },
    { id: "a", name: "Alpha", parentId: null },
    { id: "a2", name: "Alpha kid", parentId: "a" },
    { id: "a1", name: "Aardvark kid", parentId: "a" },
  ];
  const labels = (viewId: string) => moveTargets(viewId, workspaces).map((t) => `${t.label}|${t.scope}|${t.workspaceId}`);

  it("offers this workspace (and its tree when top-level), the personal scopes, then the others in tree order", () => {
    expect(labels("a")).toEqual([
      "This workspace only|workspace|a",
      "This workspace + subs|tree|a",
      "All except teams|personal_xteam|null",
      "All Workspaces|personal|null",
      "  Aardvark kid|workspace|a1",
      "  Alpha kid|workspace|a2",
      "Beta|workspace|b",
    ]);
    expect(labels("a2").slice(0, 2)).toEqual(["This workspace only|workspace|a2", "All except teams|personal_xteam|null"]);
    expect(labels("")).toEqual([
      "All except teams|personal_xteam|null",
      "All Workspaces|personal|null",
      "Alpha|workspace|a",
      "  Aardvark kid|workspace|a1",
      "  Alpha kid|workspace|a2",
      "Beta|workspace|b",
    ]);
  });

  it.each([
    [1, 0, "1 moved."],
    [0, 2, "0 moved - 2 skipped (already there, or shared with a team: use Keep private first)."],
  ])("%d moved, %d skipped", (moved, skipped, text) => {
    expect(moveMessage(moved, skipped)).toBe(text);
  });

  it("strips only a leading Error: from a failure", () => {
    expect(withoutErrorPrefix("Error: vault is locked")).toBe("vault is locked");
    expect(withoutErrorPrefix("Use Share with the team for that.")).toBe("Use Share with the team for that.");
    expect(withoutErrorPrefix("Bad Error: x")).toBe("Bad Error: x");
  });
});
