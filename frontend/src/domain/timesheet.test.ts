import { describe, expect, it, vi } from "vitest";
import { toUnix } from "./billingPeriods";
import { formatMoney } from "./currency";
import { formatClock } from "./format";
import {
  billedTime,
  buildRateMap,
  healthBadge,
  healthLine,
  rateMissing,
  moneyForSeconds,
  paceText,
  periodNoun,
  projectMix,
  rateKey,
  roundingKind,
  roundToIncrement,
  shareEntries,
  shareOut,
  screenFigures,
  summariseEntries,
  teamContribution,
  valueEntry,
  type RateMap,
  type TimeEntry,
} from "./timesheet";

const at = (y: number, m: number, d: number, h = 10) => toUnix(new Date(y, m - 1, d, h));
let nextId = 1;
const entry = (over: Partial<TimeEntry> = {}): TimeEntry => ({
  id: `e${nextId++}`,
  categoryId: "dev",
  categoryName: "Development",
  chargeable: true,
  startedAtUnix: at(2026, 3, 2),
  durationSeconds: 3600,
  closed: true,
  note: null,
  account: null,
  invoiceId: null,
  projectId: null,
  ...over,
});
const rates = (cells: Record<string, [number, number]>): RateMap =>
  new Map(Object.entries(cells).map(([k, [costMinor, billMinor]]) => [k, { costMinor, billMinor }]));

describe("rounding and money", () => {
  it.each([
    [1, 15, "start", 900],
    [900, 15, "start", 900],
    [901, 15, "start", 1800],
    [899, 15, "end", 0],
    [1799, 15, "end", 900],
    [0, 15, "start", 0],
    [0, 15, "end", 0],
    [61, 1, "start", 120],
    [61, 0, "start", 61],
  ])("%i s at %i min, %s, bills %i s", (seconds, inc, mode, billed) => {
    expect(roundToIncrement(seconds, inc, mode)).toBe(billed);
  });

  it("rounds each entry at six minutes and the total otherwise", () => {
    expect(roundingKind(6)).toBe("perEntry");
    expect(roundingKind(15)).toBe("aggregate");
    expect(billedTime([61, 61], 6, "start")).toBe(720);
    expect(billedTime([61, 61], 15, "start")).toBe(900);
    expect(billedTime([], 15, "start")).toBe(0);
  });

  it.each([
    [10_000, 1800, 5000],
    [1, 1800, 1],
    [1, 1799, 0],
    [9000, 900, 2250],
  ])("%i minor an hour for %i s is %i", (rate, seconds, minor) => {
    expect(moneyForSeconds(rate, seconds)).toBe(minor);
  });

  it("rejects what is not whole minor units or non-negative seconds", () => {
    expect(() => roundToIncrement(-1, 15, "start")).toThrow("workedSeconds must be a non-negative finite number, got -1");
    expect(() => roundToIncrement(Number.NaN, 15, "start")).toThrow(RangeError);
    expect(() => moneyForSeconds(12.5, 60)).toThrow("hourlyRateMinor must be integer minor units, got 12.5");
    expect(() => moneyForSeconds(100, Infinity)).toThrow("seconds must be a non-negative finite number, got Infinity");
  });

  it.each([
    [123_456, "GBP", "£1,234.56"],
    [-5, "USD", "\u2212$0.05"],
    [100, "XYZ", "1.00"],
  ])("shows %i %s as %s", (minor, code, text) => {
    expect(formatMoney(minor, code)).toBe(text);
  });

  it.each([
    [0, "0:00:00"],
    [3661.9, "1:01:01"],
    [-30, "0:00:00"],
    [36_000 * 3 + 5, "30:00:05"],
  ])("shows %f s as %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe("the rate map", () => {
  const answer = (cost: number | null, bill: number | null) => ({ costRate: cost, billRate: bill, currency: null, effectiveFrom: null });

  it("asks every day of a person's category and keeps each day's own cell", async () => {
    const resolve = vi.fn(async (_w: string | null, category: string | null, date: string | null) => {
      if (category === "design") return date! >= "2026-03-10" ? answer(50, 120.5) : answer(40, 100);
      return answer(40, 90);
    });
    const entries = [
      entry({ categoryId: "dev", startedAtUnix: at(2026, 3, 2) }),
      entry({ categoryId: "dev", startedAtUnix: at(2026, 3, 5) }),
      entry({ categoryId: "dev", startedAtUnix: at(2026, 3, 20) }),
      entry({ categoryId: "design", startedAtUnix: at(2026, 3, 2) }),
      entry({ categoryId: "design", startedAtUnix: at(2026, 3, 5) }),
      entry({ categoryId: "design", startedAtUnix: at(2026, 3, 12) }),
    ];
    const map = await buildRateMap("ws", entries, null, resolve);
    expect(map.get(rateKey(null, "dev", "2026-03-05"))).toEqual({ costMinor: 4000, billMinor: 9000 });
    expect(map.get(rateKey(null, "design", "2026-03-05"))).toEqual({ costMinor: 4000, billMinor: 10_000 });
    expect(map.get(rateKey(null, "design", "2026-03-12"))).toEqual({ costMinor: 5000, billMinor: 12_050 });
    const devDays = resolve.mock.calls.filter((c) => c[1] === "dev").map((c) => c[2]);
    expect(devDays.sort()).toEqual(["2026-03-02", "2026-03-05", "2026-03-20"]);
    expect(resolve.mock.calls.filter((c) => c[1] === "design")).toHaveLength(3);
  });

  it("prices a day inside a band that began and ended between the first and last day", async () => {
    // Bands: 100/h from 1970, 150/h from 10 Nov, 100/h again from 20 Nov.
    const resolve = vi.fn(async (_w: string | null, _c: string | null, date: string | null) =>
      answer(null, date! >= "2026-11-10" && date! < "2026-11-20" ? 150 : 100),
    );
    const entries = [5, 15, 25].map((d) => entry({ startedAtUnix: at(2026, 11, d), durationSeconds: 3600 }));
    const map = await buildRateMap("ws", entries, null, resolve);
    // One hour at 100.00 + one at 150.00 + one at 100.00 = 350.00.
    expect(summariseEntries(entries, { incrementMinutes: 1, billingMode: "start" }, map).totalBillableMinor).toBe(35_000);
  });

  it("keeps the currency a band names", async () => {
    const resolve = vi.fn(async () => ({ costRate: null, billRate: 80, currency: " usd ", effectiveFrom: null }));
    const map = await buildRateMap("ws", [entry()], null, resolve);
    expect(map.get(rateKey(null, "dev", "2026-03-02"))).toEqual({ costMinor: 0, billMinor: 8000, currency: "USD" });
  });

  it("asks for the entry's person, else the fallback, and counts a failed call as no rate", async () => {
    const resolve = vi.fn(async (_w: string | null, _c: string | null, _d: string | null, person: string | null) => {
      if (person === "bob") throw "offline";
      return answer(person === "me-acc" ? 30 : 40, null);
    });
    const entries = [entry({ account: null }), entry({ account: "bob" })];
    const member = await buildRateMap("ws", entries, "me-acc", resolve);
    expect(member.get(rateKey(null, "dev", "2026-03-02"))).toEqual({ costMinor: 3000, billMinor: 0 });
    expect(member.get(rateKey("bob", "dev", "2026-03-02"))).toEqual({ costMinor: 0, billMinor: 0 });
    const owner = await buildRateMap("ws", [entry({ account: null })], null, resolve);
    expect(owner.get(rateKey(null, "dev", "2026-03-02"))).toEqual({ costMinor: 4000, billMinor: 0 });
    expect(resolve.mock.calls.map((c) => c[3])).toContain(null);
  });
});

describe("summaries and valuations", () => {
  const settings15 = { incrementMinutes: 15, billingMode: "start" };

  it("rounds each rate pair on its own and bills only chargeable categories", () => {
    const map = rates({
      "|dev|2026-03-02": [4000, 9000],
      "|dev|2026-03-20": [4000, 12_000],
      "|admin|2026-03-02": [3000, 9000],
    });
    const entries = [
      entry({ startedAtUnix: at(2026, 3, 2), durationSeconds: 600 }),
      entry({ startedAtUnix: at(2026, 3, 2), durationSeconds: 600 }),
      entry({ startedAtUnix: at(2026, 3, 20), durationSeconds: 60 }),
      entry({ categoryId: "admin", categoryName: "Admin", chargeable: false, durationSeconds: 3000 }),
    ];
    const s = summariseEntries(entries, settings15, map);
    expect(s.rows.map((r) => r.categoryId)).toEqual(["admin", "dev"]);
    const [admin, dev] = s.rows;
    expect(dev).toMatchObject({ workedSeconds: 1260, billedSeconds: 1800 + 900, costMinor: 1400, billableMinor: 4500 + 3000, plMinor: 6100 });
    expect(admin).toMatchObject({ workedSeconds: 3000, billedSeconds: 3600, costMinor: 2500, billableMinor: 0, plMinor: -2500 });
    expect(s).toMatchObject({ totalWorkedSeconds: 4260, totalCostMinor: 3900, totalBillableMinor: 7500, totalPlMinor: 3600 });
  });

  it("keeps the first appearance order for equal worked time and values entries without a rate at zero", () => {
    const entries = [entry({ categoryId: "b", categoryName: "B" }), entry({ categoryId: "a", categoryName: "A" })];
    const s = summariseEntries(entries, settings15, new Map());
    expect(s.rows.map((r) => r.name)).toEqual(["B", "A"]);
    expect(s.totalBillableMinor).toBe(0);
  });

  it("values one entry rounded only per entry", () => {
    const map = rates({ "|dev|2026-03-02": [6000, 12_000] });
    const e = entry({ durationSeconds: 61 });
    expect(valueEntry(e, map, { incrementMinutes: 6, billingMode: "start" })).toEqual({ costMinor: 102, billableMinor: 1200, plMinor: 1098, costRateMinor: 6000, billRateMinor: 12_000 });
    expect(valueEntry(e, map, settings15).billableMinor).toBe(203);
    expect(valueEntry({ ...e, chargeable: false }, map, settings15).billableMinor).toBe(0);
  });

  it("shares the team's time by person, own and unattributed time as You", () => {
    const map = rates({ "|dev|2026-03-02": [1000, 3000], "me|dev|2026-03-02": [1000, 3000], "ann|dev|2026-03-02": [2000, 9000], "zed|dev|2026-03-02": [0, 1000] });
    const entries = [entry({ account: null }), entry({ account: "me" }), entry({ account: "ann" }), entry({ account: "zed" })];
    const rows = teamContribution(entries, { incrementMinutes: 1, billingMode: "start" }, map, "me", [{ accountId: "ann", name: "", email: "ann@example.com" }]);
    expect(rows).toEqual([
      { account: "ann", name: "ann@example.com", worked: 3600, cost: 2000, billed: 9000 },
      { account: "me", name: "You", worked: 7200, cost: 2000, billed: 6000 },
      { account: "zed", name: "Teammate", worked: 3600, cost: 0, billed: 1000 },
    ]);
  });

  it("groups the project mix with unknown projects apart and no project last", () => {
    const names = new Map([
      ["p1", "Site"],
      ["p2", "Site"],
    ]);
    const rows = projectMix(
      [entry({ projectId: null, durationSeconds: 9000 }), entry({ projectId: "p1" }), entry({ projectId: "p2", durationSeconds: 7200 }), entry({ projectId: "gone", durationSeconds: 60 })],
      (e) => e.durationSeconds,
      names,
    );
    expect(rows.map((r) => [r.label, r.seconds, r.unknown])).toEqual([
      ["Site", 7200, false],
      ["Site (2)", 3600, false],
      ["Unknown project", 60, true],
      ["No project", 9000, false],
    ]);
  });
});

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

describe("sharing a category's figures among its entries", () => {
  it.each([
    // 10 split in three equal parts: 3.33 each, the one unit left to the earliest.
    [10, [1, 1, 1], [4, 3, 3]],
    // 100 by 1:2: 33.33 and 66.67, the larger remainder (0.67) takes the unit.
    [100, [1, 2], [33, 67]],
    [0, [5, 5], [0, 0]],
    // No weight at all: the whole amount stays on the first.
    [7, [0, 0], [7, 0]],
    [5, [], []],
  ])("shares %i by %j as %j", (amount, weights, shares) => {
    expect(shareOut(amount, weights)).toEqual(shares);
  });

  it("gives entries shares that add up to the category row under aggregate rounding", () => {
    const map = rates({ "|dev|2026-03-02": [4000, 10_000] });
    const entries = [entry({ durationSeconds: 1000 }), entry({ durationSeconds: 1000 }), entry({ durationSeconds: 1000 })];
    const shares = [...shareEntries(entries, { incrementMinutes: 15, billingMode: "start" }, map).values()];
    // 3000 s bill as 3600 s: 100.00, split 33.34 / 33.33 / 33.33; cost 40 × 3000 / 3600 = 33.33 → 11.11 each.
    expect(shares.map((v) => v.billableMinor)).toEqual([3334, 3333, 3333]);
    expect(shares.map((v) => v.costMinor)).toEqual([1111, 1111, 1111]);
    expect(shares.map((v) => v.billedSeconds)).toEqual([1200, 1200, 1200]);
  });
});
