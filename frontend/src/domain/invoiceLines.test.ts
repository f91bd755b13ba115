import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { detailRecord, invoiceRecord } from "../test/invoiceFixtures";
import { toUnix } from "./billingPeriods";
import { combineTimeLines, CurrencyMismatch, quantityFor, draftLinesForPeriod, linesBySection, memberLinesAtCost, timeLinesAtBillRates } from "./invoiceLines";

const START = toUnix(new Date(2026, 2, 1));
const END = toUnix(new Date(2026, 3, 1));
const at = (d: number) => toUnix(new Date(2026, 2, d, 10));

const entry = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  categoryId: "dev",
  categoryName: "Development",
  chargeable: true,
  startedAtUnix: at(2),
  durationSeconds: 5400,
  closed: true,
  note: null,
  account: null,
  invoiceId: null,
  projectId: null,
  ...over,
});
const expense = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  workspaceId: "acme",
  projectId: null,
  categoryId: null,
  dateUnix: at(3),
  description: "Train",
  amountMinor: 1500,
  billable: true,
  billAmountMinor: null,
  currency: "GBP",
  invoiceId: null,
  ...over,
});
const settings = (retainerMinor: number | null = null) => ({
  retainerMinor,
  incrementMinutes: 1,
  billingMode: "start",
  currency: "GBP",
  periodStart: "first-of-month",
  retainerBurnPct: null,
});

interface World {
  entries: Record<string, unknown[]>;
  expenses?: Record<string, unknown[]>;
  retainer?: number | null;
  invoices?: Array<Record<string, unknown>>;
  details?: Record<string, unknown>;
}

function world(w: World) {
  return installFakeShell({
    list_workspaces: () => [
      { id: "acme", name: "Acme", parentId: null },
      { id: "labs", name: "Acme Labs", parentId: "acme" },
      { id: "other", name: "Other", parentId: null },
    ],
    get_billing_settings: ({ workspaceId }) => settings(workspaceId === "acme" ? (w.retainer ?? null) : null),
    list_time_entries: ({ workspaceId }) => w.entries[String(workspaceId)] ?? [],
    list_expenses: ({ workspaceId }) => w.expenses?.[String(workspaceId)] ?? [],
    list_invoices: () => w.invoices ?? [],
    get_invoice: ({ id }) => {
      const d = w.details?.[String(id)];
      if (!d) throw "Query returned no rows";
      return d;
    },
    resolve_rate: ({ categoryId, personId }) => {
      if (categoryId === "nobill") return { costRate: 30, billRate: null };
      if (personId === "acc-me") return { costRate: 40, billRate: 99 };
      return { costRate: 20, billRate: 60 };
    },
  });
}

afterEach(removeFakeShell);

describe("time lines at bill rates", () => {
  it("prices billed hours, skips stamped, non-chargeable and unrated time, and labels sub-workspaces", async () => {
    world({
      entries: {
        acme: [
          entry("a"),
          entry("stamped", { invoiceId: "inv-old", durationSeconds: 36000 }),
          entry("admin", { categoryId: "admin", categoryName: "Admin", chargeable: false }),
          entry("norate", { categoryId: "nobill", categoryName: "No bill rate" }),
        ],
        labs: [entry("l", { categoryId: "design", categoryName: "Design", durationSeconds: 3600 })],
      },
    });
    const lines = await timeLinesAtBillRates("acme", START, END);
    expect(lines).toEqual([
      { kind: "time", sourceRef: "dev", description: "Development", quantity: 1.5, unitPriceMinor: 6000, amountMinor: 9000, taxable: true, groupLabel: null },
      { kind: "time", sourceRef: "design", description: "Design", quantity: 1, unitPriceMinor: 6000, amountMinor: 6000, taxable: true, groupLabel: "Acme Labs" },
    ]);
  });

  it("lets a failing read fail the whole build", async () => {
    installFakeShell({ list_workspaces: () => [], get_billing_settings: () => settings(), list_time_entries: () => { throw "db locked"; } });
    await expect(timeLinesAtBillRates("acme", START, END)).rejects.toBe("db locked");
  });
});

describe("draft lines for a period", () => {
  const expenses = {
    acme: [
      expense("x1", { billAmountMinor: 0 }),
      expense("x2", { billable: false }),
      expense("x3", { invoiceId: "inv-old" }),
      expense("x4", { description: "" }),
    ],
  };

  it("puts time first, then unbilled billable expenses at their bill amount (0 stays 0)", async () => {
    world({ entries: { acme: [entry("a")] }, expenses });
    const built = await draftLinesForPeriod("acme", START, END);
    expect(built.isRetainer).toBe(false);
    expect(built.lines.map((l) => [l.kind, l.sourceRef, l.description, l.amountMinor])).toEqual([
      ["time", "dev", "Development", 9000],
      ["expense", "x1", "Train", 0],
      ["expense", "x4", "Expense", 1500],
    ]);
    expect(built.timeLines).toHaveLength(1);
  });

  it("gives a retainer workspace its expenses only and keeps the time for import", async () => {
    world({ entries: { acme: [entry("a")] }, expenses, retainer: 50_000 });
    const built = await draftLinesForPeriod("acme", START, END);
    expect(built.isRetainer).toBe(true);
    expect(built.lines.map((l) => l.kind)).toEqual(["expense", "expense"]);
    expect(built.timeLines.map((l) => l.amountMinor)).toEqual([9000]);
  });
});

describe("a member's lines at cost", () => {
  const mine = [
    entry("m1", { account: "acc-me", invoiceId: "stamped-by-owner" }),
    entry("u1", { account: null, durationSeconds: 1800 }),
    entry("b1", { account: "acc-bob", durationSeconds: 36000 }),
  ];

  it("values the member's own and unattributed time at their cost rate and skips billed expenses", async () => {
    world({
      entries: { acme: mine, labs: [entry("l")] },
      expenses: { acme: [expense("x1"), expense("billed")] },
      invoices: [invoiceRecord({ id: "i1" }), invoiceRecord({ id: "gone" })],
      details: { i1: detailRecord({ id: "i1" }, [{ kind: "expense", sourceRef: "billed" }]) },
    });
    const built = await memberLinesAtCost("acme", "acc-me", START, END);
    // 1.5 h + 0.5 h at a cost rate of 40.00: the account's own entry and the signed-out one.
    expect(built.lines).toEqual([
      { kind: "time", sourceRef: "dev", description: "Development", quantity: 2, unitPriceMinor: 4000, amountMinor: 8000, taxable: true, groupLabel: null },
      { kind: "expense", sourceRef: "x1", description: "Train", quantity: null, unitPriceMinor: null, amountMinor: 1500, taxable: true, groupLabel: null },
    ]);
  });

  it("makes no time lines when any invoice of the workspace overlaps the period", async () => {
    world({
      entries: { acme: mine },
      expenses: { acme: [expense("x1")] },
      invoices: [invoiceRecord({ id: "i1", periodStart: END - 86_400, periodEnd: END + 86_400 })],
    });
    const built = await memberLinesAtCost("acme", "acc-me", START, END);
    expect(built.timeLines).toEqual([]);
    expect(built.lines.map((l) => l.sourceRef)).toEqual(["x1"]);
  });

  it("bills worked time at cost, showing the worked hours, when the billed time rounds to nothing", async () => {
    installFakeShell({
      get_billing_settings: () => ({ ...settings(), incrementMinutes: 60, billingMode: "end" }),
      list_invoices: () => [],
      list_time_entries: () => [entry("short", { account: "acc-me", durationSeconds: 1800 })],
      list_expenses: () => [],
      resolve_rate: () => ({ costRate: 40, billRate: 99 }),
    });
    const built = await memberLinesAtCost("acme", "acc-me", START, END);
    // 1800 s worked at 40.00/h = 20.00: shown as 0.5 h × 40.00.
    expect(built.lines[0]).toMatchObject({ quantity: 0.5, unitPriceMinor: 4000, amountMinor: 2000 });
  });
});

describe("what a time line shows", () => {
  function shell(entries: unknown[], rate: (date: string) => number, over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
    return installFakeShell({
      list_workspaces: () => [{ id: "acme", name: "Acme", parentId: null }],
      get_billing_settings: () => settings(),
      list_time_entries: () => entries,
      list_expenses: () => [],
      resolve_rate: ({ date }) => ({ costRate: 10, billRate: rate(String(date)) }),
      ...over,
    });
  }

  it.each([
    // 7440 s (2 h 4 min) at 80.00/h = 165.33; 2.07 × 80.00 would be 165.60, 2.06667 × 80.00 = 165.3336.
    [7440, 80, 16533, 2.06667],
    // 60 s at 79.80/h = 1.33; 0.02 × 79.80 would be 1.60, 0.0167 × 79.80 = 1.33266.
    [60, 79.8, 133, 0.0167],
    // 90 min at 60.00/h = 90.00: two decimals are enough.
    [5400, 60, 9000, 1.5],
  ])("shows %i s at %f/h so that quantity × unit price is the amount %i", async (seconds, rate, amount, quantity) => {
    shell([entry("a", { durationSeconds: seconds })], () => rate);
    const [line] = await timeLinesAtBillRates("acme", START, END);
    expect(line).toMatchObject({ quantity, unitPriceMinor: Math.round(rate * 100), amountMinor: amount });
    expect(Math.round(line!.quantity! * line!.unitPriceMinor!)).toBe(amount);
  });

  it("gives a category billed at two rates one line per rate", async () => {
    // 2 h on 2 Mar at 100.00 and 1.5 h on 20 Mar at 120.00: 200.00 + 180.00, not 3.5 × 108.57.
    shell([entry("a", { durationSeconds: 7200 }), entry("b", { startedAtUnix: at(20), durationSeconds: 5400 })], (d) => (d >= "2026-03-20" ? 120 : 100));
    const lines = await timeLinesAtBillRates("acme", START, END);
    expect(lines.map((l) => [l.sourceRef, l.quantity, l.unitPriceMinor, l.amountMinor])).toEqual([
      ["dev", 2, 10_000, 20_000],
      ["dev", 1.5, 12_000, 18_000],
    ]);
  });

  it("leaves quantity and unit price empty when no short figure multiplies out to the amount", () => {
    // 1 s at 1,000,000.00/h = 277.78 (1e8 / 3600 = 27777.8); six decimals give 0.000278 × 1e8 = 27800.
    expect(quantityFor(1, 100_000_000, 27_778)).toBeNull();
    expect(quantityFor(5400, 6000, 9000)).toBe(1.5);
  });

  it("refuses a rate band in another currency, naming both", async () => {
    shell([entry("a")], () => 60, { resolve_rate: () => ({ costRate: 10, billRate: 60, currency: "USD" }) });
    const built = draftLinesForPeriod("acme", START, END);
    await expect(built).rejects.toBeInstanceOf(CurrencyMismatch);
    await expect(draftLinesForPeriod("acme", START, END)).rejects.toThrow(/"Development" is in USD, but this invoice is in GBP/);
  });

  it("refuses an expense in another currency, naming both", async () => {
    shell([], () => 60, { list_expenses: () => [expense("x1", { currency: "usd", description: "Hotel" })] });
    await expect(draftLinesForPeriod("acme", START, END)).rejects.toThrow(/"Hotel" is in USD, but this invoice is in GBP/);
  });

  it("refuses a member's expense in another currency", async () => {
    shell([], () => 60, { list_invoices: () => [], list_expenses: () => [expense("x1", { currency: "USD" })] });
    await expect(memberLinesAtCost("acme", "acc-me", START, END)).rejects.toBeInstanceOf(CurrencyMismatch);
  });
});

const t = (ref: string, amountMinor: number, groupLabel: string | null, taxable = true) =>
  ({ kind: "time", sourceRef: ref, description: ref, quantity: 1, unitPriceMinor: amountMinor, amountMinor, taxable, groupLabel });
const m = (description: string, groupLabel: string | null = null) =>
  ({ kind: "manual", sourceRef: null, description, quantity: null, unitPriceMinor: null, amountMinor: 100, taxable: true, groupLabel });

describe("regrouping", () => {
  it("folds each section's time lines into one at the place of its first", () => {
    const lines = [m("intro"), t("dev", 100, null, false), t("d1", 10, "Design"), m("mid"), t("qa", 200, null), t("d2", 20, "Design"), t("dev", 1, null)];
    const out = combineTimeLines(lines);
    expect(out.map((l) => [l.description, l.sourceRef, l.amountMinor, l.groupLabel, l.quantity, l.taxable])).toEqual([
      ["intro", null, 100, null, null, true],
      ["Time worked", "dev,qa", 301, null, null, false],
      ["Time worked", "d1,d2", 30, "Design", null, true],
      ["mid", null, 100, null, null, true],
    ]);
    expect(lines[1]!.amountMinor).toBe(100);
  });

  it("puts the unlabelled section first and the others in order of appearance", () => {
    const sections = linesBySection([m("a", "Design"), m("b"), m("c", "Build"), m("d", "Design")]);
    expect(sections.map((s) => [s.group, s.lines.map((l) => l.description)])).toEqual([
      [null, ["b"]],
      ["Design", ["a", "d"]],
      ["Build", ["c"]],
    ]);
  });
});

describe("rebuilding a member's own draft", () => {
  it("does not let the draft block its own time or expenses", async () => {
    world({
      entries: { acme: [entry("m1", { account: "acc-me" })] },
      expenses: { acme: [expense("x1")] },
      invoices: [invoiceRecord({ id: "self", periodStart: START, periodEnd: END })],
      details: { self: detailRecord({ id: "self" }, [{ kind: "expense", sourceRef: "x1" }]) },
    });
    const blocked = await memberLinesAtCost("acme", "acc-me", START, END);
    expect(blocked.lines.map((l) => l.sourceRef)).toEqual([]);
    const rebuilt = await memberLinesAtCost("acme", "acc-me", START, END, "self");
    expect(rebuilt.lines.map((l) => l.sourceRef)).toEqual(["dev", "x1"]);
  });
});
