// Small pieces the invoice screens share: the status badge, period text and the delete confirmation.
import type { Invoice } from "../../ipc/invoices";
import { lastMomentOf } from "../../domain/billingPeriods";
import { daysOverdue, invoiceStatus, listBadgeText, statusBadge } from "../../domain/invoiceStatus";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { dateTimeText } from "../../domain/intlFormats";

/** A day and short month in the reader's locale; "-" for none. */
export function shortDate(unix: number | null): string {
  if (unix === null) return "-";
  return dateTimeText(unix * 1000, undefined, { day: "numeric", month: "short" });
}

export function periodText(inv: Pick<Invoice, "periodStart" | "periodEnd">): string {
  if (inv.periodStart === null && inv.periodEnd === null) return "No period";
  return `${shortDate(inv.periodStart)} – ${shortDate(inv.periodEnd === null ? null : lastMomentOf(inv.periodEnd))}`;
}

export function StatusBadge({ invoice, context }: { invoice: Invoice; context: "list" | "page" }) {
  const status = invoiceStatus(invoice);
  const badge = statusBadge(status);
  const text =
    context === "list" ? listBadgeText(invoice) : status === "overdue" ? `${badge.label} · ${daysOverdue(invoice)}d` : badge.label;
  return (
    <span className="rounded-full px-2 py-0.5 text-xs font-medium" style={{ background: badge.bg, color: badge.fg }}>
      {text}
    </span>
  );
}

export function ConfirmDelete({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  return (
    <Modal label="Delete this draft?" onBackdrop={onCancel}>
      <h2 className="text-lg font-semibold">Delete this draft?</h2>
      <p className="mt-2 text-sm text-ink-2">
        The draft and its lines are removed. Any time or expenses it listed simply become available to invoice again - nothing is lost from
        your records.
      </p>
      <div className="mt-4 flex justify-end gap-2">
        <SecondaryButton onClick={onCancel}>Cancel</SecondaryButton>
        <PrimaryButton onClick={onConfirm}>Delete draft</PrimaryButton>
      </div>
    </Modal>
  );
}
