// How every screen shows an invoice: draft, sent, outstanding, overdue or paid. Paid is no stored
// status but a set `paidAt`; an invoice raised in an accounting service is "sent" whatever else.
import type { Invoice } from "../ipc/invoices";
import { providerDisplayName } from "./accounting";

export type DisplayStatus = "draft" | "sent" | "outstanding" | "overdue" | "paid";

type StatusFields = Pick<Invoice, "status" | "provider" | "paidAt" | "dueDate">;

const nowUnix = () => Math.floor(Date.now() / 1000);

export function invoiceStatus(inv: StatusFields, t: number = nowUnix()): DisplayStatus {
  if (inv.status !== "finalised") return "draft";
  if (inv.provider) return "sent";
  if (inv.paidAt !== null) return "paid";
  if (inv.dueDate !== null && inv.dueDate < t) return "overdue";
  return "outstanding";
}

/** Whole days past due, at least 1 once overdue; 0 for any other status. */
export function daysOverdue(inv: StatusFields, t: number = nowUnix()): number {
  if (invoiceStatus(inv, t) !== "overdue") return 0;
  return Math.max(1, Math.floor((t - inv.dueDate!) / 86_400));
}

export interface Badge {
  label: string;
  bg: string;
  fg: string;
}

const BADGES: Readonly<Record<DisplayStatus, Badge>> = {
  draft: { label: "Draft", bg: "var(--color-app)", fg: "var(--color-ink-2)" },
  sent: { label: "Sent", bg: "var(--color-brand-pale)", fg: "var(--color-brand-ink)" },
  outstanding: { label: "Outstanding", bg: "var(--tint-amber-bg)", fg: "var(--tint-amber-fg)" },
  overdue: { label: "Overdue", bg: "var(--tint-red-bg)", fg: "var(--tint-red-fg)" },
  paid: { label: "Paid", bg: "var(--tint-green-bg)", fg: "var(--tint-green-fg)" },
};

export const statusBadge = (status: DisplayStatus): Badge => BADGES[status];

/** The badge text of a list row: "Sent to {service}" and "Overdue {n}d" carry their detail. */
export function listBadgeText(inv: StatusFields, t: number = nowUnix()): string {
  const status = invoiceStatus(inv, t);
  const label = statusBadge(status).label;
  if (status === "sent") return `${label} to ${providerDisplayName(inv.provider ?? "")}`;
  if (status === "overdue") return `${label} ${daysOverdue(inv, t)}d`;
  return label;
}
