// The draft editor: client, lines, due date and terms, tax, notes, totals; saving, previewing and
// finalising. Its figures are its own; the stored totals are the store's.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { accountPrefSet } from "../../ipc/account_prefs";
import { accountingPushInvoice } from "../../ipc/accounting";
import { contactChoiceKey, contactChoiceValue, proposedContactName, providerDisplayName, taxRateNote } from "../../domain/accounting";
import { saveInvoice, type InvoiceDetail, type LineInput } from "../../ipc/invoices";
import { combineTimeLines, CurrencyMismatch, draftLinesForPeriod, unpricedNote, unpricedTimeForPeriod } from "../../domain/invoiceLines";
import { formatMoney } from "../../domain/currency";
import { unixToDayField } from "../../domain/expenses";
import { errorText } from "../../domain/format";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import {
  draftToSave,
  editorProblem,
  editorTotals,
  hoursAndMinutes,
  newLineTaxable,
  noonAfter,
  noonOfDayField,
  taxStateOf,
  type EditorState,
  type TaxState,
} from "./editorModel";
import { termsKey, type InvoicesContext } from "./useInvoicesContext";
import { RaiseDialog, useAccountingLink, useAcctContacts, useMappedTaxPercent } from "./RaiseDialog";
import { useClientFields } from "./useClientFields";
import { rowOf, useDraftRows } from "./useDraftRows";
import { useDraftSubmit } from "./useDraftSubmit";
import { useInvoicePreview } from "./useInvoicePreview";
import { PdfPages } from "../../components/pdf/PdfPages";
import { InvoiceDetailsEditor } from "../../components/invoice-details/InvoiceDetailsEditor";
import { DateField } from "../../components/form/DateField";
import { useFinaliseChecks } from "./useFinaliseChecks";

export { rebuiltKey } from "./useDraftRows";

/** Marks a draft whose due date was filled from its terms. */
export const dueFromTermsKey = (invoiceId: string) => `tovelin.dueFromTerms.${invoiceId}`;

const field = "rounded-md border border-line bg-raise px-2 py-1 text-sm";

function Hint({ children }: { children: ReactNode }) {
  return <p className="mt-1 text-xs text-ink-3">{children}</p>;
}

export interface InvoiceEditorProps {
  invoice: InvoiceDetail;
  ctx: InvoicesContext;
  workspaceId: string;
  onBack: () => void;
  onSaved: (inv: InvoiceDetail) => void;
  onFinalised: (inv: InvoiceDetail) => void;
  onDelete: () => void;
}

export function InvoiceEditor({ invoice, ctx, workspaceId, onBack, onSaved, onFinalised, onDelete }: InvoiceEditorProps) {
  const [tax, setTax] = useState<TaxState>(() => taxStateOf(invoice));
  const [notes, setNotes] = useState(invoice.notes ?? "");
  const [dueDate, setDueDate] = useState<number | null>(invoice.dueDate);
  const [terms, setTerms] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [importing, setImporting] = useState<{ lines: LineInput[]; ticked: boolean[] } | null>(null);
  const [contactId, setContactId] = useState<string | null>(null);
  const [raising, setRaising] = useState<{ running: boolean; error: string | null } | null>(null);
  const { link, refresh: refreshLink } = useAccountingLink(workspaceId, setContactId);
  const { contacts, load: loadContacts, create: createContact } = useAcctContacts();
  const { company, setCompany, attention, setAttention, address, setAddress } = useClientFields(invoice, workspaceId);
  const { rows, setRows, updateRow, setQty, setUnit, setAmount, addLines } = useDraftRows(invoice, ctx, workspaceId, setNotice);

  const lines = rows.map((r) => r.line);
  // A blank company field shows the workspace's name as what the invoice is made out to; the
  // document, its preview and the ledger contact proposed for it say the same, with the F.A.O. line under it.
  const madeOutTo = company.trim() === "" && !ctx.memberMode ? ctx.workspaceName : company;
  const state: EditorState = { lines, tax, notes, clientCompany: madeOutTo, clientName: attention, clientAddress: address, dueDate };
  const totals = editorTotals(lines, tax);
  const problem = editorProblem(rows, tax);
  const { preview, showPreview, closePreview } = useInvoicePreview(invoice, ctx, state);
  const { saveLabel, busy, finalising, one, save, finalise, askFinalise, cancelFinalise } = useDraftSubmit({
    invoice,
    ctx,
    state,
    problem,
    onSaved,
    onFinalised,
  });

  useEffect(() => {
    void refreshLink();
  }, [refreshLink]);

  const unpriced = useUnpricedNote(ctx.memberMode ? null : workspaceId, invoice.periodStart, invoice.periodEnd, rows.length);

  const [details, setDetails] = useState(false);
  const raiseProvider = raising !== null ? link.provider : null;
  const { checks, recheck } = useFinaliseChecks(invoice.id, raiseProvider, finalising !== null || raising !== null);
  const closeDetails = () => {
    setDetails(false);
    recheck();
  };

  // The picker loads the package's contacts while the dialog is open and none are loaded yet: once
  // per opening, so that a failed load is tried again only when the dialog is opened again.
  const contactsAsked = useRef(false);
  const dialogOpen = raising !== null;
  useEffect(() => {
    if (!dialogOpen || !link.provider || contacts.list || contactsAsked.current) return;
    contactsAsked.current = true;
    void loadContacts(link.provider);
  }, [dialogOpen, link.provider, contacts.list, loadContacts]);

  const mappedTax = useMappedTaxPercent(link.provider, link.mapping?.taxTaxable?.id ?? null, dialogOpen);
  const asSaved = draftToSave(invoice, state, ctx.currency);
  const taxNote = link.provider
    ? taxRateNote(asSaved.taxRateBps, asSaved.taxLabel !== null && lines.some((l) => l.taxable), link.mapping, mappedTax, providerDisplayName(link.provider))
    : null;

  const openRaise = () => {
    contactsAsked.current = false;
    setRaising({ running: false, error: null });
    void refreshLink();
  };

  const raise = (provider: string) => {
    if (!contactId) {
      setRaising({ running: false, error: `Choose the ${providerDisplayName(provider)} contact this invoice is for.` });
      return;
    }
    return one(async () => {
      setRaising({ running: true, error: null });
      try {
        await saveInvoice(draftToSave(invoice, state, ctx.currency));
        const done = await accountingPushInvoice(invoice.id, provider, contactId, ctx.memberMode ? false : null);
        void accountPrefSet(contactChoiceKey(workspaceId), contactChoiceValue(provider, contactId, contacts.list)).catch(() => undefined);
        setRaising(null);
        onFinalised(done);
      } catch (e) {
        setRaising({ running: false, error: errorText(e) });
      }
    });
  };

  // A draft that has no due date yet takes the one its terms give, once: the field then shows the
  // date the terms promise, and a due date cleared on purpose afterwards stays cleared.
  useEffect(() => {
    if (!ctx.termsLoaded || invoice.dueDate !== null || invoice.issueDate !== null || !/^\d+$/.test(ctx.termsText)) return;
    const key = dueFromTermsKey(invoice.id);
    if (localStorage.getItem(key)) return;
    localStorage.setItem(key, "1");
    setDueDate((d) => d ?? noonAfter(new Date(), Number(ctx.termsText)));
  }, [ctx.termsLoaded, ctx.termsText, invoice.id, invoice.dueDate, invoice.issueDate]);

  const changeTerms = (raw: string) => {
    const text = raw.replace(/\D/g, "");
    setTerms(text);
    void accountPrefSet(termsKey(workspaceId), text).catch(() => undefined);
    if (/^\d+$/.test(text)) {
      const from = invoice.issueDate !== null ? new Date(invoice.issueDate * 1000) : new Date();
      setDueDate(noonAfter(from, Number(text)));
    }
  };

  const openImport = () =>
    void draftLinesForPeriod(workspaceId, invoice.periodStart ?? 0, invoice.periodEnd ?? 0).then(
      (built) => setImporting({ lines: built.timeLines, ticked: built.timeLines.map(() => true) }),
      // Time priced in another currency cannot come in; say why rather than doing nothing.
      (e: unknown) => {
        if (e instanceof CurrencyMismatch) setNotice(e.message);
      },
    );

  const timeLineCount = lines.filter((l) => l.kind === "time").length;
  const contactNames = ctx.contacts.map((c) => c.name ?? "").filter((n) => n !== "");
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
        <section className="mt-4 grid gap-3 rounded-xl bg-card p-4 shadow-sm" aria-label="Client">
          <label className="text-sm">
            <span className="font-medium">Made out to (company)</span>
            <input dir="auto" className={`${field} mt-1 w-full`} placeholder={ctx.workspaceName || "Company name"} value={company} onChange={(e) => setCompany(e.target.value)} />
            <Hint>Left empty it uses the Workspace name.</Hint>
          </label>
          <label className="text-sm">
            <span className="font-medium">For the attention of</span>
            <input
              dir="auto"
              className={`${field} mt-1 w-full`}
              placeholder="Person (from Contacts or typed)"
              list="invoice-contacts"
              value={attention}
              onChange={(e) => {
                const name = e.target.value;
                setAttention(name);
                const contact = ctx.contacts.find((c) => c.name === name);
                if (contact?.company && company.trim() === "") setCompany(contact.company);
              }}
            />
            <datalist id="invoice-contacts">
              {contactNames.map((n) => (
                <option key={n} value={n} />
              ))}
            </datalist>
          </label>
          <label className="text-sm">
            <span className="font-medium">Their address</span>
            <textarea dir="auto" className={`${field} mt-1 w-full`} rows={3} placeholder="Shown under Bill to (optional)" value={address} onChange={(e) => setAddress(e.target.value)} />
          </label>
        </section>
      ) : null}

      <section className="mt-4 rounded-xl bg-card p-4 shadow-sm">
        <table className="w-full text-sm">
          <thead>
            {/* Each column keeps a gutter on its right, so one line's fields never touch. */}
            <tr className="text-left text-xs text-ink-2 [&>th]:pb-1 [&>th]:pr-3">
              <th>Description</th>
              <th>Qty</th>
              <th>Unit</th>
              <th>Amount</th>
              <th>Tax</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i} className="border-t border-line [&>td]:py-1 [&>td]:pr-3">
                <td>
                  <input dir="auto" aria-label="Description" className={`${field} w-full`} value={r.line.description} onChange={(e) => updateRow(i, (x) => ({ ...x, line: { ...x.line, description: e.target.value } }))} />
                  {r.line.groupLabel ? (
                    <span className="ml-1 rounded bg-raise px-1 text-xs text-ink-2" title={`From sub-workspace: ${r.line.groupLabel}`}>
                      {r.line.groupLabel}
                    </span>
                  ) : null}
                </td>
                <td>
                  <input aria-label="Qty" className={`${field} w-16`} inputMode="decimal" value={r.qty} onChange={(e) => setQty(i, e.target.value)} />
                  {r.line.kind === "time" && r.line.quantity !== null ? (
                    <span className="ml-1 whitespace-nowrap text-xs text-ink-2">{`h (${hoursAndMinutes(r.line.quantity)})`}</span>
                  ) : null}
                </td>
                <td>
                  <input aria-label="Unit" className={`${field} w-24`} inputMode="decimal" value={r.unit} onChange={(e) => setUnit(i, e.target.value)} />
                </td>
                <td>
                  <input aria-label="Amount" className={`${field} w-24`} inputMode="decimal" value={r.amount} onChange={(e) => setAmount(i, e.target.value)} />
                </td>
                <td>
                  <input type="checkbox" aria-label="Taxable" checked={r.line.taxable} onChange={(e) => updateRow(i, (x) => ({ ...x, line: { ...x.line, taxable: e.target.checked } }))} />
                </td>
                <td>
                  <button type="button" aria-label="Remove line" className="px-2 text-ink-3" onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}>
                    ×
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <div className="mt-3 flex flex-wrap gap-2">
          <SecondaryButton
            onClick={() =>
              addLines([{ kind: "manual", sourceRef: null, description: "", quantity: null, unitPriceMinor: null, amountMinor: 0, taxable: newLineTaxable(rows.map((r) => r.line)), groupLabel: null }])
            }
          >
            Add line
          </SecondaryButton>
          {timeLineCount >= 2 ? (
            <button
              type="button"
              className="rounded-md border border-line px-4 py-2 text-sm"
              title="Fold the time lines into one per section - the client sees a bulk amount instead of your category breakdown. Each entry still counts as invoiced exactly once."
              onClick={() => setRows((rs) => combineTimeLines(rs.map((r) => r.line)).map(rowOf))}
            >
              Combine time lines
            </button>
          ) : null}
          {ctx.retainerMinor > 0 ? (
            <>
              <button
                type="button"
                className="rounded-md border border-line px-4 py-2 text-sm"
                title="Add the retainer as a line at its set value (edit the label or amount as needed)"
                onClick={() =>
                  addLines([{ kind: "retainer", sourceRef: null, description: "Retainer", quantity: 1, unitPriceMinor: ctx.retainerMinor, amountMinor: ctx.retainerMinor, taxable: true, groupLabel: null }])
                }
              >
                Add retainer
              </button>
              <button
                type="button"
                className="rounded-md border border-line px-4 py-2 text-sm"
                title="Pull this period's time charges in as overage (each entry is invoiceable only once)"
                onClick={openImport}
              >
                Import time…
              </button>
            </>
          ) : null}
        </div>
      </section>

      <section className="mt-4 grid gap-4 rounded-xl bg-card p-4 shadow-sm md:grid-cols-2">
        <div>
          <div className="text-sm">
            <span className="font-medium">Due date</span>
            <div className="mt-1">
              <DateField
                label="Due date"
                className={field}
                placeholder="No due date"
                value={dueDate === null ? "" : unixToDayField(dueDate)}
                onChange={(day) => setDueDate(noonOfDayField(day))}
              />
            </div>
          </div>
          <Hint>Drives Outstanding / Overdue after you finalise. Leave it empty and the invoice simply stays Outstanding until you mark it paid.</Hint>
          <div className="mt-3 text-sm">
            <span className="font-medium">Payment terms</span>
            <div className="mt-1 flex items-center gap-2">
              <input aria-label="Payment terms (days)" className={`${field} w-16`} inputMode="numeric" value={terms ?? ctx.termsText} onChange={(e) => changeTerms(e.target.value)} />
              <span className="text-ink-2">days</span>
              <button type="button" className="rounded-md border border-line px-2 py-1 text-xs" onClick={() => changeTerms("0")}>
                On receipt
              </button>
              {[7, 30].map((n) => (
                <button key={n} type="button" className="rounded-md border border-line px-2 py-1 text-xs" onClick={() => changeTerms(String(n))}>
                  {`Net ${n}`}
                </button>
              ))}
            </div>
            <Hint>Days to pay from the invoice date - it sets the due date below. 0 means due on receipt. Whatever you use here is remembered for this Workspace.</Hint>
          </div>
          <div className="mt-3 text-sm">
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={tax.on} onChange={(e) => setTax({ ...tax, on: e.target.checked })} />
              <span className="font-medium">Add tax</span>
            </label>
            {tax.on ? (
              <div className="mt-1 flex gap-2">
                <input dir="auto" aria-label="Tax label" className={`${field} w-24`} placeholder="VAT" value={tax.label} onChange={(e) => setTax({ ...tax, label: e.target.value })} />
                <input aria-label="Tax rate (%)" className={`${field} w-20`} inputMode="decimal" value={tax.rate} onChange={(e) => setTax({ ...tax, rate: e.target.value })} />
                <span className="self-center text-ink-2">%</span>
              </div>
            ) : (
              <Hint>No tax on this invoice (e.g. not VAT registered).</Hint>
            )}
          </div>
          <textarea dir="auto" aria-label="Notes" className={`${field} mt-3 w-full`} rows={3} placeholder="Notes (shown on the invoice)" value={notes} onChange={(e) => setNotes(e.target.value)} />
        </div>
        <dl className="self-end text-sm" aria-label="Totals">
          <div className="flex justify-between">
            <dt>Subtotal</dt>
            <dd>{money(totals.subtotal)}</dd>
          </div>
          {tax.on ? (
            <div className="flex justify-between">
              <dt>{`${tax.label.trim() || "Tax"} ${tax.rate.trim() || "0"}%`}</dt>
              <dd>{money(totals.tax)}</dd>
            </div>
          ) : null}
          <div className="flex justify-between font-semibold">
            <dt>Total</dt>
            <dd>{money(totals.total)}</dd>
          </div>
        </dl>
      </section>

      {problem ? (
        <p role="alert" className="mt-3 text-sm text-burn-hot-text">
          {problem}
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
        <Modal label="Finalise this invoice?" onBackdrop={() => !finalising.running && cancelFinalise()}>
          <h2 className="text-lg font-semibold">Finalise this invoice?</h2>
          <p className="mt-2 text-sm text-ink-2">
            This assigns the invoice its number and locks it. You won&apos;t be able to edit the line items, tax, or notes afterwards.
          </p>
          <div className="mt-3 flex items-center gap-2 rounded-md bg-raise px-3 py-2 text-sm">
            <span className="inline-block h-3 w-3 rounded-full" style={{ background: ctx.colour ?? "var(--color-ink-3)" }} />
            <span className="font-medium">{ctx.workspaceName}</span>
            <span className="text-ink-2">{`· ${rows.length} ${rows.length === 1 ? "line" : "lines"}`}</span>
            <span className="ml-auto font-semibold">{money(totals.total)}</span>
          </div>
          {checks?.number ? <p className="mt-2 text-sm text-ink-2">{`It will be numbered ${checks.number}.`}</p> : null}
          {checks?.clash ? (
            <div role="alert" aria-label="Number already used" className="mt-2 rounded-md border border-[var(--tint-amber-bg)] bg-[var(--tint-amber-bg)] px-3 py-2 text-sm text-[var(--tint-amber-fg)]">
              <p>{checks.clash}</p>
              <button type="button" className="mt-1 font-medium underline" onClick={() => setDetails(true)}>
                Open Business details
              </button>
            </div>
          ) : null}
          {checks?.missingAddress ? (
            <div role="alert" aria-label="No seller address" className="mt-2 rounded-md border border-[var(--tint-amber-bg)] bg-[var(--tint-amber-bg)] px-3 py-2 text-sm text-[var(--tint-amber-fg)]">
              <p>Your business address isn&apos;t set, so this invoice won&apos;t show where it is from. Most clients and tax offices need it.</p>
              <button type="button" className="mt-1 font-medium underline" onClick={() => setDetails(true)}>
                Add business details
              </button>
            </div>
          ) : null}
          {finalising.error ? (
            <p role="alert" className="mt-2 text-sm text-danger">
              {finalising.error}
            </p>
          ) : null}
          <div className="mt-4 flex justify-end gap-2">
            <SecondaryButton disabled={finalising.running} onClick={cancelFinalise}>
              Cancel
            </SecondaryButton>
            <PrimaryButton disabled={finalising.running} onClick={() => void finalise()}>
              {finalising.running ? "Finalising…" : checks?.missingAddress ? "Finalise without address" : "Finalise invoice"}
            </PrimaryButton>
          </div>
        </Modal>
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

      {importing ? (
        <Modal label="Import time charges (overage)" onBackdrop={() => setImporting(null)}>
          <h2 className="text-lg font-semibold">Import time charges (overage)</h2>
          {importing.lines.length === 0 ? (
            <p className="mt-2 text-sm text-ink-2">No chargeable time in this period.</p>
          ) : (
            <ul className="mt-2 space-y-1 text-sm">
              {importing.lines.map((l, i) => (
                <li key={i}>
                  <label className="flex items-center gap-2">
                    <input
                      type="checkbox"
                      checked={importing.ticked[i]}
                      onChange={(e) => setImporting({ ...importing, ticked: importing.ticked.map((t, j) => (j === i ? e.target.checked : t)) })}
                    />
                    <span className="flex-1">{l.description}</span>
                    <span>{money(l.amountMinor)}</span>
                  </label>
                </li>
              ))}
            </ul>
          )}
          <div className="mt-4 flex justify-end gap-2">
            <SecondaryButton onClick={() => setImporting(null)}>Cancel</SecondaryButton>
            {importing.lines.length > 0 ? (
              <PrimaryButton
                disabled={!importing.ticked.some(Boolean)}
                onClick={() => {
                  addLines(importing.lines.filter((_, i) => importing.ticked[i]));
                  setImporting(null);
                }}
              >
                {(() => {
                  const n = importing.ticked.filter(Boolean).length;
                  return `Add ${n} ${n === 1 ? "line" : "lines"}`;
                })()}
              </PrimaryButton>
            ) : null}
          </div>
        </Modal>
      ) : null}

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

// Chargeable time of the period that no bill rate prices is not on the draft; the draft says so
// rather than leave it off without a word. Asked again when the lines change (an import).
function useUnpricedNote(workspaceId: string | null, start: number | null, end: number | null, lineCount: number): string | null {
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    if (!workspaceId || start === null || end === null) return;
    let live = true;
    unpricedTimeForPeriod(workspaceId, start, end).then(
      (found) => live && setNote(unpricedNote(found)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId, start, end, lineCount]);
  return workspaceId && start !== null && end !== null ? note : null;
}
