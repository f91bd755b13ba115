import { describe, expect, it } from "vitest";
import { asEarnings, businessSet, businessWorkbookName, compareMonths, sharedBilling, workspaceLabel, workspaceRows, type BusinessWorkspace, type WorkspaceFigures } from "./business";
import type { Summary } from "./timesheet";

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
