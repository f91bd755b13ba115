// The all-invoices screen's arithmetic: the CSV of finalised invoices for an accountant, the years
// it can be cut by, and which workspaces still have a retainer invoice to raise this period.
import type { Invoice, InvoiceLine } from "../ipc/invoices";
import { currentPeriodRange, isoDate, lastMomentOf, parsePeriodRule } from "./billingPeriods";
import { csvRow } from "./csv";

/** Minor units as major units with exactly two decimals and "-" for negatives, no symbol or grouping. */
export function csvAmount(minor: number): string {
  const sign = minor < 0 ? "-" : "";
  const abs = Math.abs(Math.trunc(minor));
  return `${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, "0")}`;
}

/** "YYYY-MM-DD" of the UTC calendar day; empty for none. */
export function csvDay(unix: number | null): string {
  return unix === null ? "" : new Date(unix * 1000).toISOString().slice(0, 10);
}

/** "YYYY-MM-DD" of the local calendar day a period starts or ends on; empty for none. */
const periodDay = (unix: number | null): string => (unix === null ? "" : isoDate(new Date(unix * 1000)));

export const CSV_HEADER = ["Invoice Number", "Date Issued", "Client", "Period Start", "Period End", "Services", "Expenses", "Tax", "Total", "Currency"];

export interface CsvInvoice {
  invoice: Invoice;
  /** Its lines; none when they could not be read (no expense lines then). */
  lines: readonly InvoiceLine[];
  workspaceName: string | null;
}

/** The CSV text: a header row and one row per invoice, CRLF between rows, none after the last. */
export function invoiceCsv(rows: readonly CsvInvoice[]): string {
  const out = [csvRow(CSV_HEADER)];
  for (const { invoice: inv, lines, workspaceName } of rows) {
    const expenses = lines.filter((l) => l.kind === "expense").reduce((s, l) => s + l.amountMinor, 0);
    out.push(
      csvRow([
        inv.number ?? "",
        csvDay(inv.issueDate),
        workspaceName ?? "",
        // Periods are local midnights with an exclusive end: the end column shows the last day.
        periodDay(inv.periodStart),
        periodDay(inv.periodEnd === null ? null : lastMomentOf(inv.periodEnd)),
        csvAmount(inv.subtotalMinor - expenses),
        csvAmount(expenses),
        csvAmount(inv.taxAmountMinor),
        csvAmount(inv.totalMinor),
        inv.currency,
      ]),
    );
  }
  return out.join("\r\n");
}

const isFinalised = (inv: Invoice) => inv.status === "finalised";
const localYear = (unix: number) => new Date(unix * 1000).getFullYear();

/** The local calendar years in which finalised invoices were issued, newest first. */
export function issueYears(invoices: readonly Invoice[]): number[] {
  const years = new Set(invoices.filter((i) => isFinalised(i) && i.issueDate !== null).map((i) => localYear(i.issueDate!)));
  return [...years].sort((a, b) => b - a);
}

/** The finalised invoices of a year ("all" keeps every one), in the order given. */
export function invoicesForExport(invoices: readonly Invoice[], year: "all" | number): Invoice[] {
  return invoices.filter((i) => isFinalised(i) && (year === "all" || (i.issueDate !== null && localYear(i.issueDate) === year)));
}

export const csvFileName = (year: "all" | number) => `tovelin-invoices-${year}.csv`;

export interface RaiseCandidate {
  id: string;
  retainerMinor: number | null;
  periodStart: string;
}

/**
 * The workspaces whose retainer invoice is still to raise: a retainer above 0 and no invoice whose
 * period overlaps the current one. The caller passes top-level, unarchived workspaces only.
 */
export function toRaise(candidates: readonly RaiseCandidate[], invoices: readonly Invoice[], today: Date): string[] {
  return candidates
    .filter((c) => (c.retainerMinor ?? 0) > 0)
    .filter((c) => {
      const period = currentPeriodRange(today, parsePeriodRule(c.periodStart));
      return !invoices.some(
        (i) => i.wsId === c.id && i.periodStart !== null && i.periodEnd !== null && i.periodStart < period.endUnix && i.periodEnd > period.startUnix,
      );
    })
    .map((c) => c.id);
}
