// The draft editor: client, lines, due date and terms, tax, notes, totals; saving, previewing and
// finalising. Its figures are its own; the stored totals are the store's.
import { useEffect, useState } from "react";
import { proposedContactName, providerDisplayName, taxRateNote } from "../../domain/accounting";
import type { InvoiceDetail, InvoiceInput } from "../../ipc/invoices";
import { CurrencyMismatch, draftLinesForPeriod } from "../../domain/invoiceLines";
import { formatMoney } from "../../domain/currency";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { draftToSave, editorProblem, editorTotals, type EditorState } from "./editorModel";
import type { InvoicesContext } from "./useInvoicesContext";
import { RaiseDialog, useAccountingLink, useAcctContacts, useMappedTaxPercent } from "./RaiseDialog";
import { useClientFields } from "./useClientFields";
import { useDraftRows } from "./useDraftRows";
import { useDraftSubmit } from "./useDraftSubmit";
import { useInvoicePreview } from "./useInvoicePreview";
import { PdfPages } from "../../components/pdf/PdfPages";
import { InvoiceDetailsEditor } from "../../components/invoice-details/InvoiceDetailsEditor";
import { useFinaliseChecks } from "./useFinaliseChecks";
import { ClientSection } from "./ClientSection";
import { DraftLinesSection } from "./DraftLinesSection";
import { FinaliseDialog } from "./FinaliseDialog";
import { ImportTimeDialog, type ImportChoice } from "./ImportTimeDialog";
import { TermsAndTotals } from "./TermsAndTotals";
import { useDueDate } from "./useDueDate";
import { useTaxState } from "./useTaxState";
import { useRaise } from "./useRaise";
import { useUnpricedNote } from "./useUnpricedNote";

export { rebuiltKey } from "./useDraftRows";
export { dueFromTermsKey } from "./useDueDate";

export interface InvoiceEditorProps {
  invoice: InvoiceDetail;
  ctx: InvoicesContext;
  workspaceId: string;
  onBack: () => void;
  onSaved: (inv: InvoiceDetail) => void;
  onFinalised: (inv: InvoiceDetail) => void;
  onDelete: () => void;
  /** Keeps the draft as typed when the editor is left with changes not saved yet. */
  onLeave: (input: InvoiceInput) => void;
}

export function InvoiceEditor({ invoice, ctx, workspaceId, onBack, onSaved, onFinalised, onDelete, onLeave }: InvoiceEditorProps) {
  const { tax, setTax } = useTaxState(invoice);
  const [notes, setNotes] = useState(invoice.notes ?? "");
  const { dueDate, setDueDate, termsText, changeTerms } = useDueDate(invoice, ctx, workspaceId);
  const [notice, setNotice] = useState<string | null>(null);
  const [importing, setImporting] = useState<ImportChoice | null>(null);
  const [contactId, setContactId] = useState<string | null>(null);
  const { link, refresh: refreshLink } = useAccountingLink(workspaceId, setContactId);
  const acct = useAcctContacts();
  const { contacts, create: createContact } = acct;
  const { company, setCompany, attention, setAttention, address, setAddress } = useClientFields(invoice, workspaceId);
  const draft = useDraftRows(invoice, ctx, workspaceId, setNotice);
  const { rows, addLines } = draft;

  const lines = rows.map((r) => r.line);
  // A blank company field shows the workspace's name as what the invoice is made out to; the
  // document, its preview and the ledger contact proposed for it say the same, with the F.A.O. line under it.
  const madeOutTo = company.trim() === "" && !ctx.memberMode ? ctx.workspaceName : company;
  const state: EditorState = { lines, tax, notes, clientCompany: madeOutTo, clientName: attention, clientAddress: address, dueDate };
  const totals = editorTotals(lines, tax);
  const problem = editorProblem(rows, tax);
  const { preview, showPreview, closePreview } = useInvoicePreview(invoice, ctx, state);
  const { saveLabel, saved, saveError, busy, finalising, one, saveAsTyped, save, finalise, askFinalise, cancelFinalise } = useDraftSubmit({
    invoice,
    ctx,
    state,
    problem,
    onSaved,
    onFinalised,
    onLeave,
  });

  useEffect(() => {
    void refreshLink();
  }, [refreshLink]);
  const { raising, setRaising, openRaise, raise } = useRaise({ invoice, ctx, workspaceId, link, refreshLink, acct, contactId, one, saveAsTyped, onFinalised });

  const unpriced = useUnpricedNote(ctx.memberMode ? null : workspaceId, invoice.periodStart, invoice.periodEnd, rows.length);

  const [details, setDetails] = useState(false);
  const raiseProvider = raising !== null ? link.provider : null;
  const { checks, recheck } = useFinaliseChecks(invoice.id, raiseProvider, finalising !== null || raising !== null);
  const closeDetails = () => {
    setDetails(false);
    recheck();
  };

  const dialogOpen = raising !== null;

  const mappedTax = useMappedTaxPercent(link.provider, link.mapping?.taxTaxable?.id ?? null, dialogOpen);
  const asSaved = draftToSave(invoice, state, ctx.currency);
  const taxNote = link.provider
    ? taxRateNote(asSaved.taxRateBps, asSaved.taxLabel !== null && lines.some((l) => l.taxable), link.mapping, mappedTax, providerDisplayName(link.provider))
    : null;

  const openImport = () =>
    void draftLinesForPeriod(workspaceId, invoice.periodStart ?? 0, invoice.periodEnd ?? 0).then(
      (built) => setImporting({ lines: built.timeLines, ticked: built.timeLines.map(() => true) }),
      // Time priced in another currency cannot come in; say why rather than doing nothing.
      (e: unknown) => {
        if (e instanceof CurrencyMismatch) setNotice(e.message);
      },
    );
  const money = (minor: number) => formatMoney(minor, ctx.currency);

  return (
    <div className="h-full overflow-y-auto p-6 pt-0 text-ink">
      {/* The title stays in view while the draft scrolls under it, on the page's own background. */}
      <div className="sticky top-0 z-10 -mx-6 flex items-center gap-3 bg-app px-6 pb-3 pt-6">
        <button type="button" className="rounded-md px-2 py-1 text-sm text-ink-2 hover:bg-raise" onClick={onBack}>
          ← Invoices
        </button>
        <h1 className="text-xl font-semibold">{`${invoice.number ?? "Draft invoice"} · ${ctx.workspaceName}`}</h1>
        <span className="rounded-full px-2 py-0.5 text-xs" style={{ background: "var(--color-app)", color: "var(--color-ink-2)" }}>
          Draft
        </span>
      </div>
      {notice ? <p className="mt-2 rounded-md bg-brand-pale px-3 py-2 text-sm text-brand-ink">{notice}</p> : null}
      {unpriced ? (
        <p role="status" aria-label="Time without a rate" className="mt-2 rounded-md bg-[var(--tint-amber-bg)] px-3 py-2 text-sm text-[var(--tint-amber-fg)]">
          {unpriced}
        </p>
      ) : null}

      {!ctx.memberMode ? (
        <ClientSection ctx={ctx} workspaceId={workspaceId} company={company} setCompany={setCompany} attention={attention} setAttention={setAttention} address={address} setAddress={setAddress} />
      ) : null}

      <DraftLinesSection draft={draft} retainerMinor={ctx.retainerMinor} openImport={openImport} />

      <TermsAndTotals
        dueDate={dueDate}
        setDueDate={setDueDate}
        termsText={termsText}
        changeTerms={changeTerms}
        tax={tax}
        setTax={setTax}
        notes={notes}
        setNotes={setNotes}
        totals={totals}
        money={money}
      />

      {problem ?? saveError ? (
        <p role="alert" className="mt-3 text-sm text-burn-hot-text">
          {problem ?? saveError}
        </p>
      ) : null}
      <footer className="mt-4 flex flex-wrap items-center gap-2">
        <SecondaryButton onClick={onDelete}>Delete draft</SecondaryButton>
        <span className="flex-1 text-xs text-ink-2">
          {`${formatMoney(totals.total, ctx.currency)} total · ${
            link.provider
              ? `raised in ${providerDisplayName(link.provider)} as a draft, then locked here · the number now comes from ${providerDisplayName(link.provider)}'s own series, not your next invoice number`
              : "finalising assigns the number & locks it"
          }`}
        </span>
        {saved ? (
          <span role="status" className="text-sm text-ink-2">
            Saved.
          </span>
        ) : null}
        <SecondaryButton onClick={() => void showPreview()}>Preview</SecondaryButton>
        <SecondaryButton disabled={busy || problem !== null} onClick={() => void save()}>
          {saveLabel}
        </SecondaryButton>
        {link.provider ? (
          <PrimaryButton disabled={busy || rows.length === 0 || problem !== null} onClick={openRaise}>
            {`Raise in ${providerDisplayName(link.provider)}`}
          </PrimaryButton>
        ) : (
          <PrimaryButton disabled={busy || rows.length === 0 || problem !== null} onClick={askFinalise}>
            Finalise
          </PrimaryButton>
        )}
      </footer>

      {finalising ? (
        <FinaliseDialog
          finalising={finalising}
          ctx={ctx}
          lineCount={rows.length}
          totalText={money(totals.total)}
          checks={checks}
          openDetails={() => setDetails(true)}
          cancelFinalise={cancelFinalise}
          finalise={finalise}
        />
      ) : null}

      {raising && link.provider ? (
        <RaiseDialog
          provider={link.provider}
          mapping={link.mapping}
          workspaceName={ctx.workspaceName}
          colour={ctx.colour}
          lineCount={rows.length}
          totalText={money(totals.total)}
          contacts={contacts}
          selected={contactId}
          proposedName={proposedContactName(madeOutTo, attention, ctx.workspaceName)}
          running={raising.running || busy}
          error={raising.error}
          onSelect={setContactId}
          onCreate={() => {
            const provider = link.provider;
            if (!provider) return;
            void createContact(provider, proposedContactName(madeOutTo, attention, ctx.workspaceName)).then((made) => made && setContactId(made.id));
          }}
          numberNote={checks?.clash ?? null}
          taxNote={taxNote}
          onCancel={() => setRaising(null)}
          onConfirm={() => link.provider && void raise(link.provider)}
        />
      ) : null}

      {details ? <InvoiceDetailsEditor mode="business" onClose={closeDetails} /> : null}

      {importing ? <ImportTimeDialog importing={importing} setImporting={setImporting} addLines={addLines} money={money} /> : null}

      {preview ? (
        <Modal label="Invoice preview" wide onBackdrop={closePreview}>
          <div className="flex items-center justify-between">
            <h2 className="font-semibold">{invoice.number ? `Preview - ${invoice.number}` : "Preview (draft - no number until you finalise)"}</h2>
            <button type="button" aria-label="Close" className="text-ink-3" onClick={closePreview}>
              ×
            </button>
          </div>
          <PdfPages pages={preview} label="Invoice preview" className="mt-3 max-h-[70vh]" />
        </Modal>
      ) : null}
    </div>
  );
}
