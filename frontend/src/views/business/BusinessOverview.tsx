// The home screen's "business" view: one calendar month across all of the user's workspaces, with
// the month before for comparison, six months of profit, and one workbook for the whole business.
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { compareMonths, sharedBilling, businessWorkbookName, type Change, type People } from "../../domain/business";
import { formatMoney } from "../../domain/currency";
import { errorText, formatClock } from "../../domain/format";
import { burnColour, hourlyRateText, rateAmountText, shareText } from "../../domain/timesheetHealth";
import { buildTimesheetWorkbook, cellDate, projectRows } from "../../domain/timesheetWorkbook";
import { saveTimesheetXlsx } from "../../ipc/timesheet";
import { debugNote } from "../../ipc/debug_log";
import { loadExportLines, loadOverview, loadViewer, monthOf, type Overview, type Viewer } from "./businessData";

export interface BusinessOverviewProps {
  onOpenTimesheet: (workspaceId: string) => void;
  workspaceIds?: ReadonlySet<string> | null;
}

const cardClass = "rounded-xl border border-line bg-card p-4";
const buttonClass = "rounded-md border border-line bg-card px-3 py-1.5 text-sm hover:bg-raise disabled:opacity-50";
const GBP = "GBP";
const RING = ["#534AB7", "#1D9E75", "#378ADD", "#EF9F27", "#B4B2A9"];

/** Whole pounds with "£" and "−" for losses. */
const wholePounds = (minor: number) => `${minor < 0 ? "\u2212" : ""}£${Math.round(Math.abs(minor) / 100).toLocaleString()}`;

function ChangeText({ change, vs }: { change: Change | null; vs: string }) {
  if (!change) return null;
  return <span className={change.good ? "text-ok" : "text-loss"}>{`${change.arrow} ${change.text} vs ${vs}`}</span>;
}

function Tile({ title, value, sub }: { title: string; value: string; sub?: ReactNode }) {
  return (
    <div className={cardClass} role="group" aria-label={title}>
      <div className="text-xs text-ink-2">{title}</div>
      <div className="text-xl font-semibold">{value}</div>
      {sub ? <div className="text-xs text-ink-3">{sub}</div> : null}
    </div>
  );
}

/** A ring of the slices' shares, drawn as dashes of one circle's outline. */
function Ring({ slices }: { slices: ReadonlyArray<{ name: string; value: number }> }) {
  const r = 40;
  const length = 2 * Math.PI * r;
  const total = slices.reduce((s, x) => s + x.value, 0);
  const dashes = slices.map((s) => (s.value / total) * length);
  const starts = dashes.map((_, i) => dashes.slice(0, i).reduce((a, b) => a + b, 0));
  return (
    <svg viewBox="0 0 100 100" className="h-28 w-28 shrink-0" role="img" aria-label="Billable by workspace ring">
      <g transform="rotate(-90 50 50)">
        {slices.map((s, i) => (
          <circle
            key={s.name}
            data-slice={s.name}
            cx="50"
            cy="50"
            r={r}
            fill="none"
            stroke={RING[i]}
            strokeWidth="14"
            strokeDasharray={`${dashes[i]!} ${length - dashes[i]!}`}
            strokeDashoffset={-starts[i]!}
          />
        ))}
      </g>
    </svg>
  );
}

const FOOTNOTE =
  "Billable is the value of chargeable work; P&L is the difference. In a team you belong to rather than run, cost reads \"-\" and billable is what you invoice its owner. Click a person for the split per Workspace and category. Same maths as each Workspace's Team contribution, so the numbers reconcile.";

function TeamHours({ people, money }: { people: People; money: (minor: number) => string }) {
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const others = people.rows.filter((p) => p.account !== "me");
  const toggle = (account: string) =>
    setOpen((prev) => {
      const next = new Set(prev);
      if (!next.delete(account)) next.add(account);
      return next;
    });
  const cells = (worked: number, cost: string, billed: number, pl: number) => (
    <>
      <td>{formatClock(worked)}</td>
      <td>{cost}</td>
      <td>{money(billed)}</td>
      <td>{money(pl)}</td>
    </>
  );
  const total = others.reduce((t, p) => ({ worked: t.worked + p.worked, cost: t.cost + p.cost, billed: t.billed + p.billed }), { worked: 0, cost: 0, billed: 0 });
  return (
    <section className={`${cardClass} mt-4`} aria-label="Team hours">
      <h2 className="mb-2 text-sm font-semibold">Team hours</h2>
      <table className="w-full text-sm">
        <thead>
          <tr className="text-left text-xs text-ink-2">
            {["Member", "Hours", "Cost", "Billable", "P&L", "Workspaces"].map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {people.rows.map((p) => (
            <Fragment key={p.account}>
              <tr className="cursor-pointer border-t border-line hover:bg-raise" aria-expanded={open.has(p.account)} onClick={() => toggle(p.account)}>
                <td className="py-1.5">{p.name}</td>
                {cells(p.worked, money(p.cost), p.billed, p.billed - p.cost)}
                <td>{p.workspaces.length}</td>
              </tr>
              {open.has(p.account)
                ? p.workspaces.map((w) => (
                    <Fragment key={`${w.label}|${w.earnings}`}>
                      <tr className="text-ink-2">
                        <td className="pl-4">{w.label}</td>
                        {cells(w.worked, w.earnings ? "-" : money(w.cost), w.billed, w.billed - w.cost)}
                        <td />
                      </tr>
                      {w.categories.map((c) => (
                        <tr key={c.name} className="text-xs text-ink-3">
                          <td className="pl-8">{`${w.label} · ${c.name}`}</td>
                          {cells(c.worked, w.earnings ? "-" : money(c.cost), c.billed, c.billed - c.cost)}
                          <td />
                        </tr>
                      ))}
                    </Fragment>
                  ))
                : null}
            </Fragment>
          ))}
          {others.length > 1 ? (
            <tr className="border-t border-line font-semibold">
              <td className="py-1.5">Members total</td>
              {cells(total.worked, money(total.cost), total.billed, total.billed - total.cost)}
              <td />
            </tr>
          ) : null}
        </tbody>
      </table>
      {people.nonChargeableSeconds > 0 ? (
        <p className="mt-2 text-xs text-ink-2">Your P&amp;L may be lower than expected because you&apos;re paying for non-chargeable work in this period (which you don&apos;t bill for).</p>
      ) : null}
      <p className="mt-2 text-xs text-ink-2">{FOOTNOTE}</p>
    </section>
  );
}

export function BusinessOverview({ onOpenTimesheet, workspaceIds = null }: BusinessOverviewProps) {
  const [back, setBack] = useState(0);
  const [viewer, setViewer] = useState<Viewer | null>(null);
  const [overview, setOverview] = useState<Overview | null>(null);
  const [exporting, setExporting] = useState(false);
  const generation = useRef(0);
  const today = useRef(new Date()).current;
  const month = monthOf(today, back);
  const previousName = monthOf(today, back + 1).name;

  useEffect(() => {
    void loadViewer().then(setViewer);
  }, []);

  useEffect(() => {
    if (!viewer) return;
    // A load overtaken by a newer one is dropped when it lands.
    const mine = ++generation.current;
    void loadOverview(new Date(monthOf(today, back).startUnix * 1000), viewer, workspaceIds).then(
      (o) => mine === generation.current && setOverview(o),
      (e: unknown) => void debugNote(`business: overview load failed - ${errorText(e)}`),
    );
  }, [viewer, back, workspaceIds, today]);

  if (!overview) return <div className="p-8 text-ink-2">Loading…</div>;

  const current = overview.months[overview.months.length - 1]!;
  const previous = overview.months.length > 1 ? overview.months[overview.months.length - 2]!.totals : overview.previous;
  const t = current.totals;
  const margin = t.billable > 0 ? (t.profit / t.billable) * 100 : 0;
  const prevMargin = previous.billable > 0 ? (previous.profit / previous.billable) * 100 : null;
  const effRate = t.worked > 0 ? t.billable / 100 / (t.worked / 3600) : 0;
  const money = (minor: number) => formatMoney(minor, GBP);
  const rows = current.rows;
  const profitChange = compareMonths(t.profit, previous.profit, "up");
  const withRetainer = rows.filter((r) => r.retainerMinor > 0).length;
  // The totals add the workspaces' amounts as they are and label them GBP; when the month holds
  // more than one currency that sum is not money in any of them, and the reader is told so.
  const currencies = [...new Set(rows.filter((r) => r.worked > 0 || r.billable !== 0 || r.cost !== 0).map((r) => r.currency))].sort();

  const exportWorkbook = async () => {
    if (!viewer) return;
    setExporting(true);
    try {
      const { lines, settings } = await loadExportLines(month, viewer);
      const data = buildTimesheetWorkbook({
        title: "Business",
        generatedBy: viewer.email ?? "",
        periodLabel: month.label,
        startDate: cellDate(month.startUnix),
        endDate: cellDate(month.endUnix - 1),
        currency: GBP,
        lines,
        kpis: {
          workedSeconds: t.worked,
          costMinor: t.cost,
          billableMinor: t.billable,
          plMinor: t.profit,
          effRate: t.worked > 0 ? effRate : null,
          marginPct: t.billable > 0 ? margin : null,
        },
        withWorkspace: true,
        billing: sharedBilling(settings),
      });
      await saveTimesheetXlsx(businessWorkbookName(month.label), data);
    } catch (e) {
      void debugNote(`export: business workbook failed - ${errorText(e)}`);
    } finally {
      setExporting(false);
    }
  };

  const projects = overview.projectLines.length > 0 ? projectRows(overview.projectLines, true) : [];
  const projectBillable = projects.reduce((s, p) => s + p.billableMinor, 0);
  const projectSeconds = projects.reduce((s, p) => s + p.seconds, 0);
  const projectsDiffer = Math.abs(projectBillable - t.billable) > Math.max(1, overview.projectLines.length / 2);
  const profits = overview.months.map((m) => m.totals.profit);
  const maxProfit = Math.max(...profits.map(Math.abs), 1);
  const slices = rows.filter((r) => r.billable > 0);
  const ring = [...slices.slice(0, 4).map((r) => ({ name: r.name, value: r.billable })), ...(slices.length > 4 ? [{ name: "Others", value: slices.slice(4).reduce((s, r) => s + r.billable, 0) }] : [])];

  return (
    <div className="h-full overflow-y-auto p-6 text-ink">
      <div className="flex flex-wrap items-end gap-3">
        <div>
          <h1 className="text-xl font-semibold">Business overview</h1>
          <div className="text-sm text-ink-2">All workspaces</div>
        </div>
        <div className="text-sm">
          <span className="font-semibold">{money(t.profit)}</span> profit · {Math.round(margin)}% blended margin{" "}
          {profitChange ? <span>{`${profitChange.arrow} ${profitChange.text} on ${previousName}`}</span> : null}
        </div>
        <div className="ml-auto flex items-center gap-2">
          <button type="button" className={buttonClass} aria-label="Previous month" onClick={() => setBack((b) => b + 1)}>
            ‹
          </button>
          <span className="text-sm font-semibold">{month.label}</span>
          <button type="button" className={buttonClass} aria-label="Next month" disabled={back === 0} onClick={() => setBack((b) => Math.max(0, b - 1))}>
            ›
          </button>
          <button type="button" className={buttonClass} disabled={exporting} onClick={() => void exportWorkbook()}>
            Export timesheet (.xlsx) — all workspaces, this period
          </button>
        </div>
      </div>

      {currencies.length > 1 ? (
        <p role="note" className="mt-3 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900">
          {`This month's workspaces bill in ${currencies.join(", ")}: the totals, trend and ring add their amounts without converting them, so they are not a sum in any one currency. Each workspace's row below is in its own currency.`}
        </p>
      ) : null}
      <div className="mt-4 grid grid-cols-2 gap-3 md:grid-cols-4">
        <Tile title="Total time" value={formatClock(t.worked)} sub={`across ${rows.length} ${rows.length === 1 ? "workspace" : "workspaces"}`} />
        <Tile title="Billable value" value={money(t.billable)} sub={<ChangeText change={compareMonths(t.billable, previous.billable, "up")} vs={previousName} />} />
        <Tile title="Cost" value={money(t.cost)} sub={<ChangeText change={compareMonths(t.cost, previous.cost, "down")} vs={previousName} />} />
        <Tile title="Profit" value={money(t.profit)} sub={<ChangeText change={profitChange} vs={previousName} />} />
        <Tile title="Blended margin" value={`${Math.round(margin)}%`} sub={prevMargin !== null ? <ChangeText change={compareMonths(margin, prevMargin, "points")} vs={previousName} /> : undefined} />
        <Tile title="Effective rate" value={hourlyRateText(effRate, GBP)} sub={overview.target !== null ? `vs ${rateAmountText(overview.target, GBP)} target` : undefined} />
        <Tile
          title="Retainers"
          value={`${withRetainer}`}
          sub={`out of ${rows.length} ${rows.length === 1 ? "Workspace" : "Workspaces"} ${withRetainer === 1 ? "has a retainer" : "have retainers"}`}
        />
      </div>

      <div className="mt-4 grid gap-3 md:grid-cols-2">
        <section className={cardClass} aria-label="Profit trend">
          <h2 className="mb-2 text-sm font-semibold">Profit trend</h2>
          {profits.every((p) => p === 0) ? (
            <p className="text-sm text-ink-2">No history yet.</p>
          ) : (
            <div className="flex h-32 items-end gap-2">
              {overview.months.map((m, i) => (
                <div key={m.month.label} className="flex h-full flex-1 flex-col items-center justify-end gap-1" title={`${m.month.label}: ${wholePounds(m.totals.profit)}`}>
                  <div
                    className={i === overview.months.length - 1 ? "w-full rounded bg-brand" : "w-full rounded bg-line"}
                    style={{ height: `${(Math.abs(m.totals.profit) / maxProfit) * 100}%` }}
                  />
                  <span className="text-[10px] text-ink-2">{m.month.name.slice(0, 3)}</span>
                </div>
              ))}
            </div>
          )}
        </section>
        <section className={cardClass} aria-label="Billable by workspace">
          <h2 className="mb-2 text-sm font-semibold">Billable by workspace</h2>
          {ring.length === 0 ? (
            <p className="text-sm text-ink-2">No billable activity this month.</p>
          ) : (
            <div className="flex items-center gap-4">
              <Ring slices={ring} />
              <ul className="flex-1 text-sm">
                {ring.map((s, i) => (
                  <li key={s.name} className="flex items-center gap-2">
                    <span aria-hidden="true" className="inline-block h-2.5 w-2.5 rounded-full" style={{ background: RING[i] }} />
                    {s.name}
                    <span className="ml-auto">{wholePounds(s.value)}</span>
                  </li>
                ))}
              </ul>
            </div>
          )}
        </section>
      </div>

      {projects.length > 0 ? (
        <section className={`${cardClass} mt-4`} aria-label="Projects">
          <h2 className="mb-2 text-sm font-semibold">Projects</h2>
          <ul className="text-sm">
            {projects.map((p) => (
              <li key={p.label} className="flex gap-3">
                <span className="flex-1">{p.label}</span>
                <span>{formatClock(p.seconds)}</span>
                <span>{money(p.billableMinor)}</span>
                <span className="text-xs text-ink-2">{shareText(p.billableMinor, projectBillable, p.seconds, projectSeconds)}</span>
              </li>
            ))}
          </ul>
          {projectsDiffer ? <p className="mt-2 text-xs text-ink-2">Values are as worked, before billing increments, so they can differ from Billable above.</p> : null}
        </section>
      ) : null}

      {overview.people.rows.some((p) => p.account !== "me" && p.worked > 0) ? <TeamHours people={overview.people} money={money} /> : null}

      <section className={`${cardClass} mt-4`} aria-label="Workspaces">
        {rows.length === 0 ? (
          <p className="text-sm text-ink-2">{`No billable activity across your workspaces in ${month.label}.`}</p>
        ) : (
          <table className="w-full text-sm">
            <thead>
              <tr className="text-left text-xs text-ink-2">
                {["Workspace", "Time", "Cost", "Billable", "P&L", "Retainer"].map((h) => (
                  <th key={h}>{h}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => {
                const burn = r.retainerMinor > 0 ? Math.round((r.billable / r.retainerMinor) * 100) : null;
                return (
                  <tr key={r.id} className="cursor-pointer border-t border-line hover:bg-raise" onClick={() => onOpenTimesheet(r.id)}>
                    <td className="py-1.5">
                      <span className="flex items-center gap-2">
                        <span aria-hidden="true" className="inline-block h-2.5 w-2.5 rounded-full" style={{ background: overview.colours.get(r.id) ?? "#534AB7" }} />
                        {r.name}
                        {r.subs > 0 ? <span className="rounded bg-raise px-1 text-xs text-ink-2">{`+${r.subs} ${r.subs === 1 ? "sub" : "subs"}`}</span> : null}
                      </span>
                    </td>
                    <td>{formatClock(r.worked)}</td>
                    <td>{formatMoney(r.cost, r.currency)}</td>
                    <td>{formatMoney(r.billable, r.currency)}</td>
                    <td>{formatMoney(r.profit, r.currency)}</td>
                    <td style={burn !== null ? { color: burnColour(burn) } : undefined}>{burn !== null ? `${burn} %` : "—"}</td>
                  </tr>
                );
              })}
              <tr className="border-t border-line font-semibold">
                <td className="py-1.5">Whole business</td>
                <td>{formatClock(t.worked)}</td>
                <td>{money(t.cost)}</td>
                <td>{money(t.billable)}</td>
                <td>{money(t.profit)}</td>
                <td>{t.retainer > 0 ? `${Math.round((t.retainerBillable / t.retainer) * 100)} %` : "—"}</td>
              </tr>
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}
