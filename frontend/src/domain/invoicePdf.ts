// The invoice document: one A4 PDF drawn from the invoice's stored fields and its two snapshots,
// so a finalised invoice always prints with the details it was issued with. The draft preview and
// the copy filed under Files › Invoices are the same drawing.
import { currencySymbol } from "./currency";
import { lastMomentOf, monthAbbr } from "./billingPeriods";
import { linesBySection } from "./invoiceLines";
import { bytesToBase64, imageFromDataUrl, PAGE_HEIGHT, PAGE_WIDTH, PdfDocument, wrapText, type FontName } from "./pdf";

export interface PdfLine {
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
const LINE_TEXT_WIDTH = QTY_COL - LEFT - 14;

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

/** The currency's symbol (or its code) directly followed by the amount with two decimals. */
export function pdfMoney(minor: number, currency: string): string {
  const amount = (minor / 100).toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return `${currencySymbol(currency)}${amount}`;
}

/** "5 Mar 2026" in the device's time zone; empty for no date. */
export function pdfDate(unix: number | null): string {
  if (unix === null) return "";
  const d = new Date(unix * 1000);
  return `${d.getDate()} ${monthAbbr(d.getMonth())} ${d.getFullYear()}`;
}

const lines = (text: string) => (text === "" ? [] : text.split(/\r?\n/));

export function buildInvoicePdf(inv: PdfInvoice): PdfDocument {
  const doc = new PdfDocument();
  const biz = readSnapshot(inv.businessSnapshot);
  const client = readSnapshot(inv.clientSnapshot);
  const money = (minor: number) => pdfMoney(minor, inv.currency);
  const text = (x: number, y: number, s: string, font: FontName, size: number, grey: number, align: "left" | "right" = "left") =>
    doc.text(x, y, s, font, size, grey, align);

  // Logo, centred and never enlarged.
  let top = 44;
  const logo = biz("logo") ? imageFromDataUrl(biz("logo")) : null;
  if (logo) {
    const scale = Math.min(240 / logo.width, 56 / logo.height, 1);
    const w = logo.width * scale;
    const h = logo.height * scale;
    doc.drawImage(logo, (PAGE_WIDTH - w) / 2, 44, w, h);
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
  facts.push(["Issued", pdfDate(inv.issueDate)]);
  if (inv.dueDate !== null) facts.push(["Due", pdfDate(inv.dueDate)]);
  if (inv.periodStart !== null && inv.periodEnd !== null) facts.push(["Period", `${pdfDate(inv.periodStart)} - ${pdfDate(lastMomentOf(inv.periodEnd))}`]);
  let right = top + 36;
  for (const [label, value] of facts) {
    text(RIGHT - 130, right, label, "normal", 9, 140);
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

  const breakIfLow = () => {
    if (y > PAGE_HEIGHT - 130) {
      doc.addPage();
      y = 56;
    }
  };
  const sections = linesBySection(inv.lines);
  const headings = sections.some((s) => s.group !== null);
  for (const section of sections) {
    if (headings) {
      breakIfLow();
      text(LEFT, y, (section.group ?? "General").toUpperCase(), "bold", 8.5, 120);
      y += 14;
    }
    for (const line of section.lines) {
      const rows = wrapText(line.description, LINE_TEXT_WIDTH, "normal", 10);
      rows.forEach((row, i) => text(LEFT, y + i * 12, row, "normal", 10, 40));
      if (line.quantity !== null) text(QTY_COL, y, String(line.quantity), "normal", 10, 40, "right");
      if (line.unitPriceMinor !== null) text(UNIT_COL, y, money(line.unitPriceMinor), "normal", 10, 40, "right");
      text(AMOUNT_COL, y, money(line.amountMinor), "normal", 10, 40, "right");
      y += Math.max(rows.length * 12, 16) + 4;
      breakIfLow();
    }
    if (headings && section.group !== null) {
      const sum = section.lines.reduce((s, l) => s + l.amountMinor, 0);
      text(UNIT_COL, y, `${section.group} subtotal`, "bold", 9, 90, "right");
      text(AMOUNT_COL, y, money(sum), "bold", 9, 90, "right");
      y += 18;
      breakIfLow();
    }
  }

  // Totals.
  y += 6;
  doc.line(QTY_COL, y, RIGHT, y, 225);
  y += 16;
  text(UNIT_COL, y, "Subtotal", "normal", 10, 80, "right");
  text(AMOUNT_COL, y, money(inv.subtotalMinor), "normal", 10, 80, "right");
  y += 15;
  if (inv.taxAmountMinor > 0 && inv.taxLabel) {
    text(UNIT_COL, y, `${inv.taxLabel} ${inv.taxRateBps / 100}%`, "normal", 10, 80, "right");
    text(AMOUNT_COL, y, money(inv.taxAmountMinor), "normal", 10, 80, "right");
    y += 15;
  }
  text(UNIT_COL, y, "Total", "bold", 12, 20, "right");
  text(AMOUNT_COL, y, money(inv.totalMinor), "bold", 12, 20, "right");
  y += 20;
  y += 14;

  // Closing text.
  const width = RIGHT - LEFT;
  const wrap = (s: string) => wrapText(s, width, "normal", 9);
  const closing: string[] = [];
  if (inv.notes) closing.push("Notes", ...wrap(inv.notes), "");
  if (biz("paymentTerms") && inv.dueDate === null) closing.push(`Payment terms: ${biz("paymentTerms")}`);
  if (biz("paymentDetails")) closing.push(...wrap(`Payment: ${biz("paymentDetails")}`));
  if (biz("footer")) closing.push("", ...wrap(biz("footer")));
  for (const row of closing) {
    if (y > PAGE_HEIGHT - 40) {
      doc.addPage();
      y = 56;
    }
    if (row !== "") text(LEFT, y, row, "normal", 9, 110);
    y += 12;
  }
  return doc;
}

export const invoicePdfBytes = (inv: PdfInvoice): Uint8Array => buildInvoicePdf(inv).toBytes();

/** The document as standard base64, as cloud files take it. */
export const invoicePdfBase64 = (inv: PdfInvoice): string => bytesToBase64(invoicePdfBytes(inv));

/** An object URL of the document for a preview frame; the caller revokes it. */
export function invoicePdfUrl(inv: PdfInvoice): string {
  const bytes = invoicePdfBytes(inv);
  return URL.createObjectURL(new Blob([bytes.slice().buffer], { type: "application/pdf" }));
}
