import { describe, expect, it, vi } from "vitest";
import { at, entry, rates } from "../test/timeEntryFixture";
import { buildRateMap, rateKey, shareEntries, shareOut, summariseEntries, teamContribution, valueEntry } from "./timesheet";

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
