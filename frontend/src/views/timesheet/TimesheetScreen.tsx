import { useEffect, useMemo, useState } from "react";
import { DateField } from "../../components/form/DateField";
import { formatMoney } from "../../domain/currency";
import { formatClock } from "../../domain/format";
import { customPeriod, parsePeriodRule, periodList, periodRuleText, type Period } from "../../domain/billingPeriods";
import { EMPTY_SUMMARY, foreignRateCurrencies, teamContribution } from "../../domain/timesheet";
import { addTotals, burnColour, healthBadge, NO_RATE_HEALTH, rateMissing, healthLine, hourlyRateText, paceText, periodNoun, rateAmountText, screenFigures, shareText } from "../../domain/timesheetHealth";
import { ExpensesCard } from "./ExpensesCard";
import { ProjectsSection } from "./ProjectsSection";
import { TimeEntriesView } from "./TimeEntriesView";
import { TimesheetExports } from "./TimesheetExports";
import { LineChart } from "./TimesheetCharts";
import { buttonClass, Section, SubRows, Tile } from "./timesheetParts";
import { useCategoryNames, useOwnerFigures, usePeriodData, useTimesheetContext } from "./useTimesheetData";
import { type PeriodData, type SubRow } from "./timesheetData";

export interface TimesheetWorkspace {
  id: string;
  name: string;
}

export interface TimesheetScreenProps {
  /** The workspaces the chooser offers. */
  workspaces: readonly TimesheetWorkspace[];
  initialWorkspaceId?: string | null;
  /** Opens the workspace's invoices; without it there is no "Invoice" button. */
  onOpenInvoices?: (workspaceId: string) => void;
}

/** One workspace over one billing period, with its sub-workspaces rolled up. */
export function TimesheetScreen({ workspaces, initialWorkspaceId, onOpenInvoices }: TimesheetScreenProps) {
  const [workspaceId, setWorkspaceId] = useState<string | null>(() => initialWorkspaceId ?? workspaces[0]?.id ?? null);
  const [periodKey, setPeriodKey] = useState<string | null>(null);
  const [picked, setPicked] = useState(false);
  const [custom, setCustom] = useState<Period | null>(null);
  const [fromText, setFromText] = useState("");
  const [toText, setToText] = useState("");
  const [view, setView] = useState<"summary" | "detailed">("summary");
  const [data, setData] = useState<PeriodData | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());

  useEffect(() => {
    if (!workspaceId && workspaces[0]) setWorkspaceId(workspaces[0].id);
  }, [workspaceId, workspaces]);

  const ctx = useTimesheetContext(workspaceId, setData);
  const categoryNames = useCategoryNames(workspaceId);

  const ruleText = periodRuleText(parsePeriodRule(ctx?.settings.periodStart));
  const periods = useMemo(() => periodList(new Date(), 5, parsePeriodRule(ruleText)), [ruleText]);
  const current = periods.find((p) => p.current) ?? null;
  const selected: Period | null =
    periodKey === "custom" ? custom : ((picked ? periods.find((p) => p.key === periodKey) : undefined) ?? current);

  const member = ctx?.member ?? false;
  const account = ctx?.account ?? null;
  const ready = ctx !== null && ctx.workspaceId === workspaceId && selected !== null;

  // The period is identified by its key and range; the object itself may be rebuilt with the same
  // ones, so the effects below read it (and the months) as they are when a key changes.
  const loadError = usePeriodData(ready && view === "summary" ? ctx : null, selected, setData);

  // What only an owner or admin sees: target and workspace rates, the roster and the monthly trend.
  const months = useMemo(() => {
    const monthly = periods.filter((p) => p.key.startsWith("month-"));
    const from = selected && selected.key.startsWith("month-") ? monthly.findIndex((p) => p.key === selected.key) : 0;
    return monthly.slice(Math.max(0, from), Math.max(0, from) + 6).reverse();
  }, [periods, selected]);
  const { rates, roster, trend } = useOwnerFigures(ready && view === "summary" ? ctx : null, months);

  if (!workspaceId) return <div className="p-8 text-ink-2">No workspace to show.</div>;

  const settings = ctx?.settings;
  const currency = settings?.currency || "GBP";
  const money = (minor: number) => formatMoney(minor, currency);
  const wsName = workspaces.find((w) => w.id === workspaceId)?.name;

  const chooser = (
    <label className="flex items-center gap-2 text-sm">
      <span className="sr-only">Workspace</span>
      <select
        aria-label="Workspace"
        className="rounded-md border border-line bg-card px-2 py-1.5 text-base font-semibold"
        value={workspaceId}
        onChange={(e) => {
          // The picked period stays when the new workspace's rule still lists it, and a custom range stays as it is.
          setWorkspaceId(e.target.value);
          setExpanded(new Set());
        }}
      >
        {workspaces.map((w) => (
          <option key={w.id} value={w.id}>
            {w.name}
          </option>
        ))}
      </select>
    </label>
  );

  if (view === "detailed" && selected && workspaceId) {
    return <TimeEntriesView workspaceId={workspaceId} startUnix={selected.startUnix} endUnix={selected.endUnix} onBack={() => setView("summary")} />;
  }

  const own = data?.summary ?? EMPTY_SUMMARY;
  const subs: SubRow[] = data?.subs ?? [];
  const totals = addTotals(own, subs.map((s) => s.summary));
  const retainer = settings?.retainerMinor ?? 0;
  const nowUnix = Date.now() / 1000;
  const fig = selected ? screenFigures(totals, retainer, selected.startUnix, selected.endUnix, nowUnix) : screenFigures(totals, 0, 0, 1, 0);
  const noun = periodNoun(ruleText);
  const noRate = rateMissing(totals.billable, rates.workspace);
  const health = noRate ? NO_RATE_HEALTH : healthBadge(fig.marginPct, fig.effRate, rates.target, fig.burnPct, fig.elapsedPct, retainer > 0);
  const pace =
    !member && selected
      ? paceText({ billable: totals.billable, retainer, burnPct: fig.burnPct, elapsedPct: fig.elapsedPct, startUnix: selected.startUnix, endUnix: selected.endUnix, nowUnix, noun, currency })
      : null;
  const subBudgets = subs.reduce((s, x) => s + (x.budgetMinor ?? 0), 0);
  const overAllocated = retainer > 0 && subBudgets > retainer;
  const valueOf = (s: { billableMinor: number; costMinor: number }) => (member ? s.costMinor : s.billableMinor);
  const subWorked = subs.reduce((s, x) => s + x.summary.totalWorkedSeconds, 0);

  const picker = (
    <div className="flex flex-wrap items-center gap-2">
      <select
        aria-label="Period"
        className="rounded-md border border-line bg-card px-2 py-1.5 text-sm"
        value={periodKey === "custom" ? "custom" : (selected?.key ?? "")}
        onChange={(e) => {
          if (e.target.value === "custom") {
            setPeriodKey("custom");
            return;
          }
          setPeriodKey(e.target.value);
          setPicked(true);
        }}
      >
        {periods.map((p) => (
          <option key={p.key} value={p.key}>
            {p.current ? `${p.label} (current)` : p.label}
          </option>
        ))}
        <option value="custom">Custom range</option>
      </select>
      {periodKey === "custom" ? (
        <>
          <label className="flex items-center gap-1 text-xs">
            From (inclusive)
            <DateField label="From (inclusive)" className="rounded border border-line px-1" value={fromText} onChange={setFromText} />
          </label>
          <label className="flex items-center gap-1 text-xs">
            To (inclusive)
            <DateField label="To (inclusive)" className="rounded border border-line px-1" value={toText} onChange={setToText} />
          </label>
          <button type="button" className={buttonClass} disabled={customPeriod(fromText, toText) === null} onClick={() => setCustom(customPeriod(fromText, toText))}>
            Apply
          </button>
        </>
      ) : null}
      <button type="button" className={buttonClass} onClick={() => setView("detailed")} disabled={!selected}>
        Detailed activity
      </button>
      {ctx && !member ? (
        <TimesheetExports
          workspaceName={wsName ?? null}
          period={selected}
          data={data}
          settings={settings ?? null}
          account={account}
          roster={roster}
          buttonClass={buttonClass}
        />
      ) : null}
      {onOpenInvoices ? (
        <button type="button" className={buttonClass} onClick={() => onOpenInvoices(workspaceId)}>
          Invoice
        </button>
      ) : null}
    </div>
  );

  const categoryTotalValue = member ? own.totalCostMinor : own.totalBillableMinor;
  const categoryMix = (
    <Section title="Category mix">
      {data === null ? (
        <p className="text-sm text-ink-2">{loadError ?? "Loading…"}</p>
      ) : own.rows.length === 0 ? (
        <p className="text-sm text-ink-2">{`No time tracked in ${(selected?.label ?? "").toLowerCase()} yet for ${wsName ?? "this workspace"}.`}</p>
      ) : (
        <ul className="space-y-1 text-sm">
          {own.rows.map((r) => (
            // One grid for every row, so time, value and share stand in columns whatever a name's length.
            // The share column holds "100% value · 100% hrs" on one line.
            <li key={r.categoryId} className="grid grid-cols-[minmax(0,1fr)_5rem_7rem_9rem] items-baseline gap-4">
              <span className="truncate">{categoryNames.get(r.categoryId) ?? r.name}</span>
              <span className="text-right tabular-nums text-ink-2">{formatClock(r.workedSeconds)}</span>
              <span className="text-right tabular-nums">{money(valueOf(r))}</span>
              <span className="whitespace-nowrap text-right text-xs tabular-nums text-ink-3">{shareText(valueOf(r), categoryTotalValue, r.workedSeconds, own.totalWorkedSeconds)}</span>
            </li>
          ))}
        </ul>
      )}
    </Section>
  );

  const foreign = data ? foreignRateCurrencies(data.entries, data.rates, currency) : [];
  const team = !member && data && settings ? teamContribution(data.entries, settings, data.rates, account, roster) : [];
  const showTeam = team.length > 1 || (team.length === 1 && team[0]!.account !== "me");

  return (
    <div className="h-full overflow-y-auto bg-app p-6 text-ink">
      <div className="mx-auto flex max-w-5xl flex-col gap-4">
        <header className="flex flex-wrap items-start justify-between gap-3">
          {chooser}
          {!member && data ? (
            <div className="text-right" aria-label="Health">
              <span className="rounded-full px-3 py-1 text-sm font-semibold text-white" style={{ background: health.colour }}>
                {health.label}
              </span>
              <p className="mt-1 text-xs text-ink-2">
                {noRate
                  ? `${Math.round(fig.elapsedPct)}% of ${noun} elapsed · set a bill rate on the Rates page to see the margin`
                  : healthLine(fig.elapsedPct, noun, fig.marginPct, fig.effRate, rates.target)}
              </p>
            </div>
          ) : null}
        </header>
        {picker}
        {foreign.length ? (
          <p role="alert" className="rounded-md bg-raise px-3 py-2 text-sm text-danger">
            {`Some rates here are set in ${foreign.join(", ")}, but this workspace bills in ${currency}. Amounts are never converted, so the figures below add them as they are - set those rates in ${currency}.`}
          </p>
        ) : null}

        <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
          <Tile title="Total time" value={formatClock(totals.worked)} />
          {subs.length ? <Tile title="Sub-workspace time" value={formatClock(subWorked)} sub="included in total" /> : null}
          <Tile title="Billable" value={money(member ? totals.cost : totals.billable)} />
          {!member ? (
            <>
              <Tile title="Cost" value={money(totals.cost)} />
              <Tile title="Profit" value={money(totals.profit)} tone={totals.profit < 0 ? "text-burn-hot-text" : undefined} />
              <Tile
                title="Effective rate"
                value={hourlyRateText(fig.effRate, currency)}
                sub={rates.target != null ? `vs ${rateAmountText(rates.target, currency)} target` : undefined}
                tone={rates.target != null ? (fig.effRate >= rates.target ? "text-track-on-text" : "text-burn-warn") : undefined}
              />
              <Tile title="Gross margin" value={`${Math.round(fig.marginPct)}%`} sub={money(totals.profit)} />
            </>
          ) : null}
        </div>

        {retainer > 0 && !member ? (
          <Section title="Retainer burn" caption={subs.length ? " · incl. sub-workspaces" : undefined}>
            <p className="text-sm">
              {money(totals.billable)}
              {" of "}
              {money(retainer)}
            </p>
            <div className="relative my-2 h-2 rounded bg-raise" aria-label="Retainer bar">
              <div className="h-2 rounded" style={{ width: `${Math.min(100, fig.burnPct)}%`, background: burnColour(fig.burnPct) }} />
              {fig.running ? <div className="absolute top-[-3px] h-3.5 w-0.5 bg-ink" style={{ left: `${fig.elapsedPct}%` }} title="today" data-testid="today-marker" /> : null}
            </div>
            <p className="flex justify-between text-xs text-ink-2">
              <span>{`${fig.burnPct}% used`}</span>
              <span>{`${money(Math.max(0, retainer - totals.billable))} remaining`}</span>
            </p>
            {pace ? <p className="mt-2 text-sm">{pace}</p> : null}
          </Section>
        ) : null}
        {overAllocated && !member ? (
          <p className="rounded-md bg-card p-3 text-sm text-burn-warn">
            {`Sub-workspace budgets allocate ${money(subBudgets)} of the ${money(retainer)} retainer - ${money(subBudgets - retainer)} over. (Warning only - billing still rolls up to the actual retainer.)`}
          </p>
        ) : null}

        {!member && trend && trend.points.length > 1 ? (
          <div className="grid gap-3 md:grid-cols-3">
            <Section title="Effective rate">
              <LineChart labels={trend.points.map((p) => p.label)} series={[{ name: "Effective rate", values: trend.points.map((p) => p.eff), colour: "#534AB7" }]} format={(v) => hourlyRateText(v, currency)} />
            </Section>
            <Section title="Gross margin over time">
              <LineChart
                labels={trend.points.map((p) => p.label)}
                series={[
                  { name: "This workspace", values: trend.points.map((p) => p.margin), colour: "#534AB7" },
                  { name: "All-workspace avg", values: trend.averageMargins, colour: "#9A9AB0", dashed: true },
                ]}
                format={(v) => `${Math.round(v)}%`}
              />
            </Section>
            {retainer > 0 && rates.workspace != null ? (
              <Section title="Retainer margin" caption={` unused this period · at ${hourlyRateText(rates.workspace, currency)}`}>
                <LineChart
                  labels={trend.points.map((p) => p.label)}
                  series={[{ name: "Retainer margin", values: trend.points.map((p) => retainer / 100 - p.hours * rates.workspace!), colour: "#1D9E75" }]}
                  reference={0}
                  format={(v) => money(Math.round(v * 100))}
                />
                <p className="text-xs text-ink-3">
                  The unused portion of the retainer at this workspace's rate - rising means the scope is being delivered in fewer hours. Below the dashed line = over-serving.
                </p>
              </Section>
            ) : null}
          </div>
        ) : null}

        {categoryMix}
        {data && settings ? <ProjectsSection data={data} settings={settings} member={member} categoryTotalValue={categoryTotalValue} money={money} /> : null}

        {showTeam ? (
          <Section title="Team contribution">
            <ul className="space-y-1 text-sm">
              {team.map((t) => (
                <li key={t.account} className="flex justify-between gap-4">
                  <span>{t.name}</span>
                  <span className="text-ink-2">{formatClock(t.worked)}</span>
                  <span>{`${own.totalBillableMinor > 0 ? Math.round((t.billed / own.totalBillableMinor) * 100) : 0}%`}</span>
                  <span>{`${t.cost > 0 ? Math.round(((t.billed - t.cost) / t.cost) * 100) : 0}% markup`}</span>
                  <span className="text-xs text-ink-3">{`${money(t.billed)} billed · ${money(t.cost)} cost`}</span>
                </li>
              ))}
            </ul>
          </Section>
        ) : null}

        {ctx && !member && selected && workspaceId ? (
          <ExpensesCard workspaceId={workspaceId} startUnix={selected.startUnix} endUnix={selected.endUnix} currency={settings?.currency ?? "GBP"} />
        ) : null}

        {subs.length ? (
          <Section title="Sub-workspaces" caption={member ? " · your time there, at your rate" : " · billing rolls up here"}>
            <table className="w-full text-sm">
              <thead className="text-left text-xs text-ink-2">
                <tr>
                  <th>Sub-workspace</th>
                  <th>Time</th>
                  {!member ? <th>Cost</th> : null}
                  <th>Billable</th>
                  {!member ? <th>P&amp;L</th> : null}
                </tr>
              </thead>
              <tbody>
                {subs.map((s) => (
                  <SubRows
                    key={s.id}
                    sub={s}
                    member={member}
                    money={money}
                    expanded={expanded.has(s.id)}
                    onToggle={() =>
                      setExpanded((prev) => {
                        const next = new Set(prev);
                        if (next.has(s.id)) next.delete(s.id);
                        else next.add(s.id);
                        return next;
                      })
                    }
                  />
                ))}
                <tr className="border-t border-line font-semibold">
                  <td>Sub-workspace total</td>
                  <td>{formatClock(subWorked)}</td>
                  {!member ? <td>{money(subs.reduce((t, s) => t + s.summary.totalCostMinor, 0))}</td> : null}
                  <td>{money(subs.reduce((t, s) => t + valueOf({ billableMinor: s.summary.totalBillableMinor, costMinor: s.summary.totalCostMinor }), 0))}</td>
                  {!member ? <td>{money(subs.reduce((t, s) => t + s.summary.totalPlMinor, 0))}</td> : null}
                </tr>
              </tbody>
            </table>
          </Section>
        ) : null}
      </div>
    </div>
  );
}
