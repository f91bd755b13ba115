import { describe, expect, it } from "vitest";
import type { InvoiceSettings } from "../ipc/invoice_settings";
import { chargeableTimeText, clientBillingSentence, clientPdfDocument, type ClientPdfInput } from "./clientPdf";
import { PAGE_HEIGHT, PAGE_WIDTH, type PageItem } from "./pageModel";
import type { CategoryRow, Summary } from "./timesheet";

const business: InvoiceSettings = {
  bizName: "Studio Ltd",
  bizAddress: "1 High St\nLeeds",
  bizEmail: "hi@studio.test",
  bizPhone: "",
  bizLogo: "",
  bizTaxNumber: "GB123",
  bizRegNumber: "",
  bizPaymentDetails: "",
  bizPaymentTerms: "",
  bizInvoiceFooter: "Thank you.\nPayment within 30 days.",
  taxApplyDefault: false,
  taxLabel: "",
  taxRateBps: 0,
  invoiceNumberMode: "sequential",
  invoicePrefix: "",
  invoiceNextNumber: 1,
  defaultCurrency: "GBP",
};

function row(name: string, billedSeconds: number, billableMinor: number, chargeable = true): CategoryRow {
  return { categoryId: name, name, chargeable, workedSeconds: billedSeconds, billedSeconds, costMinor: 0, billableMinor, plMinor: billableMinor };
}
const summary = (rows: CategoryRow[]): Summary => ({ rows, totalWorkedSeconds: 0, totalCostMinor: 0, totalBillableMinor: 0, totalPlMinor: 0 });

const input = (over: Partial<ClientPdfInput> = {}): ClientPdfInput => ({
  business,
  workspaceName: "Acme",
  periodLabel: "March 2026",
  summary: summary([row("Design", 3900, 6500), row("Admin", 7200, 0, false), row("Build", 9000, 15000), row("Idle", 0, 0)]),
  billing: { incrementMinutes: 15, billingMode: "start", currency: "GBP" },
  includeValue: true,
  now: new Date(2026, 2, 31, 12),
  ...over,
});

type TextOp = Extract<PageItem, { kind: "text" }>;
const textOps = (i: ClientPdfInput) => clientPdfDocument(i).items.filter((o): o is TextOp => o.kind === "text");

describe("client PDF", () => {
  it("lists chargeable activities by billed time with amounts and a total under the business header", () => {
    const texts = clientPdfDocument(input()).texts();
    for (const t of ["Studio Ltd", "1 High St", "Leeds", "hi@studio.test", "Tax / VAT: GB123", "TIMESHEET", "Prepared 31 Mar 2026", "PREPARED FOR", "PERIOD", "Acme", "March 2026", "Activity", "Chargeable Time", "Amount", "Total chargeable"]) {
      expect(texts).toContain(t);
    }
    const at = texts.indexOf("Activity");
    expect(texts.slice(at + 3, at + 9)).toEqual(["Build", "2h 30m", "£150.00", "Design", "1h 5m", "£65.00"]);
    expect(texts.slice(at + 9, at + 12)).toEqual(["Total chargeable", "3h 35m", "£215.00"]);
    expect(texts).not.toContain("Admin");
    expect(texts.slice(-3)).toEqual(["Chargeable time is rounded up to the nearest 15-minute per activity type.", "Thank you.", "Payment within 30 days."]);
  });

  it("without value has no Amount column and the time column at the right margin", () => {
    const ops = textOps(input({ includeValue: false }));
    expect(ops.map((o) => o.text)).not.toContain("Amount");
    expect(ops.map((o) => o.text)).not.toContain("£150.00");
    const time = ops.find((o) => o.text === "2h 30m")!;
    expect(time.x).toBeGreaterThan(PAGE_WIDTH - 48 - 60);
  });

  it("with no chargeable time still shows the header, the notice and a zero total", () => {
    const texts = clientPdfDocument(input({ summary: summary([row("Admin", 600, 0, false)]), workspaceName: null })).texts();
    expect(texts).toContain("TIMESHEET");
    expect(texts).toContain("Client");
    expect(texts).toContain("No chargeable time recorded in this period.");
    const total = texts.indexOf("Total chargeable");
    expect(texts.slice(total, total + 3)).toEqual(["Total chargeable", "0m", "£0.00"]);
  });

  it("asks for a long name to be shortened before the time column and for rows to move to a new page before the bottom margin", () => {
    const long = "An activity with a very long name that would run into the time column ".repeat(2);
    const doc = clientPdfDocument(input({ summary: summary([row(long, 99_999, 1), row("Task", 3600, 100)]) }));
    // The name may reach 70 points short of the time column, which sits 120 left of the right margin.
    expect(doc.items.find((o) => o.kind === "text" && o.text === long)).toMatchObject({ x: 48, fit: PAGE_WIDTH - 48 - 120 - 70 - 48 });
    // Each row is 18 below the last and may not pass 90 above the page bottom; the next page continues at 56.
    const breaks = doc.items.filter((o) => o.kind === "break");
    expect(breaks).toEqual([
      { kind: "break", below: PAGE_HEIGHT - 90 - 18, to: 56 },
      { kind: "break", below: PAGE_HEIGHT - 90 - 18, to: 56 },
    ]);
  });

  it.each([
    [6, "start", "Chargeable time is billed per activity in 6-minute units, rounded up to the next unit."],
    [6, "end", "Chargeable time is billed per activity in 6-minute units, counting completed units only."],
    [120, "start", "Chargeable time is rounded up to the nearest 2-hour per activity type."],
    [30, "end", "Chargeable time counts only fully completed 30-minute blocks per activity type."],
  ])("billing sentence for %i minutes, mode %s", (incrementMinutes, billingMode, text) => {
    expect(clientBillingSentence({ incrementMinutes, billingMode })).toBe(text);
  });

  it.each([
    [0, "0m"],
    [2999, "50m"],
    [3570, "1h 0m"],
    [9000, "2h 30m"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(chargeableTimeText(seconds)).toBe(text);
  });
});
