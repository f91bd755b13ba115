// One workspace's invoices: the list, new drafts from a period's unbilled time and expenses, the
// draft editor and the finalised invoice's page. Owners invoice their client; members bill the
// workspace's owner for their own work at cost.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { DateField } from "../../components/form/DateField";
import { subscribe } from "../../ipc/events";
import { deleteInvoice, getInvoice, listInvoices, saveInvoice, type Invoice, type InvoiceDetail } from "../../ipc/invoices";
import { customPeriod, periodList } from "../../domain/billingPeriods";
import { CurrencyMismatch, draftLinesForPeriod, memberLinesAtCost } from "../../domain/invoiceLines";
import { formatMoney } from "../../domain/currency";
import { InvoiceDetailsEditor } from "../../components/invoice-details/InvoiceDetailsEditor";
import { ConfirmDelete, StatusBadge, periodText } from "./parts";
import { InvoiceEditor } from "./InvoiceEditor";
import { newDraftTax } from "./editorModel";
import { getInvoiceSettings } from "../../ipc/invoice_settings";
import { FinalisedInvoice } from "./FinalisedInvoice";
import { ListedNumber } from "./NumberClash";
import { useInvoicesContext } from "./useInvoicesContext";

const CUSTOM = "custom";
const NO_PERIOD = "none";

export interface InvoicesScreenProps {
  workspaceId: string;
  /** An invoice to open at once. */
  invoiceId?: string | null;
}

export function InvoicesScreen({ workspaceId, invoiceId = null }: InvoicesScreenProps) {
  const ctx = useInvoicesContext(workspaceId);
  const [invoices, setInvoices] = useState<Invoice[]>([]);
  const [open, setOpen] = useState<InvoiceDetail | null>(null);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const running = useRef(false);
  const [picked, setPicked] = useState<string | null>(null);
  const [customFrom, setCustomFrom] = useState("");
  const [customTo, setCustomTo] = useState("");
  const [details, setDetails] = useState(false);
  const [toDelete, setToDelete] = useState<string | null>(null);
  // Set when the open invoice was just finalised here: its page files the PDF at once.
  const [justFinalised, setJustFinalised] = useState<string | null>(null);

  const reload = useCallback(() => {
    listInvoices(workspaceId).then(setInvoices, () => setInvoices([]));
  }, [workspaceId]);

  useEffect(() => {
    reload();
    if (invoiceId) getInvoice(invoiceId).then(setOpen, () => undefined);
  }, [reload, invoiceId]);

  useEffect(
    () =>
      subscribe("invoices-reset", (e) => {
        if (e.payload.workspaceId !== workspaceId) return;
        setOpen(null);
        reload();
      }),
    [workspaceId, reload],
  );

  const periods = useMemo(() => periodList(new Date(), 5, ctx.rule), [ctx.rule]);
  const current = periods.find((p) => p.current)?.key ?? periods[0]?.key ?? NO_PERIOD;
  // The current period stays chosen as the list changes, unless the user picked one still offered.
  const selected = picked !== null && (picked === CUSTOM || picked === NO_PERIOD || periods.some((p) => p.key === picked)) ? picked : current;
  const custom = selected === CUSTOM ? customPeriod(customFrom, customTo) : null;

  /** Runs one action at a time; a second press while one runs does nothing. */
  const exclusive = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setProblem(null);
    try {
      await work();
    } catch (e) {
      // A failed action leaves the screen as it was; amounts that cannot share an invoice say why.
      if (e instanceof CurrencyMismatch) setProblem(e.message);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const createInvoice = () =>
    exclusive(async () => {
      let range: { startUnix: number; endUnix: number } | null = null;
      if (selected === CUSTOM) {
        if (!custom) return;
        range = custom;
      } else if (selected !== NO_PERIOD) {
        range = periods.find((p) => p.key === selected) ?? null;
        if (!range) return;
      }
      if (range) {
        const same = invoices.find((i) => i.status === "draft" && i.periodStart === range!.startUnix && i.periodEnd === range!.endUnix);
        if (same) {
          setOpen(await getInvoice(same.id));
          return;
        }
      }
      const lines = !range
        ? []
        : ctx.memberMode
          ? (await memberLinesAtCost(workspaceId, ctx.accountId, range.startUnix, range.endUnix)).lines
          : (await draftLinesForPeriod(workspaceId, range.startUnix, range.endUnix)).lines;
      const business = await getInvoiceSettings().catch(() => null);
      const saved = await saveInvoice({
        wsId: workspaceId,
        periodStart: range?.startUnix ?? null,
        periodEnd: range?.endUnix ?? null,
        dueDate: null,
        currency: ctx.currency,
        ...newDraftTax(business),
        notes: null,
        clientName: null,
        clientAddress: null,
        clientCompany: null,
        lines,
      });
      reload();
      setOpen(saved);
    });

  // Drafts deleted here: an editor closing on one must not save it back.
  const deleted = useRef(new Set<string>());
  const confirmDelete = async () => {
    const id = toDelete;
    setToDelete(null);
    if (!id) return;
    deleted.current.add(id);
    await deleteInvoice(id).catch(() => undefined);
    if (open?.id === id) setOpen(null);
    reload();
  };

  const detailsDialog = details ? <InvoiceDetailsEditor mode="business" onClose={() => setDetails(false)} /> : null;
  const deleteDialog = toDelete ? <ConfirmDelete onCancel={() => setToDelete(null)} onConfirm={() => void confirmDelete()} /> : null;

  if (open) {
    const back = () => {
      setOpen(null);
      reload();
    };
    return (
      <>
        {open.status === "finalised" ? (
          <FinalisedInvoice
            key={open.id}
            invoice={open}
            ctx={ctx}
            workspaceId={workspaceId}
            fileOnOpen={justFinalised === open.id}
            onBack={back}
            onChanged={setOpen}
            onUnlinked={(inv) => {
              setOpen(inv);
              reload();
            }}
          />
        ) : (
          <InvoiceEditor
            key={open.id}
            invoice={open}
            ctx={ctx}
            workspaceId={workspaceId}
            onBack={back}
            onSaved={(inv) => {
              setOpen(inv);
              reload();
            }}
            onFinalised={(inv) => {
              setJustFinalised(inv.id);
              setOpen(inv);
              reload();
            }}
            onDelete={() => setToDelete(open.id)}
            onLeave={(input) => {
              const id = input.id;
              if (!id || deleted.current.has(id)) return;
              // Only a draft the store still holds is saved: one deleted or finalised meanwhile
              // (in another window) is not made again from what this editor showed.
              void getInvoice(id)
                .then((held) => (held.status === "draft" && !deleted.current.has(id) ? saveInvoice(input) : null))
                .then(reload, () => undefined);
            }}
          />
        )}
        {deleteDialog}
      </>
    );
  }

  return (
    <div className="h-full overflow-y-auto p-6 text-ink">
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-xl font-semibold">{`Invoices · ${ctx.workspaceName}`}</h1>
        {ctx.memberMode ? (
          <span className="rounded-full bg-brand-pale px-2 py-0.5 text-xs text-brand-ink">{`Billing ${ctx.ownerName ?? "the Workspace owner"}`}</span>
        ) : null}
        <button
          type="button"
          className="ml-auto rounded-md border border-line px-3 py-1.5 text-sm"
          title="Business details - used on every invoice"
          onClick={() => setDetails(true)}
        >
          Business details
        </button>
      </div>

      <div className="mt-4 flex flex-wrap items-center gap-2">
        <select aria-label="Period" className="rounded-md border border-line bg-raise px-2 py-1.5 text-sm" value={selected} onChange={(e) => setPicked(e.target.value)}>
          {periods.map((p) => (
            <option key={p.key} value={p.key}>
              {p.label}
            </option>
          ))}
          <option value={CUSTOM}>Custom dates…</option>
          <option value={NO_PERIOD}>No period (blank invoice)</option>
        </select>
        {selected === CUSTOM ? (
          <>
            <DateField label="Period start" className="rounded-md border border-line bg-raise px-2 py-1 text-sm" value={customFrom} onChange={setCustomFrom} />
            <DateField label="Period end (inclusive)" className="rounded-md border border-line bg-raise px-2 py-1 text-sm" value={customTo} onChange={setCustomTo} />
          </>
        ) : null}
        <button
          type="button"
          className="rounded-md bg-primary px-3 py-1.5 text-sm font-semibold text-white disabled:opacity-50"
          disabled={busy || (selected === CUSTOM && !custom)}
          onClick={() => void createInvoice()}
        >
          New invoice
        </button>
      </div>

      {problem ? (
        <p role="alert" className="mt-3 text-sm text-danger">
          {problem}
        </p>
      ) : null}

      {invoices.length === 0 ? (
        <p className="mt-6 text-sm text-ink-2">No invoices yet. Pick a period and create one.</p>
      ) : (
        <table className="mt-6 w-full text-sm">
          <thead>
            <tr className="text-left text-xs text-ink-2">
              <th className="py-1">Number</th>
              <th>Period</th>
              <th>Status</th>
              <th className="text-right">Total</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {invoices.map((inv) => (
              <tr key={inv.id} className="border-t border-line">
                <td className="py-2">
                  <ListedNumber invoice={inv} />
                </td>
                <td>{periodText(inv)}</td>
                <td>
                  <StatusBadge invoice={inv} context="list" />
                </td>
                <td className="text-right">{formatMoney(inv.totalMinor, inv.currency)}</td>
                <td className="text-right">
                  <button
                    type="button"
                    className="rounded-md px-2 py-1 text-xs hover:bg-raise"
                    aria-label={inv.status === "finalised" ? `View ${inv.number ?? "invoice"}` : "Edit draft"}
                    onClick={() => void getInvoice(inv.id).then(setOpen, () => undefined)}
                  >
                    {inv.status === "finalised" ? "View" : "Edit"}
                  </button>
                  {inv.status !== "finalised" ? (
                    <button type="button" className="rounded-md px-2 py-1 text-xs text-ink-2 hover:bg-raise" onClick={() => setToDelete(inv.id)}>
                      Delete draft
                    </button>
                  ) : null}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {detailsDialog}
      {deleteDialog}
    </div>
  );
}
