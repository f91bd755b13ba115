import { describe, expect, it } from "vitest";
import {
  asEarnings,
  businessSet,
  businessWorkbookName,
  compareMonths,
  sharedBilling,
  teamPeople,
  workspaceLabel,
  workspaceRows,
  type BusinessWorkspace,
  type PeopleSource,
  type WorkspaceFigures,
} from "./business";
import { toUnix } from "./billingPeriods";
import type { RateMap, Summary, TimeEntry } from "./timesheet";

const ws = (id: string, parentId: string | null = null, archived = false): BusinessWorkspace => ({ id, name: id.toUpperCase(), parentId, archived });
const summary = (worked: number, cost: number, billable: number): Summary => ({ rows: [], totalWorkedSeconds: worked, totalCostMinor: cost, totalBillableMinor: billable, totalPlMinor: billable - cost });
const fig = (s: Summary, retainerMinor = 0): WorkspaceFigures => ({ summary: s, retainerMinor, currency: "GBP" });

describe("business overview arithmetic", () => {
  it("counts unarchived workspaces and every sub-workspace, a sub of an archived parent standing alone", () => {
    const all = [ws("a"), ws("a1", "a"), ws("old", null, true), ws("orphan", "old", true), ws("b")];
    const set = businessSet(all);
    expect(set.map((w) => w.id)).toEqual(["a", "a1", "orphan", "b"]);
    expect(businessSet(all, new Set(["a1", "b"])).map((w) => w.id)).toEqual(["a1", "b"]);
    expect(workspaceLabel(ws("a1", "a"), set)).toBe("A · A1");
    expect(workspaceLabel(ws("orphan", "old"), set)).toBe("ORPHAN");

    const rows = workspaceRows(
      set,
      new Map([
        ["a", fig(summary(3600, 4000, 10000))],
        ["a1", fig(summary(1800, 1000, 2000))],
        ["orphan", fig(summary(600, 0, 50000))],
        ["b", fig(summary(0, 0, 0), 90000)],
      ]),
    );
    expect(rows.map((r) => [r.id, r.subs, r.worked, r.cost, r.billable, r.profit, r.retainerMinor])).toEqual([
      ["orphan", 0, 600, 0, 50000, 50000, 0],
      ["a", 1, 5400, 5000, 12000, 7000, 0],
      // A retainer keeps a row with no time in the month.
      ["b", 0, 0, 0, 0, 0, 90000],
    ]);
  });

  it("drops a row with neither time nor retainer, and turns a member's summary into earnings", () => {
    expect(workspaceRows([ws("idle")], new Map([["idle", fig(summary(0, 0, 0))]]))).toEqual([]);
    const earned = asEarnings(summary(3600, 4000, 9000));
    expect([earned.totalCostMinor, earned.totalBillableMinor, earned.totalPlMinor]).toEqual([0, 4000, 4000]);
  });

  it.each([
    [120, 100, "up", { arrow: "▲", text: "20%", good: true }],
    [80, 100, "down", { arrow: "▼", text: "20%", good: true }],
    [120, 100, "down", { arrow: "▲", text: "20%", good: false }],
    [-50, -100, "up", { arrow: "▲", text: "50%", good: true }],
    [100, 100, "up", { arrow: "▬", text: "0%", good: true }],
    [42.4, 45, "points", { arrow: "▼", text: "3pt", good: false }],
  ] as const)("%d against %d (%s)", (current, previous, kind, change) => {
    expect(compareMonths(current, previous, kind)).toEqual(change);
  });

  it("has no comparison with a previous value of 0", () => expect(compareMonths(5, 0, "up")).toBeNull());

  it("puts billing sentences in the business workbook only when every workspace rounds alike", () => {
    expect(sharedBilling([{ incrementMinutes: 6, billingMode: "start" }, { incrementMinutes: 15, billingMode: "start" }])).toBeNull();
    expect(sharedBilling([{ incrementMinutes: 6, billingMode: "end" }, { incrementMinutes: 6, billingMode: "end" }])).toEqual({ incrementMinutes: 6, mode: "end" });
    expect(businessWorkbookName("March 2026")).toBe("Business_March_2026.xlsx");
  });
});

// Every entry falls on 2 March; rates are keyed by account and category for that day, in minor units an hour.
const DAY = toUnix(new Date(2026, 2, 2, 10));
const te = (account: string | null, seconds: number, categoryName = "Development", chargeable = true): TimeEntry => ({
  id: `${account}-${seconds}-${categoryName}`,
  categoryId: categoryName.toLowerCase(),
  categoryName,
  chargeable,
  startedAtUnix: DAY,
  durationSeconds: seconds,
  closed: true,
  note: null,
  account,
  invoiceId: null,
  projectId: null,
});
const rateMap = (cells: Record<string, [number, number]>): RateMap =>
  new Map(Object.entries(cells).map(([k, [costMinor, billMinor]]) => [`${k}|2026-03-02`, { costMinor, billMinor }]));
const RATES = rateMap({ "|development": [1000, 3000], "me|development": [1000, 3000], "ann|development": [2000, 6000], "bob|development": [1500, 5000], "ann|": [2000, 0], "me|": [1000, 0] });
const source = (label: string, entries: TimeEntry[], over: Partial<PeopleSource> = {}): PeopleSource => ({
  label,
  member: false,
  entries,
  settings: { incrementMinutes: 1, billingMode: "start" },
  rates: RATES,
  roster: [],
  ...over,
});

describe("team hours across the business", () => {
  type Shape = Array<[string, string, number, number, number, Array<[string, number, number, number, string[]]>]>;
  const shape = (sources: PeopleSource[]): Shape =>
    teamPeople(sources, "me").rows.map((p) => [
      p.account,
      p.name,
      p.worked,
      p.cost,
      p.billed,
      p.workspaces.map((w) => [w.label, w.worked, w.cost, w.billed, w.categories.map((c) => `${c.name} ${c.worked} ${c.cost} ${c.billed}`)]),
    ]);

  it.each<[string, PeopleSource[], Shape]>([
    [
      "the user first even with the least time, the others by worked time",
      [source("Acme", [te("bob", 1800), te(null, 600), te("ann", 3600), te("me", 600)])],
      [
        ["me", "You", 1200, 333, 1000, [["Acme", 1200, 333, 1000, ["Development 1200 333 1000"]]]],
        ["ann", "Teammate", 3600, 2000, 6000, [["Acme", 3600, 2000, 6000, ["Development 3600 2000 6000"]]]],
        ["bob", "Teammate", 1800, 750, 2500, [["Acme", 1800, 750, 2500, ["Development 1800 750 2500"]]]],
      ],
    ],
    [
      "a member workspace bills the user's cost and costs nothing",
      [source("Client team", [te("me", 3600)], { member: true })],
      [["me", "You", 3600, 0, 1000, [["Client team", 3600, 0, 1000, ["Development 3600 0 1000"]]]]],
    ],
    [
      "a roster name found in one team replaces Teammate from another",
      [source("Acme", [te("ann", 3600)]), source("Beta", [te("ann", 1800)], { roster: [{ accountId: "ann", name: "Ann Lee" }] })],
      [["ann", "Ann Lee", 5400, 3000, 9000, [["Acme", 3600, 2000, 6000, ["Development 3600 2000 6000"]], ["Beta", 1800, 1000, 3000, ["Development 1800 1000 3000"]]]]],
    ],
    [
      "a sub-workspace merges into its parent's line, category by category, an empty name as Uncategorised",
      [source("Acme", [te("ann", 3600)]), source("Acme", [te("ann", 1800), te("ann", 900, "", false)])],
      [["ann", "Teammate", 6300, 3500, 9000, [["Acme", 6300, 3500, 9000, ["Development 5400 3000 9000", "Uncategorised 900 500 0"]]]]],
    ],
  ])("%s", (_name, sources, expected) => expect(shape(sources)).toEqual(expected));

  it("marks member splits as earnings and counts only non-chargeable time the user pays for", () => {
    const people = teamPeople([source("Own", [te("me", 600, "", false), te("ann", 300, "", false)]), source("Theirs", [te("me", 1200, "", false)], { member: true })], "me");
    expect(people.nonChargeableSeconds).toBe(900);
    expect(people.rows[0]!.workspaces.map((w) => [w.label, w.earnings])).toEqual([
      ["Theirs", true],
      ["Own", false],
    ]);
  });
});
