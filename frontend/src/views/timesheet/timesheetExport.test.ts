import { describe, expect, it } from "vitest";
import { toUnix } from "../../domain/billingPeriods";
import { rateKey, summariseEntries, teamContribution, type RateMap, type TimeEntry } from "../../domain/timesheet";
import { timesheetSheets } from "../../domain/timesheetWorkbook";
import type { CellValue } from "../../domain/xlsx";
import { exportLines, timesheetWorkbookRequest } from "./timesheetExport";

const at = (day: number, hour: number) => toUnix(new Date(2026, 10, day, hour));
const entry = (id: string, over: Partial<TimeEntry> = {}): TimeEntry => ({
  id,
  categoryId: "design",
  categoryName: "Design",
  chargeable: true,
  startedAtUnix: at(3, 9),
  durationSeconds: 1000,
  closed: true,
  note: null,
  account: null,
  invoiceId: null,
  projectId: null,
  ...over,
});
const settings = { retainerMinor: null, incrementMinutes: 15, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null };
const rates: RateMap = new Map([[rateKey(null, "design", "2026-11-03"), { costMinor: 4000, billMinor: 10_000 }]]);

describe("the timesheet workbook's figures", () => {
  it("shows one category's billable value alike on every sheet and on the screen", () => {
    // Three entries of 1000 s on one day: 3000 s worked, billed as 3600 s (15-minute increments,
    // rounded up once for the category). Billable 100.00 × 1 h = 100.00; cost 40.00 × 3000 / 3600
    // = 33.33. Valued entry by entry they would bill 3 × 27.78 = 83.34.
    const entries = [entry("a"), entry("b", { startedAtUnix: at(3, 11) }), entry("c", { startedAtUnix: at(3, 14) })];
    const summary = summariseEntries(entries, settings, rates);
    expect(summary.totalBillableMinor).toBe(10_000);
    const lines = exportLines({ entries, rates, settings, projectNames: new Map(), ownAccount: null, roster: [], workspace: "" });
    const req = timesheetWorkbookRequest({
      workspaceName: "Acme",
      generatedBy: "me@example.com",
      period: { key: "2026-11", label: "November 2026", startUnix: toUnix(new Date(2026, 10, 1)), endUnix: toUnix(new Date(2026, 11, 1)) },
      summary,
      lines,
      settings,
    });
    const plain = (rows: CellValue[][]) => rows.map((r) => r.map((c) => (c !== null && typeof c === "object" ? ("date" in c ? c.date : c.money) : c)));
    const sheets = new Map(timesheetSheets(req).map((s) => [s.name, plain(s.rows)]));
    // Summary: one row for the day; 3000 s = 0.83 h; rate 100 (100.00 over 1 billed hour).
    expect(sheets.get("Summary")![1]!.slice(0, 10)).toEqual(["You", 40, 100, "Design", "2026-11-03", 0.83, "Y", 33.33, 100, 66.67]);
    expect(sheets.get("People")!.at(-1)).toEqual(["Total", 0.83, 33.33, 100, 66.67]);
    expect(sheets.get("Categories")![1]).toEqual(["Design", 0.83, 1, 33.33, 100, 66.67]);
    expect(sheets.get("KPIs")![5]).toEqual(["Billable (GBP)", 100]);
    expect(sheets.get("KPIs")![6]).toEqual(["Cost (GBP)", 33.33]);
  });

  // Two people in one rate group, valued apart, bill more than together: rounding each person's
  // time up to the increment (or each person's money to the cent) adds a unit per person. The
  // screen's Team contribution and the workbook's People sheet share the one Billable instead.
  it.each([
    {
      // 15-minute increments, rounded up. You 20 + 15 min, Ann 10 min: 45 min worked bill as 45 min,
      // 50.00 × 0.75 h = 37.50; cost 20.00 × 0.75 h = 15.00. Shared by billed time 35:10,
      // 37.50 → 29.166… + 8.333… = 29.17 + 8.33; cost 11.666… + 3.333… = 11.67 + 3.33. Valued
      // apart, You would bill 45 min (37.50) and Ann 15 min (12.50): 50.00 for a 37.50 period.
      name: "rounded to the increment",
      increment: 15,
      rate: { costMinor: 2000, billMinor: 5000 },
      mine: [1200, 900],
      anns: [600],
      billable: 3750,
      split: { me: [2917, 1167], ann: [833, 333] },
    },
    {
      // Billed as worked: 20 s + 20 s at 100.00/h is 111.11… → 1.11; shared 0.555… each, the unit
      // left goes to the first: 0.56 + 0.55. Valued apart each would round to 0.56: 1.12.
      name: "billed as worked",
      increment: 0,
      rate: { costMinor: 0, billMinor: 10_000 },
      mine: [20],
      anns: [20],
      billable: 111,
      split: { me: [56, 0], ann: [55, 0] },
    },
  ])("splits one Billable between people, $name, alike on the screen and in the workbook", ({ increment, rate, mine, anns, billable, split }) => {
    const day = "2026-11-03";
    const map: RateMap = new Map([
      [rateKey(null, "design", day), rate],
      [rateKey("ann", "design", day), rate],
    ]);
    const s = { ...settings, incrementMinutes: increment };
    const entries = [
      ...mine.map((d, i) => entry(`m${i}`, { durationSeconds: d, startedAtUnix: at(3, 9 + i) })),
      ...anns.map((d, i) => entry(`a${i}`, { durationSeconds: d, account: "ann", startedAtUnix: at(3, 14 + i) })),
    ];
    const summary = summariseEntries(entries, s, map);
    expect(summary.totalBillableMinor).toBe(billable);

    const team = teamContribution(entries, s, map, null, [{ accountId: "ann", name: "Ann" }]);
    expect(team.map((t) => [t.account, t.billed, t.cost])).toEqual([
      ["me", ...split.me],
      ["ann", ...split.ann],
    ]);

    const lines = exportLines({ entries, rates: map, settings: s, projectNames: new Map(), ownAccount: null, roster: [{ accountId: "ann", name: "Ann" }], workspace: "" });
    const sum = (person: string) => lines.filter((l) => l.person === person).reduce((t, l) => [t[0]! + l.billableMinor, t[1]! + l.costMinor], [0, 0]);
    expect(sum("You")).toEqual(split.me);
    expect(sum("Ann")).toEqual(split.ann);
  });
});
