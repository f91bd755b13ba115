// The draft editor's own arithmetic and the records it sends: typed amounts, line amounts, the
// editor's tax, the invoice as saved, and the invoice object the preview draws.
import type { InvoiceSettings } from "../../ipc/invoice_settings";
import type { InvoiceDetail, InvoiceInput, LineInput } from "../../ipc/invoices";
import type { PdfInvoice } from "../../domain/invoicePdf";
import { businessSnapshotOf } from "../../domain/invoiceDetails";

/** Decimal text as minor units; text that does not parse counts as 0. */
export function moneyTextToMinor(text: string): number {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) ? Math.round(n * 100) : 0;
}

/** A unit price as typed: none when blank. */
export const unitTextToMinor = (text: string): number | null => (text.trim() === "" ? null : moneyTextToMinor(text));

/** A quantity as typed: none when blank or not a number. */
export function quantityText(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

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
const ratePercent = (text: string) => {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) ? n : 0;
};

/** The editor's figures: tax is the taxable lines' sum times the typed percent, to the nearest minor unit. */
export function editorTotals(lines: readonly LineInput[], tax: TaxState): EditorTotals {
  const subtotal = lines.reduce((s, l) => s + l.amountMinor, 0);
  const taxAmount = tax.on ? Math.round((taxableSum(lines) * ratePercent(tax.rate)) / 100) : 0;
  return { subtotal, tax: taxAmount, total: subtotal + taxAmount };
}

/** The tax switch, label and rate an opened invoice shows. */
export function taxStateOf(inv: Pick<InvoiceDetail, "taxRateBps" | "taxLabel">): TaxState {
  const on = inv.taxRateBps > 0 && !!inv.taxLabel;
  return { on, label: inv.taxLabel ?? "VAT", rate: on ? String(inv.taxRateBps / 100) : "20" };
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
    taxRateBps: state.tax.on ? Math.round(ratePercent(state.tax.rate) * 100) : 0,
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
  const tax = saved.taxLabel ? Math.round((taxableSum(saved.lines) * saved.taxRateBps) / 10_000) : 0;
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
