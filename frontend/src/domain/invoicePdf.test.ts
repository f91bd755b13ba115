import { describe, expect, it } from "vitest";
import { CURRENCIES, joinSymbol } from "./currency";
import { buildInvoicePdf, AMOUNT_COL, QTY_COL, UNIT_COL, type PdfInvoice } from "./invoicePdf";
import type { PageItem, TextCell } from "./pageModel";

const DAY = 86_400;
const ISSUED = Math.floor(new Date(2026, 2, 5, 12).getTime() / 1000);

const base = (over: Partial<PdfInvoice> = {}): PdfInvoice => ({
  number: "INV-0007",
  issueDate: ISSUED,
  dueDate: ISSUED + 30 * DAY,
  periodStart: ISSUED - 30 * DAY,
  periodEnd: ISSUED - DAY,
  currency: "GBP",
  subtotalMinor: 15000,
  taxLabel: "VAT",
  taxRateBps: 1750,
  taxAmountMinor: 1750,
  totalMinor: 16750,
  notes: null,
  businessSnapshot: JSON.stringify({ name: "Studio Ltd", address: "1 High St\nLeeds", email: "hi@studio.test", paymentTerms: "Net 30", taxNumber: "GB123" }),
  clientSnapshot: JSON.stringify({ company: "Acme", name: "Jo", address: "2 Low Rd" }),
  lines: [{ description: "Development", quantity: 1.5, unitPriceMinor: 6000, amountMinor: 9000 }],
  ...over,
});

const cells = (items: PageItem[]): TextCell[] =>
  items.flatMap((i) => (i.kind === "text" || i.kind === "paragraph" ? [i] : i.kind === "row" ? i.cells : []));
const allText = (inv: PdfInvoice, locale = "en-GB") => buildInvoicePdf(inv, locale).texts();
const opFor = (inv: PdfInvoice, text: string) => cells(buildInvoicePdf(inv).items).find((o) => o.text === text);

describe("invoice document", () => {
  it("draws the letterhead, facts, bill-to, lines and totals", () => {
    const texts = allText(base());
    for (const t of ["Studio Ltd", "1 High St", "Leeds", "Tax / VAT: GB123", "INVOICE", "Invoice no.", "INV-0007", "Issued", "5 Mar 2026", "Due", "Period", "BILL TO", "Acme", "F.A.O. Jo", "2 Low Rd", "1.5", "£60.00", "£90.00", "Subtotal", "VAT 17.5%", "£17.50", "Total", "£167.50"]) {
      expect(texts).toContain(t);
    }
    // Terms only print when there is no due date.
    expect(texts.some((t) => t.startsWith("Payment terms"))).toBe(false);
    expect(allText(base({ dueDate: null }))).toContain("Payment terms: Net 30");
  });

  it("prints a time line's hours as hours and minutes at a price per hour, other quantities as they are", () => {
    const lines = [
      { kind: "time", description: "Call", quantity: 4 / 60, unitPriceMinor: 9000, amountMinor: 600 },
      { kind: "time", description: "Build", quantity: 1.25, unitPriceMinor: 8000, amountMinor: 10000 },
      { kind: "manual", description: "Prints", quantity: 3, unitPriceMinor: 250, amountMinor: 750 },
    ];
    const inv = base({ lines });
    for (const [text, col] of [["4 min", QTY_COL], ["£90.00/h", UNIT_COL], ["1 h 15 min", QTY_COL], ["£80.00/h", UNIT_COL], ["3", QTY_COL], ["£2.50", UNIT_COL]] as const) {
      expect(opFor(inv, text)).toMatchObject({ x: col, align: "right" });
    }
    expect(allText(inv).some((t) => t.startsWith("0.066"))).toBe(false);
  });

  it("prints a period's last day, not the midnight after it", () => {
    // November 2026 is stored as [1 Nov 00:00, 1 Dec 00:00) local time.
    const texts = allText(base({ periodStart: Math.floor(new Date(2026, 10, 1).getTime() / 1000), periodEnd: Math.floor(new Date(2026, 11, 1).getTime() / 1000) }));
    expect(texts).toContain("1 Nov 2026 - 30 Nov 2026");
  });

  it.each([
    ["en-GB", "5 Mar 2026", "4 Apr 2026", "3 Feb 2026 - 4 Mar 2026"],
    ["en-US", "Mar 5, 2026", "Apr 4, 2026", "Feb 3, 2026 - Mar 4, 2026"],
    ["de-DE", "5. März 2026", "4. Apr. 2026", "3. Feb. 2026 - 4. März 2026"],
  ])("writes its dates in the reader's locale (%s), as the invoice's page does", (locale, issued, due, period) => {
    const texts = allText(base(), locale);
    expect(texts).toEqual(expect.arrayContaining([issued, due, period]));
  });

  it("places the figures to end at their columns", () => {
    const inv = base();
    for (const [text, col] of [["1.5", QTY_COL], ["£60.00", UNIT_COL], ["£90.00", AMOUNT_COL]] as const) {
      expect(opFor(inv, text)).toMatchObject({ x: col, align: "right" });
    }
  });

  it("shows only Issued for an unnumbered invoice without due date or period, and falls back on unreadable snapshots", () => {
    const texts = allText(base({ number: null, dueDate: null, periodStart: null, businessSnapshot: "{not json", clientSnapshot: null }));
    expect(texts).toContain("Issued");
    for (const t of ["Invoice no.", "Due", "Period", "F.A.O. Jo"]) expect(texts).not.toContain(t);
    // A draft's preview has no issue date yet, and no empty "Issued" either.
    expect(allText(base({ number: null, issueDate: null }))).not.toContain("Issued");
    expect(texts).toContain("Your business");
    expect(texts).toContain("Client");
  });

  it("shows a name-only client without an F.A.O. row, and a code the table lacks before the amount", () => {
    const texts = allText(base({ currency: "XYZ", clientSnapshot: JSON.stringify({ name: "Jo" }) }));
    expect(texts).toContain("Jo");
    expect(texts.some((t) => t.startsWith("F.A.O."))).toBe(false);
    // A code stands apart from the digits, as codes are written.
    expect(texts).toContain("XYZ\u00a090.00");
  });

  it("sections lines only when a label exists: the parent's first under GENERAL, then the labelled one with its subtotal", () => {
    const plain = allText(base());
    expect(plain).not.toContain("GENERAL");
    const texts = allText(
      base({
        lines: [
          { description: "Labs work", quantity: null, unitPriceMinor: null, amountMinor: 500, groupLabel: "Labs" },
          { description: "Own work", quantity: null, unitPriceMinor: null, amountMinor: 700, groupLabel: null },
        ],
      }),
    );
    const at = ["GENERAL", "Own work", "LABS", "Labs work", "Labs subtotal"].map((t) => texts.indexOf(t));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect(at).toEqual([...at].sort((a, b) => a - b));
    expect(texts[at[4]! + 1]).toBe("£5.00");
  });

  it("centres a logo scaled to fit 240 by 56 and starts the header under it; an unreadable one is left out", () => {
    // The start of a JPEG whose frame header says 400 wide and 100 high.
    const jpeg = [0xff, 0xd8, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x64, 0x01, 0x90, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01];
    const logo = `data:image/jpeg;base64,${btoa(String.fromCharCode(...jpeg))}`;
    const withLogo = (l: string) => base({ businessSnapshot: JSON.stringify({ name: "Studio", logo: l }) });
    const doc = buildInvoicePdf(withLogo(logo));
    const image = doc.items.find((o) => o.kind === "image");
    expect(image).toEqual({ kind: "image", x: expect.closeTo((595.28 - 224) / 2), y: 44, width: expect.closeTo(224), height: expect.closeTo(56), dataUrl: logo });
    expect(opFor(withLogo(logo), "Studio")!.y).toBeCloseTo(44 + 56 + 18 + 16);

    const broken = buildInvoicePdf(withLogo("data:image/png;base64,AAAA"));
    expect(broken.items.some((o) => o.kind === "image")).toBe(false);
    expect(opFor(withLogo("data:image/png;base64,AAAA"), "Studio")!.y).toBe(44 + 16);
  });

  // Names in every script and each currency's symbol go to the printer as typed; the printer's
  // own tests print this very set of documents (the snapshot file) and read it back.
  const SCRIPTS = {
    company: "Zażółć gęślą jaźń Sp. z o.o.",
    name: "Анна Каренина",
    address: "Οδός Αθηνάς 12\n東京都千代田区丸の内1-1\nشارع الملك فهد",
  };
  const LINES = [
    { description: "Zażółć gęślą jaźń - projekt", quantity: 2, unitPriceMinor: 12345, amountMinor: 24690 },
    { description: "Разработка и поддержка · Σχεδιασμός ιστοσελίδας", quantity: null, unitPriceMinor: null, amountMinor: 1000 },
    { description: "ウェブサイトの設計 / تصميم الموقع", quantity: 1, unitPriceMinor: 500, amountMinor: 500 },
  ];
  const everyScript = (currency: string) =>
    base({ currency, clientSnapshot: JSON.stringify(SCRIPTS), lines: LINES, subtotalMinor: 26190, taxAmountMinor: 0, totalMinor: 26190, notes: "Dziękujemy! Спасибо! ありがとう! شكرا!" });

  it("sends names in every script and each currency's symbol as typed", async () => {
    for (const { code, symbol } of CURRENCIES) {
      const texts = allText(everyScript(code));
      expect(texts).toEqual(expect.arrayContaining([SCRIPTS.company, `F.A.O. ${SCRIPTS.name}`, ...SCRIPTS.address.split("\n"), ...LINES.map((l) => l.description), joinSymbol(symbol, "261.90")]));
    }
    const documents = CURRENCIES.map(({ code }) => buildInvoicePdf(everyScript(code), "en-GB").model());
    await expect(`{"documents": [\n${documents.map((d) => JSON.stringify(d)).join(",\n")}\n]}\n`).toMatchFileSnapshot("../../../tests/money/data/invoices_every_script.json");
  });
});
