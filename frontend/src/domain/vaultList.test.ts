import { afterEach, describe, expect, it, vi } from "vitest";
import {
  letterOf,
  siteOf,
  titleOf,
  listSummary,
  maskedPassword,
  moveMessage,
  moveTargets,
  scopeBadge,
  scoreHint,
  vaultScore,
  withoutErrorPrefix,
  type CredRow,
  type ListCounts,
} from "./vaultList";

const NOW = Date.UTC(2026, 11, 17);
const DAY_MS = 86_400_000;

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

describe("sites, titles and letter headings", () => {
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

describe("vault score", () => {
  // The side bar's counts as the back end answers them for the listed rows.
  const counts = (weak: number, reused: number, old: number): ListCounts => ({ weak, reused, old, personal: 0, xteam: 0, groups: [] });

  it("weighs 2 weak, 1 reused and 1 old of 10 rows to 78", () => {
    // 100 - 100 × (2×2 + 1 + 0.5×1) ÷ (2.5 × 10) = 100 - 550/25 = 78
    expect(vaultScore(counts(2, 1, 1), 10)).toBe(78);
    expect(scoreHint(counts(2, 1, 1), 10)).toBe("Fix 2 weak passwords to climb.");
  });

  it("weighs the shown rows against their own number, never below 0", () => {
    // Ten logins, 4 weak and 2 reused: 100 - 100 × (2×4 + 2) ÷ (2.5 × 10) = 100 - 40 = 60, the
    // same on every screen that lists them.
    expect(vaultScore(counts(4, 2, 0), 10)).toBe(60);
    // 100 - 100 × (2 + 1) ÷ 2.5 = -20, held at 0
    expect(vaultScore(counts(1, 1, 0), 1)).toBe(0);
    expect(vaultScore(counts(0, 0, 0), 0)).toBe(100);
  });

  it.each([
    ["no rows at all", counts(0, 0, 0), 0, "Save or import a password to begin."],
    ["one weak", counts(1, 0, 0), 2, "Fix 1 weak password to climb."],
    ["reused, none weak", counts(0, 2, 0), 2, "2 reused passwords to vary."],
    ["all fine", counts(0, 0, 0), 1, "Every password in good shape."],
  ])("hint with %s", (_case, shown, n, hint) => {
    expect(scoreHint(shown, n)).toBe(hint);
  });
});

describe("the listed rows", () => {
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
