// Amount entry and totals of the expense dialog and the expenses card.

import type { Expense } from "../ipc/expenses";
import { minorToAmountText } from "./money";

/** The decimal text of an amount in an amount field: minor units over 100 with two decimals ("-1.50"). */
export const minorToField = minorToAmountText;

const pad2 = (n: number) => String(n).padStart(2, "0");

/** The "YYYY-MM-DD" of a date input for the local day that holds the Unix seconds. */
export function unixToDayField(unix: number): string {
  const d = new Date(unix * 1000);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** Unix seconds of local midnight of a "YYYY-MM-DD" day, or null when the text is no real day. */
export function dayFieldToUnix(field: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(field);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(y, mo - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return Math.floor(date.getTime() / 1000);
}

/** What a billable expense re-bills: its bill amount, else its cost; null when it is not billable. */
export function rebillMinor(e: Pick<Expense, "billable" | "billAmountMinor" | "amountMinor">): number | null {
  if (!e.billable) return null;
  return e.billAmountMinor ?? e.amountMinor;
}

export interface ExpenseTotal {
  currency: string;
  costMinor: number;
  rebillMinor: number;
}

/**
 * The card's totals of costs and re-bill amounts, one per currency: amounts in different
 * currencies are never added together. The billing currency comes first and is always there;
 * the others follow in the order they first appear.
 */
export function expenseTotals(rows: readonly Expense[], billingCurrency: string): ExpenseTotal[] {
  const totals = new Map<string, ExpenseTotal>([[billingCurrency, { currency: billingCurrency, costMinor: 0, rebillMinor: 0 }]]);
  for (const row of rows) {
    const total = totals.get(row.currency) ?? { currency: row.currency, costMinor: 0, rebillMinor: 0 };
    total.costMinor += row.amountMinor;
    total.rebillMinor += rebillMinor(row) ?? 0;
    totals.set(row.currency, total);
  }
  return [...totals.values()];
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "17 Dec": the day number and the month's three-letter abbreviation of a Unix time's local day. */
export function shortDay(unix: number): string {
  const d = new Date(unix * 1000);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}
