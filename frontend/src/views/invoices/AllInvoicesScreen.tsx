// Every invoice of the account in the home window: status filters, the retainers still to raise
// this period, the CSV for an accountant, and any invoice opened in place in its workspace's screen.
import { useCallback, useEffect, useState } from "react";
import { InvoiceDetailsEditor } from "../../components/invoice-details/InvoiceDetailsEditor";
import { formatMoney } from "../../domain/currency";
import { csvFileName, invoiceCsv, invoicesForExport, issueYears, toRaise } from "../../domain/invoiceCsv";
import { invoiceStatus, type DisplayStatus } from "../../domain/invoiceStatus";
import { deleteInvoice, getInvoice, listAllInvoices, saveInvoiceCsv, type Invoice } from "../../ipc/invoices";
import { getBillingSettings } from "../../ipc/timesheet";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { ConfirmDelete, StatusBadge, periodText } from "./parts";
import { InvoicesScreen } from "./InvoicesScreen";
import { ListedNumber } from "./NumberClash";

type Filter = "all" | DisplayStatus;
const FILTERS: ReadonlyArray<[Filter, string]> = [
  ["all", "All"],
  ["draft", "Draft"],
  ["sent", "Sent"],
  ["outstanding", "Outstanding"],
  ["overdue", "Overdue"],
  ["paid", "Paid"],
];

const colourOf = (w: Workspace | undefined) => (w && typeof w.colour === "string" ? w.colour : "#534AB7");
const buttonClass = "rounded-md border border-line bg-card px-3 py-1.5 text-sm hover:bg-raise disabled:opacity-50";

function Dot({ colour }: { colour: string }) {
  return <span aria-hidden="true" className="inline-block h-2.5 w-2.5 rounded-full" style={{ background: colour }} />;
}

interface Opened {
  workspaceId: string;
  invoiceId: string | null;
}

export function AllInvoicesScreen() {
  const [invoices, setInvoices] = useState<Invoice[]>([]);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [raise, setRaise] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [filter, setFilter] = useState<Filter>("all");
  const [year, setYear] = useState<"all" | number>("all");
  const [exporting, setExporting] = useState(false);
  const [opened, setOpened] = useState<Opened | null>(null);
  const [details, setDetails] = useState(false);
  const [toDelete, setToDelete] = useState<string | null>(null);

  const load = useCallback(async () => {
    const [all, list] = await Promise.all([listAllInvoices().catch(() => []), listWorkspaces().catch(() => [])]);
    const tops = list.filter((w) => !w.parentId && w.archivedAt == null);
    const candidates = await Promise.all(
      tops.map(async (w) => {
        const s = await getBillingSettings(w.id).catch(() => null);
        return { id: w.id, retainerMinor: s?.retainerMinor ?? null, periodStart: s?.periodStart ?? "" };
      }),
    );
    setInvoices(all);
    setWorkspaces(list);
    setRaise(toRaise(candidates, all, new Date()));
    setLoaded(true);
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const byId = new Map(workspaces.map((w) => [w.id, w]));
  const tops = workspaces.filter((w) => !w.parentId && w.archivedAt == null);
  const years = issueYears(invoices);
  const counts = new Map<Filter, number>([["all", invoices.length]]);
  for (const i of invoices) counts.set(invoiceStatus(i), (counts.get(invoiceStatus(i)) ?? 0) + 1);
  const shown = filter === "all" ? invoices : invoices.filter((i) => invoiceStatus(i) === filter);

  const exportCsv = async () => {
    setExporting(true);
    try {
      const chosen = invoicesForExport(invoices, year);
      const rows = await Promise.all(
        chosen.map(async (invoice) => ({
          invoice,
          lines: await getInvoice(invoice.id).then((d) => d.lines, () => []),
          workspaceName: byId.get(invoice.wsId)?.name ?? null,
        })),
      );
      await saveInvoiceCsv(csvFileName(year), invoiceCsv(rows));
    } catch {
      // A cancelled or failed save shows nothing; the button simply comes back.
    } finally {
      setExporting(false);
    }
  };

  const confirmDelete = async () => {
    const id = toDelete;
    setToDelete(null);
    if (!id) return;
    await deleteInvoice(id).catch(() => undefined);
    await load();
  };

  if (opened) {
    const back = () => {
      setOpened(null);
      void load();
    };
    return (
      <div className="flex h-full flex-col">
        <div className="flex items-center gap-3 px-6 pt-4">
          <button type="button" className="rounded-md px-2 py-1 text-sm text-ink-2 hover:bg-raise" onClick={back}>
            ← All invoices
          </button>
          <span className="text-sm font-semibold">{byId.get(opened.workspaceId)?.name ?? "Workspace"}</span>
        </div>
        <div className="min-h-0 flex-1">
          <InvoicesScreen workspaceId={opened.workspaceId} invoiceId={opened.invoiceId} />
        </div>
      </div>
    );
  }

  const openInvoice = (i: Invoice) => setOpened({ workspaceId: i.wsId, invoiceId: i.id });

  return (
    <div className="h-full overflow-y-auto p-6 text-ink">
      <div className="flex flex-wrap items-start gap-3">
        <div>
          <h1 className="text-xl font-semibold">Invoices</h1>
          <p className="text-sm text-ink-2">
            Create invoices for your unbilled time and retainers. Click a workspace to edit before saving.
            <br />
            Your logo and business details live in{" "}
            <button type="button" className="text-brand underline" onClick={() => setDetails(true)}>
              Settings
            </button>
            .
          </p>
        </div>
        <select
          aria-label="New / open…"
          className="ml-auto rounded-md border border-line bg-card px-2 py-1.5 text-sm"
          value=""
          onChange={(e) => e.target.value && setOpened({ workspaceId: e.target.value, invoiceId: null })}
        >
          <option value="">New / open…</option>
          {tops.map((w) => (
            <option key={w.id} value={w.id}>
              {w.name}
            </option>
          ))}
        </select>
      </div>

      {years.length > 0 ? (
        <div className="mt-4 flex flex-wrap items-center gap-2">
          <select aria-label="Year" className="rounded-md border border-line bg-card px-2 py-1.5 text-sm" value={String(year)} onChange={(e) => setYear(e.target.value === "all" ? "all" : Number(e.target.value))}>
            <option value="all">All years</option>
            {years.map((y) => (
              <option key={y} value={y}>
                {y}
              </option>
            ))}
          </select>
          <button type="button" className={buttonClass} disabled={exporting} onClick={() => void exportCsv()}>
            {exporting ? "Exporting…" : "Export CSV"}
          </button>
          <span className="text-xs text-ink-2">Download a monthly summary for your accountant</span>
        </div>
      ) : null}

      {raise.length > 0 ? (
        <section aria-label="To raise this month" className="mt-4">
          <h2 className="text-sm font-semibold">
            To raise this month <span className="text-ink-2">{raise.length}</span>
          </h2>
          <div className="mt-2 flex flex-wrap gap-2">
            {raise.map((id) => {
              const w = byId.get(id);
              return (
                <button key={id} type="button" className={`${buttonClass} flex items-center gap-2`} title={`Open ${w?.name ?? ""} to raise its invoice`} onClick={() => setOpened({ workspaceId: id, invoiceId: null })}>
                  <Dot colour={colourOf(w)} />
                  {w?.name}
                </button>
              );
            })}
          </div>
        </section>
      ) : null}

      <div className="mt-4 flex flex-wrap gap-2" role="group" aria-label="Status">
        {FILTERS.map(([key, label]) => (
          <button key={key} type="button" aria-pressed={filter === key} className={`rounded-full border border-line px-3 py-1 text-xs ${filter === key ? "bg-raise font-semibold" : ""}`} onClick={() => setFilter(key)}>
            {label} {counts.get(key) ?? 0}
          </button>
        ))}
      </div>

      {loaded && invoices.length === 0 ? (
        <p className="mt-6 text-sm text-ink-2">No invoices yet. Use &quot;New / open…&quot; above to pick a workspace and raise your first one.</p>
      ) : (
        <table className="mt-4 w-full text-sm">
          <thead>
            <tr className="text-left text-xs text-ink-2">
              <th>Workspace</th>
              <th>Number</th>
              <th>Period</th>
              <th>Status</th>
              <th>Total</th>
              <th>
                <span className="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {shown.map((i) => {
              const w = byId.get(i.wsId);
              const draft = i.status !== "finalised";
              return (
                <tr key={i.id} className="cursor-pointer border-t border-line hover:bg-raise" onClick={() => openInvoice(i)}>
                  <td className="py-2">
                    {w ? (
                      <span className="flex items-center gap-2">
                        <Dot colour={colourOf(w)} />
                        {w.name}
                      </span>
                    ) : (
                      "—"
                    )}
                  </td>
                  <td>
                    <ListedNumber invoice={i} />
                  </td>
                  <td>{periodText(i)}</td>
                  <td>
                    <StatusBadge invoice={i} context="list" />
                  </td>
                  <td>{formatMoney(i.totalMinor, i.currency)}</td>
                  <td className="text-right" onClick={(e) => e.stopPropagation()}>
                    <button type="button" className="px-2 text-brand" onClick={() => openInvoice(i)}>
                      {draft ? "Edit draft" : "View invoice"}
                    </button>
                    {draft ? (
                      <button type="button" className="px-2 text-ink-2" onClick={() => setToDelete(i.id)}>
                        Delete draft
                      </button>
                    ) : null}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {details ? <InvoiceDetailsEditor mode="business" onClose={() => setDetails(false)} /> : null}
      {toDelete ? <ConfirmDelete onCancel={() => setToDelete(null)} onConfirm={() => void confirmDelete()} /> : null}
    </div>
  );
}
