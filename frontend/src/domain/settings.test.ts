import { describe, expect, it } from "vitest";
import {
  currencyPromptTexts,
  displayName,
  parseCapacity,
  parseGrace,
  parseResetMinutes,
  savedAgo,
  settingsInitials,
  workspaceGroups,
} from "./settings";
import { parseRateText } from "./rates";

describe("settings input rules", () => {
  it.each([
    ["2a", 2],
    ["abc", 0],
    ["-4", 0],
    ["", 0],
    ["15", 15],
  ])("grace %j → %d", (text, value) => expect(parseGrace(text)).toBe(value));

  it.each([
    ["0", 6],
    ["-2", 1],
    ["", 6],
    ["x", 6],
    ["9h", 9],
  ])("capacity %j → %d", (text, value) => expect(parseCapacity(text)).toBe(value));

  it.each([
    ["3", 180],
    ["2.9", 120],
    ["", 0],
  ])("reset minutes %j → %d s", (text, value) => expect(parseResetMinutes(text)).toBe(value));

  // The default rates are read like every rate field: blank is none, text that is no amount is refused.
  it.each([
    ["", null],
    ["  ", null],
    ["12.50", 12.5],
    ["0", 0],
  ])("rate %j → %s", (text, value) => expect(parseRateText(text)).toEqual({ ok: true, value }));

  it.each(["abc", "Infinity"])("rate %j is refused", (text) => expect(parseRateText(text).ok).toBe(false));

  it.each([
    ["Ada", "Lovelace", "a@b.c", "Ada Lovelace", "AL"],
    ["", "", "zed@b.c", "zed@b.c", "Z"],
    ["", "", "", "Your account", "?"],
    [" ada ", "", "", "ada", "A"],
  ])("name %j %j %j", (first, last, email, name, initials) => {
    expect([displayName(first, last, email), settingsInitials(first, last, email)]).toEqual([name, initials]);
  });

  it.each([
    [59_000, "just now"],
    [60_000, "a minute ago"],
    [119_000, "a minute ago"],
    [300_000, "5 minutes ago"],
  ])("saved %d ms ago → %s", (age, words) => expect(savedAgo(1_000_000, 1_000_000 + age)).toBe(words));
});

describe("currency prompt", () => {
  it.each([
    [
      { from: "GBP", to: "EUR", n: 2, kept: 1 },
      "2 Workspaces have £ (GBP) as their own currency and no issued invoice in it. Switch them to € (EUR)? This relabels the money, it never converts an amount.",
      "1 keeps £ because it has issued invoices in it. Workspaces without a currency of their own follow this Regional setting already.",
      "Switch 2 Workspaces",
    ],
    [
      { from: "USD", to: "CAD", n: 1, kept: 3 },
      "1 Workspace has $ (USD) as its own currency and no issued invoice in it. Switch it to CA$ (CAD)? This relabels the money, it never converts an amount.",
      "3 keep $ because they have issued invoices in it. Workspaces without a currency of their own follow this Regional setting already.",
      "Switch 1 Workspace",
    ],
    [
      { from: "EUR", to: "GBP", n: 4, kept: 0 },
      "4 Workspaces have € (EUR) as their own currency and no issued invoice in it. Switch them to £ (GBP)? This relabels the money, it never converts an amount.",
      "Workspaces without a currency of their own follow this Regional setting already.",
      "Switch 4 Workspaces",
    ],
  ])("%j", (prompt, first, second, button) => {
    expect(currencyPromptTexts(prompt)).toEqual({ first, second, button });
  });
});

describe("workspace groups", () => {
  it("splits own top-level workspaces from teams and drops archived ones", () => {
    const ws = [
      { id: "a", name: "Mine", parentId: null, archivedAt: null },
      { id: "b", name: "Sub", parentId: "a", archivedAt: null },
      { id: "c", name: "Their team", parentId: null, archivedAt: null },
      { id: "d", name: "Solo share", parentId: null, archivedAt: null },
      { id: "e", name: "Old", parentId: null, archivedAt: "2024-01-01" },
      { id: "f", name: "Owned shared", parentId: null, archivedAt: null },
    ];
    const members = [
      { workspaceId: "c", role: "admin", memberCount: 3 },
      { workspaceId: "d", role: "reporting_only", memberCount: 1 },
      { workspaceId: "f", role: "owner", memberCount: 4 },
    ];
    const g = workspaceGroups(ws, members);
    expect(g.own.map((w) => w.id)).toEqual(["a", "f"]);
    expect(g.teams.map((w) => w.id)).toEqual(["c"]);
    expect(g.topLevel.map((w) => w.id)).toEqual(["a", "c", "d", "f"]);
  });
});
