import { describe, expect, it } from "vitest";
import { clampView, fitEncoding, hasTransparency, initialView, scaleWithin, visibleSource, zoomView } from "./images";
import { activeProviderName, parseNextNumber, sampleInvoice } from "./invoiceDetails";

describe("logo encoding", () => {
  it.each([
    // sizes per try → edges asked for, chosen try
    [[100], [1000], 0],
    [[400_000, 200_000], [1000, 700], 1],
    [[400_000, 400_000, 400_000, 400_000, 1], [1000, 700, 490, 343], 3],
  ])("sizes %j", (sizes, edges, chosen) => {
    const asked: number[] = [];
    const out = fitEncoding((edge, attempt) => {
      asked.push(edge);
      return `${attempt}:`.padEnd(sizes[attempt]!, "x");
    });
    expect(asked).toEqual(edges);
    expect(out.startsWith(`${chosen}:`)).toBe(true);
  });

  it("never enlarges and samples every fourth pixel's alpha", () => {
    expect([scaleWithin(4000, 1000, 1000), scaleWithin(300, 200, 1000)]).toEqual([0.25, 1]);
    const opaqueButOne = new Array(8 * 4).fill(255);
    opaqueButOne[1 * 4 + 3] = 0; // pixel 1 is not sampled
    expect(hasTransparency(opaqueButOne)).toBe(false);
    opaqueButOne[4 * 4 + 3] = 249; // pixel 4 is
    expect(hasTransparency(opaqueButOne)).toBe(true);
  });
});

describe("photo cropper", () => {
  it("starts covering and centred, zooms about the centre and never uncovers the viewport", () => {
    const v = initialView(528, 264);
    expect(v).toEqual({ scale: 1, x: -132, y: 0 });
    const zoomed = zoomView(v, 2, 528, 264);
    expect(zoomed).toEqual({ scale: 2, x: -396, y: -132 });
    expect(clampView({ scale: 1, x: 50, y: -500 }, 528, 264)).toEqual({ scale: 1, x: 0, y: 0 });
    expect(visibleSource(zoomed)).toEqual({ sx: 198, sy: 66, size: 132 });
  });
});

describe("invoice details", () => {
  const base = {
    bizName: "", bizAddress: "", bizEmail: "", bizPhone: "", bizLogo: "", bizTaxNumber: "", bizRegNumber: "",
    bizPaymentDetails: "", bizPaymentTerms: "Net 30", bizInvoiceFooter: "", taxApplyDefault: false, taxLabel: "VAT",
    taxRateBps: 0, invoiceNumberMode: "sequential", invoicePrefix: "INV-", invoiceNextNumber: 7, defaultCurrency: "GBP",
  };
  const issue = new Date(Date.UTC(2026, 0, 1));

  it.each([
    ["12.9", 12],
    ["0", 1],
    ["-5", 1],
    ["abc", 1],
  ])("next number %j → %d", (text, n) => expect(parseNextNumber(text)).toBe(n));

  // Typed tax rates are read by the money parser (money.test.ts).

  // The taxable sample lines come to 90,250; travel (4,200) is not taxable.
  it.each([
    [{}, "INV-0007", 30, null, 0, "GBP"],
    [{ invoiceNumberMode: "random" }, "INV-482913", 30, null, 0, "GBP"],
    [{ bizPaymentTerms: "On receipt", taxApplyDefault: true, taxRateBps: 2000, taxLabel: "", defaultCurrency: "" }, "INV-0007", null, "Tax", 18050, "GBP"],
    [{ taxApplyDefault: true, taxRateBps: 1750, bizPaymentTerms: "Pay within 14 days", defaultCurrency: "EUR" }, "INV-0007", 14, "VAT", 15794, "EUR"],
    [{ taxApplyDefault: false, taxRateBps: 2000, invoiceNextNumber: 12345 }, "INV-12345", 30, null, 0, "GBP"],
  ])("sample with %j", (change, number, dueDays, taxLabel, tax, currency) => {
    const s = sampleInvoice({ ...base, ...change }, issue);
    const issued = issue.getTime() / 1000;
    expect(s.number).toBe(number);
    expect(s.issueDate).toBe(issued);
    expect(s.dueDate === null ? null : (s.dueDate - issued) / 86_400).toBe(dueDays);
    expect([s.periodStart, s.periodEnd]).toEqual([issued - 30 * 86_400, issued - 86_400]);
    expect(s.taxLabel).toBe(taxLabel);
    expect(s.taxAmountMinor).toBe(tax);
    expect(s.currency).toBe(currency);
    expect(s.subtotalMinor).toBe(94_450);
    expect(s.totalMinor).toBe(94_450 + tax);
    expect(JSON.parse(s.clientSnapshot!)).toMatchObject({ company: "Example Client Ltd", address: "12 Sample Street\nLondon" });
    expect(Object.keys(JSON.parse(s.businessSnapshot!))).toEqual(["address", "email", "footer", "logo", "name", "paymentDetails", "paymentTerms", "phone", "regNumber", "taxNumber"]);
  });

  it("names the first active known provider", () => {
    expect(activeProviderName([{ provider: "sage", status: "active" }, { provider: "xero", status: "expired" }, { provider: "zoho", status: "active" }])).toBe("Zoho Books");
    expect(activeProviderName([])).toBeNull();
  });
});
