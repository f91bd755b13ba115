// An invoice whose number another invoice of the account also carries (two installations numbered
// while offline): what the page says, what it refuses, and the way to a number of its own.
import { useState } from "react";
import { renumberInvoice, type Invoice, type InvoiceDetail } from "../../ipc/invoices";
import { errorText } from "../../domain/format";

function otherInvoice(invoice: Invoice): string {
  const workspace = invoice.numberClash?.workspace;
  return workspace ? `an invoice for ${workspace}` : "another invoice of your account";
}

/**
 * Why the invoice may not be sent, filed or printed now: its number is also another invoice's and
 * this one has not gone out. A sent one keeps its number; the other is the one to change.
 */
function clashRefusal(invoice: Invoice): string | null {
  if (!invoice.numberClash || invoice.provider) return null;
  return `${invoice.number ?? ""} is also the number of ${otherInvoice(invoice)}: renumber this invoice before it is sent or filed anywhere.`;
}

/** What a click on Print or Save PDF answers while the number clashes: the action refused, then why. */
export function clashRefusalOf(invoice: Invoice, refused: "Not printed" | "Not filed"): string | null {
  if (!invoice.numberClash || invoice.provider) return null;
  return `${refused}: renumber this invoice first. ${invoice.number ?? ""} is also the number of ${otherInvoice(invoice)}.`;
}

export interface NumberNoticeProps {
  invoice: InvoiceDetail;
  onRenumbered: (inv: InvoiceDetail) => void;
}

export function NumberNotice({ invoice, onRenumbered }: NumberNoticeProps) {
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const renumber = async () => {
    if (running) return;
    setRunning(true);
    setFailure(null);
    try {
      onRenumbered(await renumberInvoice(invoice.id));
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setRunning(false);
    }
  };
  const box = "mt-3 rounded-md border border-[var(--tint-amber-bg)] bg-[var(--tint-amber-bg)] px-3 py-2 text-sm text-[var(--tint-amber-fg)] print:hidden";
  if (invoice.numberClash) {
    const sent = invoice.provider !== null;
    return (
      <div role="alert" aria-label="Invoice number clash" className={box}>
        <p>
          {sent
            ? `${invoice.number ?? ""} is also the number of ${otherInvoice(invoice)}. This one was sent already: renumber the other one.`
            : clashRefusal(invoice)}
        </p>
        {!sent ? (
          <button type="button" className="mt-2 rounded-md border border-line px-3 py-1 text-sm" disabled={running} onClick={() => void renumber()}>
            {running ? "Renumbering…" : "Renumber"}
          </button>
        ) : null}
        {failure ? <p className="mt-1">{failure}</p> : null}
      </div>
    );
  }
  if (invoice.numberState === "provisional")
    return (
      <p role="status" aria-label="Provisional number" className="mt-3 text-sm text-ink-2 print:hidden">
        {`${invoice.number ?? ""} was numbered on this computer while your account could not be reached; it is confirmed at the next sync.`}
      </p>
    );
  return null;
}

/** An invoice's number in a list: two rows of one number say which of them is the clash. */
export function ListedNumber({ invoice }: { invoice: Invoice }) {
  if (!invoice.numberClash) return <>{invoice.number ?? "Draft"}</>;
  return (
    <span className="flex items-center gap-2">
      {invoice.number ?? "Draft"}
      <span
        className="rounded bg-[var(--tint-amber-bg)] px-1.5 text-xs text-[var(--tint-amber-fg)]"
        title={`Another invoice of your account is also ${invoice.number ?? "numbered so"}: open this one to renumber it.`}
      >
        Number clash
      </span>
    </span>
  );
}
