// The client's timesheet: one A4 document of chargeable time per activity, with or without the
// money, headed with the business's details. A page model the back end lays out and prints, as
// it does the invoice.
import type { InvoiceSettings } from "../ipc/invoice_settings";
import { renderPdf } from "../ipc/pdf_render";
import { pdfMoney } from "./invoicePdf";
import { PAGE_HEIGHT, PAGE_WIDTH, PageBuilder, printableImageSize } from "./pageModel";
import type { RoundingSettings, Summary } from "./timesheet";

const LEFT = 48;
const RIGHT = PAGE_WIDTH - 48;
export const ROW_LIMIT = PAGE_HEIGHT - 90;
export const FOOTER_LIMIT = PAGE_HEIGHT - 40;
export const CONTINUE_AT = 56;

/** "2h 5m", or "45m" under an hour, from the seconds rounded to whole minutes. */
export function chargeableTimeText(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  const h = Math.floor(minutes / 60);
  return h > 0 ? `${h}h ${minutes % 60}m` : `${minutes}m`;
}

/** The sentence under the table on how chargeable time is rounded. */
export function clientBillingSentence(billing: RoundingSettings): string {
  const n = billing.incrementMinutes;
  const start = billing.billingMode === "start";
  if (n === 6) {
    const unit = "6-minute";
    return start
      ? `Chargeable time is billed per activity in ${unit} units, rounded up to the next unit.`
      : `Chargeable time is billed per activity in ${unit} units, counting completed units only.`;
  }
  const unit = n % 60 === 0 ? `${n / 60}-hour` : `${n}-minute`;
  return start ? `Chargeable time is rounded up to the nearest ${unit} per activity type.` : `Chargeable time counts only fully completed ${unit} blocks per activity type.`;
}

export interface ClientPdfInput {
  business: InvoiceSettings;
  workspaceName: string | null;
  periodLabel: string;
  summary: Summary;
  billing: RoundingSettings & { currency: string };
  includeValue: boolean;
  now?: Date;
}

export function clientPdfDocument(input: ClientPdfInput): PageBuilder {
  const { business: biz, summary, billing, includeValue } = input;
  const doc = new PageBuilder();

  // The business at the top left, under its logo when it has one (scaled down only). Until the
  // rows start, the cursor stays at the top of the page and y is measured from there.
  let top = 48;
  const logo = biz.bizLogo.startsWith("data:image/") ? printableImageSize(biz.bizLogo) : null;
  if (logo) {
    const scale = Math.min(170 / logo.width, 44 / logo.height, 1);
    doc.image(biz.bizLogo, LEFT, top, logo.width * scale, logo.height * scale);
    top += logo.height * scale + 12;
  }
  doc.text(LEFT, top + 13, biz.bizName || "Your business", "bold", 13, 20);
  const rows = [
    ...(biz.bizAddress ? biz.bizAddress.split(/\r?\n/) : []),
    biz.bizEmail,
    biz.bizPhone,
    biz.bizTaxNumber ? `Tax / VAT: ${biz.bizTaxNumber}` : "",
    biz.bizRegNumber ? `Reg: ${biz.bizRegNumber}` : "",
  ].filter((r) => r !== "");
  let left = top + 29;
  for (const row of rows) {
    doc.text(LEFT, left, row, "normal", 9, 90);
    left += 12;
  }

  const prepared = (input.now ?? new Date()).toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric" });
  doc.text(RIGHT, 48 + 20, "TIMESHEET", "bold", 22, 30, "right");
  doc.text(RIGHT, 48 + 36, `Prepared ${prepared}`, "normal", 9, 110, "right");

  let y = Math.max(left, 48 + 36) + 14;
  doc.line(LEFT, y, RIGHT, y, 225);
  y += 18;
  doc.text(LEFT, y, "PREPARED FOR", "bold", 8, 140);
  doc.text(RIGHT, y, "PERIOD", "bold", 8, 140, "right");
  y += 16;
  doc.text(LEFT, y, input.workspaceName || "Client", "bold", 12, 30);
  doc.text(RIGHT, y, input.periodLabel, "normal", 11, 60, "right");

  y += 24;
  doc.line(LEFT, y, RIGHT, y, 60);
  y += 16;
  const timeCol = includeValue ? RIGHT - 120 : RIGHT;
  doc.text(LEFT, y, "Activity", "bold", 9, 60);
  doc.text(timeCol, y, "Chargeable Time", "bold", 9, 60, "right");
  if (includeValue) doc.text(RIGHT, y, "Amount", "bold", 9, 60, "right");
  y += 8;

  // From here rows may run onto further pages, so the cursor carries y.
  doc.move(y);
  const billed = summary.rows.filter((r) => r.chargeable && r.billedSeconds > 0).sort((a, b) => b.billedSeconds - a.billedSeconds);
  const nameWidth = timeCol - 70 - LEFT;
  if (billed.length === 0) {
    doc.move(18);
    doc.text(LEFT, 0, "No chargeable time recorded in this period.", "normal", 10, 110);
  }
  for (const row of billed) {
    // A row that would pass the limit starts the next page.
    doc.breakBelow(ROW_LIMIT - 18, CONTINUE_AT);
    doc.move(18);
    doc.items.push({ kind: "text", x: LEFT, y: 0, text: row.name, size: 10, grey: 40, fit: nameWidth });
    doc.text(timeCol, 0, chargeableTimeText(row.billedSeconds), "normal", 10, 40, "right");
    if (includeValue) doc.text(RIGHT, 0, pdfMoney(row.billableMinor, billing.currency), "normal", 10, 40, "right");
  }

  doc.move(12);
  doc.line(LEFT, 0, RIGHT, 0, 180);
  doc.move(16);
  doc.text(LEFT, 0, "Total chargeable", "bold", 10, 20);
  doc.text(timeCol, 0, chargeableTimeText(billed.reduce((s, r) => s + r.billedSeconds, 0)), "bold", 10, 20, "right");
  if (includeValue) doc.text(RIGHT, 0, pdfMoney(billed.reduce((s, r) => s + r.billableMinor, 0), billing.currency), "bold", 10, 20, "right");

  // Each footer row sits 12 below the last; a row that would pass the footer limit starts the
  // next page 12 below the top margin. The cursor is kept on the next row's baseline.
  doc.move(16 + 12);
  const paragraphs = [clientBillingSentence(billing), ...(biz.bizInvoiceFooter ? biz.bizInvoiceFooter.split(/\r?\n/) : [])];
  for (const paragraph of paragraphs) doc.paragraph(LEFT, paragraph, 8.5, 110, RIGHT - LEFT, 12, FOOTER_LIMIT, CONTINUE_AT + 12);
  return doc;
}

/** The base64 text of the client PDF. */
export const buildClientPdf = (input: ClientPdfInput): Promise<string> => renderPdf(clientPdfDocument(input).model());
