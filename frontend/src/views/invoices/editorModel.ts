// The draft editor's own arithmetic and the records it sends: typed amounts, line amounts, the
// editor's tax, the invoice as saved, and the invoice object the preview draws.
import type { InvoiceSettings } from "../../ipc/invoice_settings";
import type { InvoiceDetail, InvoiceInput, LineInput } from "../../ipc/invoices";
import type { PdfInvoice } from "../../domain/invoicePdf";
import { businessSnapshotOf } from "../../domain/invoiceDetails";
import { parseMoney, parseTaxPercent, taxMinor } from "../../domain/money";

/** A unit price as typed: none when blank, else the amount, or the reason it is refused. */
export function unitTextToMinor(text: string): { ok: true; minor: number | null } | { ok: false; error: string } {
  return text.trim() === "" ? { ok: true, minor: null } : parseMoney(text);
}

/** A quantity as typed: none when blank or not a number. */
export function quantityText(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export { hoursAndMinutes } from "../../domain/lineQuantity";

/** Whether a new line is taxable: like the last line already there; on an empty draft, taxable as every built line is. */
export const newLineTaxable = (lines: readonly LineInput[]): boolean => lines.at(-1)?.taxable ?? true;

export const minorToText = (minor: number | null): string => (minor === null ? "" : (minor / 100).toFixed(2));

/** The amount of a line whose quantity or unit price changed: their product when both are set. */
export function recomputedAmount(line: LineInput): number {
  if (line.quantity === null || line.unitPriceMinor === null) return line.amountMinor;
  return Math.round(line.quantity * line.unitPriceMinor);
}

export interface TaxState {
  on: boolean;
  label: string;
  rate: string;
}

export interface EditorTotals {
  subtotal: number;
  tax: number;
  total: number;
}

const taxableSum = (lines: readonly LineInput[]) => lines.filter((l) => l.taxable).reduce((s, l) => s + l.amountMinor, 0);

/** The typed rate in basis points; a refused rate counts as none (the editor will not save it). */
function rateBps(text: string): number {
  const parsed = parseTaxPercent(text);
  return parsed.ok ? parsed.minor : 0;
}

/** The editor's figures, with the tax worked exactly as the stored invoice works it. */
export function editorTotals(lines: readonly LineInput[], tax: TaxState): EditorTotals {
  const subtotal = lines.reduce((s, l) => s + l.amountMinor, 0);
  const taxAmount = tax.on ? taxMinor(taxableSum(lines), rateBps(tax.rate)) : 0;
  return { subtotal, tax: taxAmount, total: subtotal + taxAmount };
}

/** The money texts of one line as typed. */
export interface TypedLine {
  unit: string;
  amount: string;
}

/**
 * Why the draft can't be saved as typed, or null: the first unit price, amount or tax rate that
 * is not a readable figure. Nothing is saved while one is refused, so no line silently becomes 0.
 */
export function editorProblem(rows: readonly TypedLine[], tax: TaxState): string | null {
  for (const [i, row] of rows.entries()) {
    const unit = unitTextToMinor(row.unit);
    if (!unit.ok) return `Line ${i + 1}, unit price: ${unit.error}`;
    const amount = parseMoney(row.amount);
    if (!amount.ok) return `Line ${i + 1}, amount: ${amount.error}`;
  }
  if (tax.on) {
    const rate = parseTaxPercent(tax.rate);
    if (!rate.ok) return `Tax rate: ${rate.error}`;
  }
  return null;
}

/** The business's own tax, as Business details hold it. */
export type BusinessTax = Pick<InvoiceSettings, "taxApplyDefault" | "taxLabel" | "taxRateBps">;

/**
 * The tax switch, label and rate an opened invoice shows. An invoice without tax offers the
 * business's label and rate for when the switch is ticked; with none known, no rate is guessed.
 */
export function taxStateOf(inv: Pick<InvoiceDetail, "taxRateBps" | "taxLabel">, business: BusinessTax | null = null): TaxState {
  const on = inv.taxRateBps > 0 && !!inv.taxLabel;
  if (on) return { on, label: inv.taxLabel ?? "", rate: String(inv.taxRateBps / 100) };
  return { on, label: business?.taxLabel.trim() || "VAT", rate: business ? String(business.taxRateBps / 100) : "" };
}

/** The tax a new draft starts with: the business's, when Business details apply it by default. */
export function newDraftTax(business: BusinessTax | null): { taxLabel: string | null; taxRateBps: number } {
  const taxed = business !== null && business.taxApplyDefault && business.taxRateBps > 0;
  return taxed ? { taxLabel: business.taxLabel.trim() || "Tax", taxRateBps: business.taxRateBps } : { taxLabel: null, taxRateBps: 0 };
}

export interface EditorState {
  lines: LineInput[];
  tax: TaxState;
  notes: string;
  clientCompany: string;
  clientName: string;
  clientAddress: string;
  dueDate: number | null;
}

const trimmedOrNull = (s: string) => (s.trim() === "" ? null : s.trim());

/** The draft as `save_invoice` takes it. */
export function draftToSave(inv: InvoiceDetail, state: EditorState, currency: string): InvoiceInput {
  return {
    id: inv.id,
    wsId: inv.wsId,
    periodStart: inv.periodStart,
    periodEnd: inv.periodEnd,
    dueDate: state.dueDate,
    currency,
    taxLabel: state.tax.on ? state.tax.label.trim() || "Tax" : null,
    taxRateBps: state.tax.on ? rateBps(state.tax.rate) : 0,
    notes: trimmedOrNull(state.notes),
    clientName: trimmedOrNull(state.clientName),
    clientAddress: trimmedOrNull(state.clientAddress),
    clientCompany: trimmedOrNull(state.clientCompany),
    lines: state.lines.map((l) => ({ ...l })),
  };
}

export interface PreviewContext {
  memberMode: boolean;
  ownerName: string | null;
  workspaceName: string;
  settings: InvoiceSettings | null;
}

/** The invoice the preview draws from the editor's current state. */
export function previewInvoice(inv: InvoiceDetail, state: EditorState, currency: string, ctx: PreviewContext): PdfInvoice {
  const saved = draftToSave(inv, state, currency);
  const attention = state.clientName.trim() || null;
  const name = ctx.memberMode && inv.status !== "finalised" ? ctx.ownerName : attention;
  const company = state.clientCompany.trim() || (name === null ? ctx.workspaceName : null);
  const subtotal = saved.lines.reduce((s, l) => s + l.amountMinor, 0);
  const tax = saved.taxLabel ? taxMinor(taxableSum(saved.lines), saved.taxRateBps) : 0;
  return {
    number: inv.number,
    issueDate: inv.issueDate,
    dueDate: saved.dueDate,
    periodStart: saved.periodStart,
    periodEnd: saved.periodEnd,
    currency,
    subtotalMinor: subtotal,
    taxLabel: saved.taxLabel,
    taxRateBps: saved.taxRateBps,
    taxAmountMinor: tax,
    totalMinor: subtotal + tax,
    notes: saved.notes,
    businessSnapshot: inv.businessSnapshot ?? (ctx.settings ? businessSnapshotOf(ctx.settings) : null),
    clientSnapshot: JSON.stringify({ address: state.clientAddress.trim() || null, company, name }),
    lines: saved.lines,
  };
}

/** Unix seconds of 12:00 local time on a day `days` after the given one. */
export function noonAfter(from: Date, days: number): number {
  return Math.floor(new Date(from.getFullYear(), from.getMonth(), from.getDate() + days, 12).getTime() / 1000);
}

/** Unix seconds of 12:00 local time of a picked "YYYY-MM-DD" day, or null for none. */
export function noonOfDayField(field: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(field);
  if (!m) return null;
  return noonAfter(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])), 0);
}
