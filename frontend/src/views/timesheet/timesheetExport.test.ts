import { describe, expect, it } from "vitest";
import { toUnix } from "../../domain/billingPeriods";
import { rateKey, summariseEntries, type RateMap, type TimeEntry } from "../../domain/timesheet";
import { timesheetSheets } from "../../domain/timesheetWorkbook";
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
    const sheets = new Map(timesheetSheets(req).map((s) => [s.name, s.rows]));
    // Summary: one row for the day; 3000 s = 0.83 h; rate 100 (100.00 over 1 billed hour).
    expect(sheets.get("Summary")![1]!.slice(0, 10)).toEqual(["You", 40, 100, "Design", "2026/11/03", 0.83, "Y", 33.33, 100, 66.67]);
    expect(sheets.get("People")!.at(-1)).toEqual(["Total", 0.83, 33.33, 100, 66.67]);
    expect(sheets.get("Categories")![1]).toEqual(["Design", 0.83, 1, 33.33, 100, 66.67]);
    expect(sheets.get("KPIs")![5]).toEqual(["Billable (GBP)", 100]);
    expect(sheets.get("KPIs")![6]).toEqual(["Cost (GBP)", 33.33]);
  });
});
