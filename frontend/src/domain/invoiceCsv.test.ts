import { describe, expect, it } from "vitest";
import { invoiceRecord, lineRecord } from "../test/invoiceFixtures";
import type { Invoice, InvoiceLine } from "../ipc/invoices";
import { toUnix } from "./billingPeriods";
import { csvAmount, invoiceCsv, invoicesForExport, issueYears, toRaise } from "./invoiceCsv";

const inv = (over: Record<string, unknown>) => invoiceRecord(over) as Invoice;
const line = (over: Record<string, unknown>) => lineRecord(over) as InvoiceLine;
const noonOf = (y: number, m: number, d: number) => toUnix(new Date(y, m - 1, d, 12));

describe("invoice CSV", () => {
  it("writes the header and a row whose amounts split services from expenses", () => {
    const text = invoiceCsv([
      {
        invoice: inv({ number: "INV-0001", status: "finalised", issueDate: Date.UTC(2026, 2, 31, 12) / 1000, periodStart: toUnix(new Date(2026, 2, 1)), periodEnd: toUnix(new Date(2026, 3, 1)), subtotalMinor: 120000, taxAmountMinor: 24000, totalMinor: 144000 }),
        lines: [line({ kind: "time", amountMinor: 100000 }), line({ kind: "expense", amountMinor: 15000 }), line({ kind: "expense", amountMinor: 5000 })],
        workspaceName: "Acme",
      },
    ]);
    expect(text).toBe(
      "Invoice Number,Date Issued,Client,Period Start,Period End,Services,Expenses,Tax,Total,Currency\r\n" +
        "INV-0001,2026-03-31,Acme,2026-03-01,2026-03-31,1000.00,200.00,240.00,1440.00,GBP",
    );
  });

  it("writes a period's last day, not the midnight after it, as its end", () => {
    // December 2026 is stored as [1 Dec 00:00, 1 Jan 2027 00:00) local time.
    const text = invoiceCsv([{ invoice: inv({ status: "finalised", periodStart: toUnix(new Date(2026, 11, 1)), periodEnd: toUnix(new Date(2027, 0, 1)) }), lines: [], workspaceName: "Acme" }]);
    expect(text.split("\r\n")[1]!.split(",").slice(3, 5)).toEqual(["2026-12-01", "2026-12-31"]);
  });

  it("quotes only texts that need it, and leaves empty what is unknown", () => {
    const text = invoiceCsv([{ invoice: inv({ number: null, status: "finalised" }), lines: [], workspaceName: 'Smith, "Jones"\nand Co' }]);
    expect(text.split("\r\n")[1]).toBe(',,"Smith, ""Jones""\nand Co",,,0.00,0.00,0.00,0.00,GBP');
  });

  it("never writes a number, name or currency that a spreadsheet would run as a formula", () => {
    const text = invoiceCsv([
      {
        invoice: inv({ number: "=1+1-0003", status: "finalised", currency: "@X", subtotalMinor: -1250, taxAmountMinor: 0, totalMinor: -1250 }),
        lines: [],
        workspaceName: '=HYPERLINK("http://evil.test","Acme")',
      },
    ]);
    // A credit of -12.50 stays a number.
    expect(text.split("\r\n")[1]).toBe(`"'=1+1-0003",,"'=HYPERLINK(""http://evil.test"",""Acme"")",,,-12.50,0.00,0.00,-12.50,"'@X"`);
  });

  it.each([
    [0, "0.00"],
    [5, "0.05"],
    [-1999, "-19.99"],
    [123456789, "1234567.89"],
  ])("amount %i", (minor, written) => expect(csvAmount(minor)).toBe(written));

  it("offers the issue years of finalised invoices only and exports no drafts", () => {
    const invoices = [
      inv({ id: "a", status: "finalised", issueDate: noonOf(2025, 6, 1) }),
      inv({ id: "b", status: "draft", issueDate: noonOf(2024, 6, 1) }),
      inv({ id: "c", status: "finalised", issueDate: noonOf(2026, 1, 1) }),
      inv({ id: "d", status: "finalised", issueDate: noonOf(2025, 12, 31) }),
    ];
    expect(issueYears(invoices)).toEqual([2026, 2025]);
    expect(invoicesForExport(invoices, 2025).map((i) => i.id)).toEqual(["a", "d"]);
    expect(invoicesForExport(invoices, "all").map((i) => i.id)).toEqual(["a", "c", "d"]);
  });
});

describe("to raise this month", () => {
  const today = new Date(2026, 2, 16, 12);
  const march = (day: number) => toUnix(new Date(2026, 2, day));
  it("lists retainers without an invoice overlapping the current period", () => {
    const candidates = [
      { id: "covered", retainerMinor: 50000, periodStart: "first-of-month" },
      { id: "open", retainerMinor: 50000, periodStart: "first-of-month" },
      { id: "last-month-only", retainerMinor: 50000, periodStart: "first-of-month" },
      { id: "no-retainer", retainerMinor: null, periodStart: "first-of-month" },
      { id: "zero", retainerMinor: 0, periodStart: "first-of-month" },
    ];
    const invoices = [
      inv({ wsId: "covered", periodStart: march(10), periodEnd: march(20) }),
      inv({ wsId: "last-month-only", periodStart: toUnix(new Date(2026, 1, 1)), periodEnd: march(1) }),
      inv({ wsId: "open", periodStart: null, periodEnd: null }),
    ];
    expect(toRaise(candidates, invoices, today)).toEqual(["open", "last-month-only"]);
  });
});
