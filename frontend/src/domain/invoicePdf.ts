// The invoice document: one A4 page model drawn from the invoice's stored fields and its two
// snapshots, so a finalised invoice always prints with the details it was issued with. The back end
// lays it out and writes the PDF; the draft preview and the copy filed under Files › Invoices are
// the same drawing.
import { renderPdf, renderPdfPages } from "../ipc/pdf_render";
import { amountInLocale, currencySymbol, joinSymbol } from "./currency";
import { lastMomentOf } from "./billingPeriods";
import { dayText } from "./format";
import { linesBySection } from "./invoiceLines";
import { quantityCell, unitPriceCell } from "./lineQuantity";
import { PAGE_HEIGHT, PAGE_WIDTH, PageBuilder, printableImageSize, type Font } from "./pageModel";

export interface PdfLine {
  /** "time" for hours from the timesheet; other kinds print their quantity as it is. */
  kind?: string;
  description: string;
  quantity: number | null;
  unitPriceMinor: number | null;
  amountMinor: number;
  groupLabel?: string | null;
}

export interface PdfInvoice {
  number: string | null;
  issueDate: number | null;
  dueDate: number | null;
  periodStart: number | null;
  periodEnd: number | null;
  currency: string;
  subtotalMinor: number;
  taxLabel: string | null;
  taxRateBps: number;
  taxAmountMinor: number;
  totalMinor: number;
  notes: string | null;
  businessSnapshot: string | null;
  clientSnapshot: string | null;
  lines: readonly PdfLine[];
}

const LEFT = 48;
const RIGHT = PAGE_WIDTH - 48;
export const QTY_COL = RIGHT - 230;
export const UNIT_COL = RIGHT - 140;
export const AMOUNT_COL = RIGHT;
export const LINE_TEXT_WIDTH = QTY_COL - LEFT - 14;
/**
 * Where the labels of the facts under "INVOICE" start; their values end at the right margin. Wide
 * enough that the longest value, a period from two-digit day to two-digit day, stays clear of
 * its label in a wide sans font.
 */
export const FACT_LABEL_COL = RIGHT - 185;
/** Lines and subtotals move to a new page, continuing at CONTINUE_AT, once the cursor passes this. */
export const LINES_BREAK_BELOW = PAGE_HEIGHT - 130;
export const CLOSING_BREAK_BELOW = PAGE_HEIGHT - 40;
export const CONTINUE_AT = 56;

/** A snapshot's members as text; an absent or unreadable snapshot reads as empty throughout. */
export function readSnapshot(json: string | null): (key: string) => string {
  let obj: Record<string, unknown> = {};
  try {
    const parsed: unknown = json ? JSON.parse(json) : {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) obj = parsed as Record<string, unknown>;
  } catch {
    // Left empty: the document draws with its fallbacks.
  }
  return (key) => (typeof obj[key] === "string" ? (obj[key] as string) : "");
}

/**
 * The currency's symbol (or its code) followed by the amount with two decimals in the reader's
 * locale, set apart by a space when the symbol is a code; a minus sits after the symbol.
 */
export function pdfMoney(minor: number, currency: string, locale?: string): string {
  return joinSymbol(currencySymbol(currency), `${minor < 0 ? "-" : ""}${amountInLocale(minor, locale)}`);
}

/**
 * A day as every screen writes it ("5 Mar 2026" in en-GB, "Mar 5, 2026" in en-US), in the device's
 * time zone, so the document, its preview and the invoice's page agree; empty for no date.
 */
export function pdfDate(unix: number | null, locale?: string): string {
  if (unix === null) return "";
  return dayText(unix * 1000, locale);
}

/** A billing period from its first day to its last (not the midnight after it), written as `pdfDate` writes days. */
export function periodDaysText(startUnix: number, endUnix: number, locale?: string): string {
  return `${pdfDate(startUnix, locale)} - ${pdfDate(lastMomentOf(endUnix), locale)}`;
}

const lines = (text: string) => (text === "" ? [] : text.split(/\r?\n/));

/** The invoice's document; `locale` is the reader's unless given. */
export function buildInvoicePdf(inv: PdfInvoice, locale?: string): PageBuilder {
  const doc = new PageBuilder();
  const biz = readSnapshot(inv.businessSnapshot);
  const client = readSnapshot(inv.clientSnapshot);
  const money = (minor: number) => pdfMoney(minor, inv.currency);
  // Until the lines start, the cursor stays at the top of the page and y is measured from there.
  const text = (x: number, y: number, s: string, font: Font, size: number, grey: number, align: "left" | "right" = "left") =>
    doc.text(x, y, s, font, size, grey, align);

  // Logo, centred and never enlarged.
  let top = 44;
  const logoUrl = biz("logo");
  const logo = logoUrl ? printableImageSize(logoUrl) : null;
  if (logo) {
    const scale = Math.min(240 / logo.width, 56 / logo.height, 1);
    const w = logo.width * scale;
    const h = logo.height * scale;
    doc.image(logoUrl, (PAGE_WIDTH - w) / 2, 44, w, h);
    top = 44 + h + 18;
  }

  // The business on the left.
  text(LEFT, top + 16, biz("name") || "Your business", "bold", 13, 20);
  const bizRows = [
    ...lines(biz("address")),
    biz("email"),
    biz("phone"),
    biz("taxNumber") ? `Tax / VAT: ${biz("taxNumber")}` : "",
    biz("regNumber") ? `Reg: ${biz("regNumber")}` : "",
  ].filter((r) => r !== "");
  let left = top + 32;
  for (const row of bizRows) {
    text(LEFT, left, row, "normal", 9, 90);
    left += 12;
  }

  // Title and facts on the right.
  text(RIGHT, top + 16, "INVOICE", "bold", 22, 30, "right");
  const facts: Array<[string, string]> = [];
  if (inv.number) facts.push(["Invoice no.", inv.number]);
  // A draft is dated when it is finalised: until then the label would stand alone.
  if (inv.issueDate !== null) facts.push(["Issued", pdfDate(inv.issueDate, locale)]);
  if (inv.dueDate !== null) facts.push(["Due", pdfDate(inv.dueDate, locale)]);
  if (inv.periodStart !== null && inv.periodEnd !== null) facts.push(["Period", periodDaysText(inv.periodStart, inv.periodEnd, locale)]);
  let right = top + 36;
  for (const [label, value] of facts) {
    text(FACT_LABEL_COL, right, label, "normal", 9, 140);
    text(RIGHT, right, value, "normal", 9, 60, "right");
    right += 13;
  }

  let y = Math.max(left, right) + 14;
  doc.line(LEFT, y, RIGHT, y, 225);
  y += 18;

  // Bill to.
  text(LEFT, y, "BILL TO", "bold", 8.5, 140);
  const company = client("company");
  const name = client("name");
  y += 15;
  text(LEFT, y, company || name || "Client", "normal", 11, 30);
  if (company && name) {
    y += 13;
    text(LEFT, y, `F.A.O. ${name}`, "normal", 9.5, 60);
  }
  for (const row of lines(client("address"))) {
    y += 12;
    text(LEFT, y, row, "normal", 9, 90);
  }

  // Column headings.
  y += 25;
  text(LEFT, y, "DESCRIPTION", "bold", 8.5, 140);
  text(QTY_COL, y, "QTY", "bold", 8.5, 140, "right");
  text(UNIT_COL, y, "UNIT", "bold", 8.5, 140, "right");
  text(AMOUNT_COL, y, "AMOUNT", "bold", 8.5, 140, "right");
  y += 6;
  doc.line(LEFT, y, RIGHT, y, 225);
  y += 15;

  // From here the heights depend on how the descriptions wrap, so the cursor carries y.
  doc.move(y);
  const breakIfLow = () => doc.breakBelow(LINES_BREAK_BELOW, CONTINUE_AT);
  const at = (x: number, s: string, font: Font, size: number, grey: number, align: "left" | "right" = "left") => doc.text(x, 0, s, font, size, grey, align);
  const sections = linesBySection(inv.lines);
  const headings = sections.some((s) => s.group !== null);
  for (const section of sections) {
    if (headings) {
      breakIfLow();
      at(LEFT, (section.group ?? "General").toUpperCase(), "bold", 8.5, 120);
      doc.move(14);
    }
    for (const line of section.lines) {
      const cell = (x: number, s: string) => ({ x, y: 0, text: s, size: 10, grey: 40, align: "right" as const });
      doc.row(
        [
          { x: LEFT, y: 0, text: line.description, size: 10, grey: 40, wrap: LINE_TEXT_WIDTH, leading: 12 },
          ...(line.quantity !== null ? [cell(QTY_COL, quantityCell(line.kind, line.quantity))] : []),
          ...(line.unitPriceMinor !== null ? [cell(UNIT_COL, unitPriceCell(line.kind, money(line.unitPriceMinor)))] : []),
          cell(AMOUNT_COL, money(line.amountMinor)),
        ],
        16,
        4,
      );
      breakIfLow();
    }
    if (headings && section.group !== null) {
      const sum = section.lines.reduce((s, l) => s + l.amountMinor, 0);
      at(UNIT_COL, `${section.group} subtotal`, "bold", 9, 90, "right");
      at(AMOUNT_COL, money(sum), "bold", 9, 90, "right");
      doc.move(18);
      breakIfLow();
    }
  }

  // Totals.
  doc.move(6);
  doc.line(QTY_COL, 0, RIGHT, 0, 225);
  doc.move(16);
  at(UNIT_COL, "Subtotal", "normal", 10, 80, "right");
  at(AMOUNT_COL, money(inv.subtotalMinor), "normal", 10, 80, "right");
  doc.move(15);
  if (inv.taxAmountMinor > 0 && inv.taxLabel) {
    at(UNIT_COL, `${inv.taxLabel} ${inv.taxRateBps / 100}%`, "normal", 10, 80, "right");
    at(AMOUNT_COL, money(inv.taxAmountMinor), "normal", 10, 80, "right");
    doc.move(15);
  }
  at(UNIT_COL, "Total", "bold", 12, 20, "right");
  at(AMOUNT_COL, money(inv.totalMinor), "bold", 12, 20, "right");
  doc.move(20 + 14);

  // Closing text, each piece wrapped to the text width by the back end.
  const closing: string[] = [];
  if (inv.notes) closing.push("Notes", inv.notes, "");
  if (biz("paymentTerms") && inv.dueDate === null) closing.push(`Payment terms: ${biz("paymentTerms")}`);
  if (biz("paymentDetails")) closing.push(`Payment: ${biz("paymentDetails")}`);
  if (biz("footer")) closing.push("", biz("footer"));
  for (const piece of closing) doc.paragraph(LEFT, piece, 9, 110, RIGHT - LEFT, 12, CLOSING_BREAK_BELOW, CONTINUE_AT);
  return doc;
}

/** The document as standard base64, as cloud files take it. */
export const invoicePdfBase64 = (inv: PdfInvoice): Promise<string> => renderPdf(buildInvoicePdf(inv).model());

/** An object URL of the document for a preview frame; the caller revokes it. */
export async function invoicePdfUrl(inv: PdfInvoice): Promise<string> {
  const bytes = Uint8Array.from(atob(await invoicePdfBase64(inv)), (c) => c.charCodeAt(0));
  return URL.createObjectURL(new Blob([bytes.buffer], { type: "application/pdf" }));
}

/** Pixels a point of the preview pictures: sharp on a high-density screen, small enough to send. */
export const PREVIEW_SCALE = 2;

/**
 * The document's pages as PNG data URLs, drawn by the same printer as the PDF: a preview that
 * shows exactly what prints, without a PDF viewer in the page.
 */
export async function invoicePageImages(inv: PdfInvoice): Promise<string[]> {
  const pages = await renderPdfPages(buildInvoicePdf(inv).model(), PREVIEW_SCALE);
  return pages.map((png) => `data:image/png;base64,${png}`);
}
