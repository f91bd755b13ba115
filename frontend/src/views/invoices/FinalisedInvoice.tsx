// A finalised invoice: its toolbar (paid, filing, printing) and the paper, drawn from the snapshots
// it was issued with.
import { useEffect, useRef, useState } from "react";
import { fileInvoicePdf, setInvoicePaid, type InvoiceDetail } from "../../ipc/invoices";
import { accountingUnlinkInvoice, brokerConnectionsList } from "../../ipc/accounting";
import { homeCreateTab, openWorkspace } from "../../ipc/home";
import { accountingErrorText, connectedProvider, providerDisplayName, safeDeepLink, viewInTitle } from "../../domain/accounting";
import { errorText, dayText } from "../../domain/format";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { invoicePdfBase64, pdfDate, periodDaysText, readSnapshot } from "../../domain/invoicePdf";
import { linesBySection } from "../../domain/invoiceLines";
import { formatMoney } from "../../domain/currency";
import { StatusBadge } from "./parts";
import { withPrintableLogo } from "../../media/printableLogo";
import { quantityCell, unitPriceCell } from "../../domain/lineQuantity";
import type { InvoicesContext } from "./useInvoicesContext";
import { NumberNotice, clashRefusalOf } from "./NumberClash";

export interface FinalisedInvoiceProps {
  invoice: InvoiceDetail;
  ctx: InvoicesContext;
  workspaceId: string;
  /** Files the PDF as soon as the page opens (right after finalising). */
  fileOnOpen?: boolean;
  onBack: () => void;
  onChanged: (inv: InvoiceDetail) => void;
  /** The invoice came back as a draft after its link to the accounting package was dropped. */
  onUnlinked: (inv: InvoiceDetail) => void;
}

/**
 * What a failed filing says: the cloud-files commands answer "not implemented" until cloud files
 * exist, which is no network or sign-in trouble and no reason to retry; any other failure is
 * shown as the back end put it.
 */
export function filingFailureText(error: unknown): string {
  const text = errorText(error);
  if (/^not implemented: cfm_/.test(text))
    return "Filing PDFs into Files › Invoices isn't available yet: cloud files are not part of this version. Use 'Print / PDF' to keep a copy.";
  return `Couldn't file the PDF: ${text} - use 'Save PDF to files' to retry.`;
}

const toolButton = "rounded-md border border-line px-3 py-1.5 text-sm disabled:opacity-50";

export function FinalisedInvoice({ invoice, ctx, workspaceId, fileOnOpen = false, onBack, onChanged, onUnlinked }: FinalisedInvoiceProps) {
  const [message, setMessage] = useState<string | null>(null);
  const [paying, setPaying] = useState(false);
  const [unlinkOpen, setUnlinkOpen] = useState(false);
  const [unlinking, setUnlinking] = useState(false);
  const packageName = invoice.provider ? providerDisplayName(invoice.provider) : null;

  const unlink = async () => {
    if (unlinking) return;
    setUnlinking(true);
    try {
      const draft = await accountingUnlinkInvoice(invoice.id);
      setUnlinkOpen(false);
      onUnlinked(draft);
    } catch (e) {
      setUnlinkOpen(false);
      setMessage(accountingErrorText(e));
    } finally {
      setUnlinking(false);
    }
  };

  const printRefusal = clashRefusalOf(invoice, "Not printed");
  const fileRefusal = clashRefusalOf(invoice, "Not filed");
  const file = async () => {
    if (fileRefusal) {
      setMessage(fileRefusal);
      return;
    }
    setMessage("Filing the PDF to Files › Invoices…");
    try {
      const name = invoice.number ? `${invoice.number}.pdf` : "invoice.pdf";
      await fileInvoicePdf(workspaceId, ctx.workspaceName, name, await invoicePdfBase64(await withPrintableLogo(invoice)));
      setMessage("Filed to Files › Invoices.");
    } catch (e) {
      setMessage(filingFailureText(e));
    }
  };

  // Filing runs once, for the invoice the page opened with.
  const filed = useRef(false);
  const fileNow = useRef(file);
  fileNow.current = file;
  useEffect(() => {
    if (!fileOnOpen || filed.current) return;
    filed.current = true;
    void fileNow.current();
  }, [fileOnOpen]);

  // "View in" opens the service's page as a tab of the invoice's workspace, whose web data holds
  // the sign-in to the service.
  const deepLink = invoice.provider ? safeDeepLink(invoice.providerDeepLink) : null;
  const [connected, setConnected] = useState<string | null>(null);
  useEffect(() => {
    if (!deepLink) return;
    let live = true;
    brokerConnectionsList().then(
      (listed) => live && setConnected(connectedProvider(listed.connections)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [deepLink]);

  const viewIn = async (link: string) => {
    try {
      await openWorkspace(invoice.wsId);
      await homeCreateTab(invoice.wsId, link);
    } catch (e) {
      setMessage(`Could not open the Workspace: ${errorText(e)}`);
    }
  };

  const togglePaid = async () => {
    if (paying) return;
    setPaying(true);
    try {
      onChanged(await setInvoicePaid(invoice.id, invoice.paidAt === null));
    } catch {
      // The page keeps showing the invoice as it was.
    } finally {
      setPaying(false);
    }
  };

  const biz = readSnapshot(invoice.businessSnapshot);
  const client = readSnapshot(invoice.clientSnapshot);
  const money = (minor: number) => formatMoney(minor, invoice.currency);
  const sections = linesBySection(invoice.lines);
  const headings = sections.some((s) => s.group !== null);
  const billTo = client("company") || client("name") || ctx.workspaceName;
  const closing = [invoice.notes ?? "", !invoice.dueDate && biz("paymentTerms") ? `Terms: ${biz("paymentTerms")}` : "", biz("paymentDetails"), biz("footer")].filter(
    (t) => t !== "",
  );

  return (
    <div className="h-full overflow-y-auto p-6 text-ink">
      <div className="flex flex-wrap items-center gap-2 print:hidden">
        <button type="button" className="rounded-md px-2 py-1 text-sm text-ink-2 hover:bg-raise" onClick={onBack}>
          ← Invoices
        </button>
        <span className="text-sm text-ink-2">Issued · locked</span>
        <StatusBadge invoice={invoice} context="page" />
        {invoice.paidAt !== null ? <span className="text-sm text-ink-2">{`Paid ${dayText(invoice.paidAt * 1000)}`}</span> : null}
        <span className="flex-1" />
        {deepLink && invoice.provider ? (
          <button
            type="button"
            className={toolButton}
            title={viewInTitle(invoice.provider, connected)}
            onClick={() => void viewIn(deepLink)}
          >
            {`View in ${providerDisplayName(invoice.provider)}`}
          </button>
        ) : null}
        {packageName ? (
          <button
            type="button"
            className={toolButton}
            title={`If you deleted or voided the draft in ${packageName}: drop the link and make this invoice's time and expenses billable again`}
            onClick={() => setUnlinkOpen(true)}
          >
            Unlink
          </button>
        ) : null}
        <button type="button" className={toolButton} disabled={paying} onClick={() => void togglePaid()}>
          {invoice.paidAt === null ? "Mark as paid" : "Mark as unpaid"}
        </button>
        <button type="button" className={toolButton} title="Re-save this invoice's PDF into the workspace's Files › Invoices" onClick={() => void file()}>
          Save PDF to files
        </button>
        <button type="button" className={toolButton} onClick={() => (printRefusal ? setMessage(printRefusal) : window.print())}>
          Print / PDF
        </button>
      </div>
      {packageName ? <h2 className="mt-3 text-base font-semibold print:hidden">{`Raised and sent to ${packageName}`}</h2> : null}
      <NumberNotice
        invoice={invoice}
        onRenumbered={(renumbered) => {
          // A refusal said of the old number would outlive the clash it was about.
          setMessage(null);
          onChanged(renumbered);
        }}
      />
      {unlinkOpen && packageName ? (
        <Modal label={`Unlink from ${packageName}?`} onBackdrop={() => setUnlinkOpen(false)}>
          <h3 className="text-base font-semibold">{`Unlink from ${packageName}?`}</h3>
          <p className="mt-2 text-sm text-ink-2">
            {`For when you've deleted or voided the draft in ${packageName}. This invoice goes back to a draft here, its number is dropped, and its time and expenses become billable again. Nothing changes in ${packageName}.`}
          </p>
          <div className="mt-4 flex justify-end gap-2">
            <SecondaryButton onClick={() => setUnlinkOpen(false)}>Cancel</SecondaryButton>
            <PrimaryButton onClick={() => void unlink()}>{unlinking ? "…" : "Unlink"}</PrimaryButton>
          </div>
        </Modal>
      ) : null}
      {message ? (
        <p className="mt-2 text-sm text-ink-2 print:hidden" role="status">
          {message}
        </p>
      ) : null}

      <article className="paper mx-auto mt-4 max-w-[800px] rounded-md bg-white p-10 text-sm text-black shadow print:shadow-none" aria-label="Invoice">
        {biz("logo") ? <img src={biz("logo")} alt="" className="mx-auto mb-4 max-h-16 max-w-[240px]" /> : null}
        <div className="flex justify-between gap-6">
          <div>
            <p className="text-base font-semibold">{biz("name") || "Your business"}</p>
            {biz("address") ? <p className="whitespace-pre-line text-gray-600">{biz("address")}</p> : null}
            {[biz("email"), biz("phone")].some(Boolean) ? <p className="text-gray-600">{[biz("email"), biz("phone")].filter(Boolean).join(" · ")}</p> : null}
            {biz("taxNumber") ? <p className="text-gray-600">{`Tax no. ${biz("taxNumber")}`}</p> : null}
          </div>
          <div className="text-right">
            <p className="text-2xl font-bold tracking-wide">INVOICE</p>
            <p>{invoice.number}</p>
            <p className="text-gray-600">{pdfDate(invoice.issueDate)}</p>
            {invoice.dueDate !== null ? <p className="text-gray-600">{`Due ${pdfDate(invoice.dueDate)}`}</p> : null}
          </div>
        </div>
        <div className="mt-6 flex justify-between gap-6">
          <div>
            <p className="text-xs font-semibold text-gray-500">Bill to</p>
            <p className="font-medium">{billTo}</p>
            {client("company") && client("name") ? <p>{`F.A.O. ${client("name")}`}</p> : null}
            {client("address") ? <p className="whitespace-pre-line text-gray-600">{client("address")}</p> : null}
          </div>
          {invoice.periodStart !== null && invoice.periodEnd !== null ? (
            <div className="text-right">
              <p className="text-xs font-semibold text-gray-500">Period</p>
              <p>{periodDaysText(invoice.periodStart, invoice.periodEnd)}</p>
            </div>
          ) : null}
        </div>
        <table className="mt-6 w-full">
          <thead>
            <tr className="border-b border-gray-300 text-left text-xs text-gray-500">
              <th className="py-1">Description</th>
              <th className="text-right">Qty</th>
              <th className="text-right">Unit</th>
              <th className="text-right">Amount</th>
            </tr>
          </thead>
          {sections.map((s) => (
            <tbody key={s.group ?? ""}>
              {headings ? (
                <tr>
                  <td colSpan={4} className="pt-3 text-xs font-semibold text-gray-500">
                    {s.group ?? "General"}
                  </td>
                </tr>
              ) : null}
              {s.lines.map((l) => (
                <tr key={l.id}>
                  <td className="py-1">{l.description}</td>
                  <td className="text-right">{l.quantity !== null ? quantityCell(l.kind, l.quantity) : ""}</td>
                  <td className="text-right">{l.unitPriceMinor !== null ? unitPriceCell(l.kind, money(l.unitPriceMinor)) : ""}</td>
                  <td className="text-right">{money(l.amountMinor)}</td>
                </tr>
              ))}
              {headings && s.group !== null ? (
                <tr>
                  <td colSpan={3} className="text-right text-xs font-semibold">{`${s.group} subtotal`}</td>
                  <td className="text-right text-xs font-semibold">{money(s.lines.reduce((sum, l) => sum + l.amountMinor, 0))}</td>
                </tr>
              ) : null}
            </tbody>
          ))}
        </table>
        <dl className="ml-auto mt-4 w-64">
          <div className="flex justify-between">
            <dt>Subtotal</dt>
            <dd>{money(invoice.subtotalMinor)}</dd>
          </div>
          {invoice.taxAmountMinor > 0 ? (
            <div className="flex justify-between">
              <dt>{`${invoice.taxLabel ?? ""} ${invoice.taxRateBps / 100}%`}</dt>
              <dd>{money(invoice.taxAmountMinor)}</dd>
            </div>
          ) : null}
          <div className="flex justify-between font-bold">
            <dt>Total</dt>
            <dd>{money(invoice.totalMinor)}</dd>
          </div>
        </dl>
        {closing.length > 0 ? (
          <div className="mt-6 space-y-2 border-t border-gray-300 pt-3 text-xs whitespace-pre-line text-gray-600">
            {closing.map((t, i) => (
              <p key={i}>{t}</p>
            ))}
          </div>
        ) : null}
      </article>
    </div>
  );
}
