import { describe, expect, it } from "vitest";
import type { Expense } from "../ipc/expenses";
import { dayFieldToUnix, expenseTotals, minorToField, shortDay, unixToDayField } from "./expenses";
import { parseMoney } from "./money";

const unix = (y: number, m: number, d: number) => new Date(y, m, d).getTime() / 1000;

describe("expense amounts", () => {
  // Reading typed amounts is the money parser's (money.test.ts); the dialog shows the same text back.
  it.each([
    [0, "0.00"],
    [5, "0.05"],
    [123456, "1234.56"],
    [-150, "-1.50"],
  ])("%i minor units read %j in an amount field and back", (minor, text) => {
    expect(minorToField(minor)).toBe(text);
    expect(parseMoney(text)).toEqual({ ok: true, minor });
  });

  it("turns a day field into local midnight and refuses days that do not exist", () => {
    expect(dayFieldToUnix("2026-02-28")).toBe(unix(2026, 1, 28));
    expect(unixToDayField(unix(2026, 1, 28) + 13 * 3600)).toBe("2026-02-28");
    expect(dayFieldToUnix("2026-02-30")).toBeNull();
    expect(dayFieldToUnix("")).toBeNull();
    expect(shortDay(unix(2026, 0, 5) + 60)).toBe("5 Jan");
  });
});

describe("expense totals", () => {
  const row = (over: Partial<Expense>): Expense => ({
    id: "x",
    workspaceId: "w",
    projectId: null,
    categoryId: null,
    dateUnix: 0,
    description: "",
    amountMinor: 0,
    billable: false,
    billAmountMinor: null,
    currency: "GBP",
    invoiceId: null,
    ...over,
  });

  it("re-bills billable rows at their bill amount or else their cost, and never adds currencies together", () => {
    const rows = [
      row({ amountMinor: 1000, billable: true, billAmountMinor: 1500 }),
      row({ amountMinor: 250, billable: true }),
      row({ amountMinor: 999, billable: false, billAmountMinor: 5000 }),
      row({ amountMinor: 700, billable: true, currency: "USD" }),
    ];
    expect(expenseTotals(rows, "GBP")).toEqual([
      { currency: "GBP", costMinor: 2249, rebillMinor: 1750 },
      { currency: "USD", costMinor: 700, rebillMinor: 700 },
    ]);
    expect(expenseTotals([], "EUR")).toEqual([{ currency: "EUR", costMinor: 0, rebillMinor: 0 }]);
  });
});
