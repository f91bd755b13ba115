import { describe, expect, it } from "vitest";
import { healthBadge, healthLine, paceText, periodNoun, rateMissing, screenFigures } from "./timesheetHealth";

describe("health, figures and pace", () => {
  it.each([
    ["burn 100 at 50 elapsed", [40, 0, null, 100, 50, true], "At risk"],
    ["negative margin whatever the burn", [-1, 0, null, 10, 50, true], "At risk"],
    ["over the retainer", [40, 0, null, 101, 100, true], "At risk"],
    ["drift above 12", [40, 0, null, 63, 50, true], "Watch"],
    ["margin below 25 without a target", [24, 0, null, 0, 50, false], "Watch"],
    ["under 90 % of the target rate", [60, 89, 100, 0, 50, false], "Watch"],
    ["at 90 % of the target rate", [10, 90, 100, 0, 50, false], "Healthy"],
    ["no retainer ignores the burn", [30, 0, null, 500, 10, false], "Healthy"],
  ] as const)("%s", (_, [margin, eff, target, burn, elapsed, retainer], label) => {
    expect(healthBadge(margin, eff, target, burn, elapsed, retainer).label).toBe(label);
  });

  it("words the line under the badge", () => {
    expect(healthLine(49.6, "month", 10, 95, 90)).toBe("50% of month elapsed · margin holding above target");
    expect(healthLine(0, "week", 10, 85, 90)).toBe("0% of week elapsed · margin under target");
    expect(healthLine(100, "quarter", 25, 0, null)).toBe("100% of quarter elapsed · margin holding up");
    expect(healthLine(100, "quarter", 24.9, 0, null)).toBe("100% of quarter elapsed · margin under pressure");
    // Before any rate is set and with nothing billed the margin is not judged at all.
    const missing: Array<[number, number | null, boolean]> = [
      [0, null, true],
      [0, 8000, false],
      [12000, null, false],
    ];
    for (const [billable, rate, expected] of missing) expect(rateMissing(billable, rate), `${billable} ${rate}`).toBe(expected);
  });

  it("works out the screen's figures", () => {
    const f = screenFigures({ worked: 7200, cost: 6000, billable: 20_000, profit: 14_000 }, 40_000, 1000, 2000, 1250);
    expect(f).toEqual({ burnPct: 50, marginPct: 70, effRate: 100, elapsedPct: 25, running: true });
    expect(screenFigures({ worked: 0, cost: 0, billable: 0, profit: 0 }, 0, 1000, 2000, 5000)).toEqual({ burnPct: 0, marginPct: 0, effRate: 0, elapsedPct: 100, running: false });
    expect(screenFigures({ worked: 0, cost: 0, billable: 0, profit: 0 }, 0, 1000, 2000, 500).elapsedPct).toBe(0);
  });

  it.each([
    ["weekly-mon", "week"],
    ["quarterly", "quarter"],
    ["every-2-weeks-from-2026-01-01", "month"],
    ["day-15", "month"],
  ])("names a %s period a %s", (rule, noun) => {
    expect(periodNoun(rule)).toBe(noun);
  });

  const day = 86_400;
  const base = { retainer: 100_000, startUnix: 0, endUnix: 30 * day, noun: "month", currency: "GBP" };
  it.each([
    ["already over", { billable: 110_000, burnPct: 110, elapsedPct: 50, nowUnix: 15 * day }, "Already 10% / £100.00 over the retainer with 15 days left. At this pace, you will be 120% / £1,200.00 over budget by the end of the month."],
    ["one day left", { billable: 110_000, burnPct: 110, elapsedPct: 96.7, nowUnix: 29 * day + 1 }, "Already 10% / £100.00 over the retainer with 1 day left. At this pace, you will be 14% / £137.93 over budget by the end of the month."],
    ["ahead and heading over", { billable: 60_000, burnPct: 60, elapsedPct: 50, nowUnix: 15 * day }, "Spending about 10 points ahead of the calendar. At this pace, you will be 20% / £200.00 over budget by the end of the month."],
    ["ahead but lasting", { billable: 40_000, burnPct: 40, elapsedPct: 33.3, nowUnix: 20 * day }, "Spending about 7 points ahead of the calendar, but the retainer should still last the month."],
    ["under", { billable: 20_000, burnPct: 20, elapsedPct: 50, nowUnix: 15 * day }, "Running about 30 points under the calendar - comfortable headroom for the rest of the month."],
    ["in line", { billable: 50_000, burnPct: 50, elapsedPct: 48, nowUnix: 14.4 * day }, "Tracking in line with the calendar."],
  ])("%s", (_, over, text) => {
    expect(paceText({ ...base, ...over })).toBe(text);
  });

  it.each([
    ["not started", { nowUnix: -1 }],
    ["ended", { nowUnix: 30 * day }],
    ["no retainer", { retainer: 0, nowUnix: day }],
    ["nothing billed", { billable: 0, nowUnix: day }],
  ])("says nothing when %s", (_, over) => {
    expect(paceText({ ...base, billable: 10_000, burnPct: 10, elapsedPct: 50, ...over })).toBeNull();
  });
});
