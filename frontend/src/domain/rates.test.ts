import { afterEach, describe, expect, it } from "vitest";
import type { Rate } from "../ipc/rates";
import {
  categoryLabel,
  formerPeople,
  groupBands,
  historyLines,
  missingCategoryIds,
  parseRatePair,
  parseRateText,
  parseRetainer,
  periodHelp,
  relabelDone,
  relabelOffer,
  retainerText,
  sheetSymbol,
  startLabel,
} from "./rates";

const band = (over: Partial<Rate>): Rate => ({
  id: "r",
  workspaceId: "w1",
  personId: "local",
  categoryId: null,
  effectiveFrom: "1970-01-01",
  costRate: null,
  billRate: null,
  currency: null,
  ...over,
});

describe("bands", () => {
  it("groups by category with the default under the empty id, newest start first", () => {
    const groups = groupBands([
      band({ id: "a", categoryId: "c1", effectiveFrom: "2024-01-01" }),
      band({ id: "b", effectiveFrom: "1970-01-01" }),
      band({ id: "c", categoryId: "c1", effectiveFrom: "2025-06-01" }),
      band({ id: "d", effectiveFrom: "2024-05-01" }),
    ]);
    expect([...groups.keys()]).toEqual(["c1", ""]);
    expect(groups.get("")!.map((b) => b.id)).toEqual(["d", "b"]);
    expect(groups.get("c1")!.map((b) => b.id)).toEqual(["c", "a"]);
  });

  it("takes the symbol from the default band, then the settings, then GBP; an unknown code stands for itself", () => {
    expect(sheetSymbol(band({ currency: "EUR" }), "USD")).toBe("€");
    expect(sheetSymbol(band({ currency: null }), "USD")).toBe("$");
    expect(sheetSymbol(undefined, null)).toBe("£");
    expect(sheetSymbol(band({ currency: "XYZ" }), null)).toBe("XYZ");
  });

  it.each([
    ["", null],
    ["   ", null],
    ["85.5", 85.5],
    [" 40 ", 40],
    ["0", 0],
    ["85.555", 85.56], // 8555.5 hundredths → 8556
    ["1,200", 1200],
  ])("reads the rate text %j as %j", (text, value) => {
    expect(parseRateText(text)).toEqual({ ok: true, value });
  });

  it.each([
    ["abc", "40", 'Cost / hr: "abc" is not an amount'],
    ["40", "1e2", 'Bill / hr: "1e2" is not an amount'],
  ])("refuses the pair %j / %j naming the field", (cost, bill, said) => {
    expect(parseRatePair(cost, bill)).toMatchObject({ ok: false, error: expect.stringContaining(said) });
  });
});

describe("history", () => {
  const savedTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedTz;
  });

  it.each(["UTC", "Pacific/Kiritimati", "America/Los_Angeles", "Pacific/Pago_Pago"])(
    "ends a band the day before the next newer one starts, in %s",
    (tz) => {
      process.env.TZ = tz;
      const lines = historyLines([band({ id: "new", effectiveFrom: "2024-03-01" }), band({ id: "old", effectiveFrom: "1970-01-01" })]);
      expect(lines.map((l) => [l.band.id, l.current])).toEqual([
        ["new", true],
        ["old", false],
      ]);
      expect(lines[0]!.to).toBe("present");
      expect(lines[0]!.from).toMatch(/\b1\b/);
      expect(lines[0]!.from).toMatch(/Mar/);
      expect(lines[1]!.from).toBe("Start");
      expect(lines[1]!.to).toMatch(/\b29\b/);
      expect(lines[1]!.to).toMatch(/Feb/);
      expect(lines[1]!.to).toMatch(/2024/);
    },
  );

  it("labels the start of time and a dated start", () => {
    expect(startLabel("1970-01-01")).toBe("From the start");
    expect(startLabel("2024-03-01")).toMatch(/^From .*Mar.*2024|^From .*2024.*Mar/);
  });
});

describe("retainer field", () => {
  it.each([
    ["", null],
    ["  ", null],
    ["250", 25000],
    [" 12.345 ", 1235], // 1234.5 → 1235
    ["1,500.00", 150000],
    [".5", 50],
  ])("stores %j as %j minor units", (text, minor) => {
    expect(parseRetainer(text)).toEqual({ ok: true, minor });
  });

  it.each(["12abc", "abc", "1e3", "1,50"])("refuses %j rather than storing another figure", (text) => {
    expect(parseRetainer(text)).toMatchObject({ ok: false, error: expect.stringContaining(`"${text}" is not an amount`) });
  });

  it("shows minor units with two decimals, nothing for none", () => {
    expect(retainerText(150000)).toBe("1500.00");
    expect(retainerText(null)).toBe("");
  });
});

describe("currency relabel wording", () => {
  it.each([
    [2, 1, "2 other Workspaces still bill in £ (GBP). Switch them to € (EUR) as well? A relabel only; 1 other keeps GBP for issued invoices."],
    [1, 0, "1 other Workspace still bills in £ (GBP). Switch it to € (EUR) as well? A relabel only."],
    [1, 3, "1 other Workspace still bills in £ (GBP). Switch it to € (EUR) as well? A relabel only; 3 others keep GBP for issued invoices."],
  ])("offers %i with %i kept", (n, kept, text) => {
    expect(relabelOffer(n, kept, "GBP", "EUR")).toBe(text);
  });

  it("reports the switch", () => {
    expect(relabelDone(2, "EUR")).toBe("Switched 2 Workspaces to € (EUR).");
    expect(relabelDone(1, "USD")).toBe("Switched 1 Workspace to $ (USD).");
  });
});

describe("period help", () => {
  it("names the cycle's length", () => {
    expect(periodHelp(4)).toMatch(/^Periods run for four weeks from this date, then every four weeks\./);
    expect(periodHelp(3)).toMatch(/^Periods run for 3 weeks from this date, then every 3 weeks\./);
    expect(periodHelp(null)).toMatch(/all run from here\. A day a short month lacks means its last day\.$/);
  });
});

describe("rates no longer in use", () => {
  const names = new Map([
    ["gone", { id: "gone", name: "Design", hidden: true }],
    ["alive", { id: "alive", name: "Travel", hidden: false }],
  ]);
  const listed = new Map([["c1", "Dev"]]);

  it.each([
    ["", "Default rate"],
    ["c1", "Dev"],
    ["gone", "Design (hidden)"],
    ["alive", "Travel"],
    ["zzz", "Category no longer exists"],
  ])("labels the category %j as %j", (id, label) => {
    expect(categoryLabel(id, listed, names)).toBe(label);
  });

  it("asks for the sorted ids the category list lacks", () => {
    const bands = [band({ categoryId: "z" }), band({ categoryId: "c1" }), band({ categoryId: "a" }), band({ categoryId: "z" }), band({})];
    expect(missingCategoryIds(bands, new Set(["c1"]))).toEqual(["a", "z"]);
  });

  const all = [
    band({ id: "l", personId: "local" }),
    band({ id: "m1", personId: "member-1" }),
    band({ id: "x2", personId: "zz-former-person", categoryId: "c1" }),
    band({ id: "x1", personId: "zz-former-person" }),
    band({ id: "y", personId: "aa-other-person" }),
  ];
  const label = (id: string) => categoryLabel(id, listed, names);

  it("lists people who are not active members, in id order, with the default cell first", () => {
    const roster = { activeMembers: [{ accountId: "member-1" }], inactive: [{ email: "x@example.com", kind: "left" }] };
    const people = formerPeople(all, roster, label);
    expect(people.map((p) => [p.personId, p.label, p.bands.length])).toEqual([
      ["aa-other-person", "Not on the roster (aa-other)", 1],
      ["zz-former-person", "Not on the roster (zz-forme)", 2],
    ]);
    expect(people[1]!.cells.map((c) => c.categoryId)).toEqual(["", "c1"]);
  });

  it("lists every other person when the roster is unknown, and names a former member the roster identifies", () => {
    expect(formerPeople(all, null, label).map((p) => p.personId)).toEqual(["aa-other-person", "member-1", "zz-former-person"]);
    const roster = {
      activeMembers: [],
      inactive: [
        { email: "zed@example.com", kind: "removed", accountId: "zz-former-person" },
        { email: "amy@example.com", kind: "expired", accountId: "aa-other-person" },
      ],
    };
    expect(formerPeople(all, roster, label).map((p) => p.label)).toEqual([
      "amy@example.com (left)",
      "Not on the roster (member-1)",
      "zed@example.com (removed)",
    ]);
  });
});
