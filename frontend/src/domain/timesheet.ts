// Money arithmetic on tracked time, shared by every screen that values time: rounding to the billing
// increment, money for time, the rate map, category summaries, per-entry valuation, team shares,
// health and pace. Amounts are integer minor units; rates arrive in major units per hour and are
// converted once, into the rate map.
import type { ResolvedRate } from "../ipc/billing";
import type { TimeEntry } from "../ipc/timesheet";
import { CURRENCIES, formatMoney } from "./currency";
import { isoDate } from "./billingPeriods";

export type { TimeEntry } from "../ipc/timesheet";

/** The settings the arithmetic reads; a workspace's billing settings carry them. */
export interface RoundingSettings {
  incrementMinutes: number;
  billingMode: string;
}

export interface RateCell {
  costMinor: number;
  billMinor: number;
  /** The currency the band names; absent when it bills in the workspace's own currency. */
  currency?: string;
}
export type RateMap = Map<string, RateCell>;

export interface CategoryRow {
  categoryId: string;
  name: string;
  chargeable: boolean;
  workedSeconds: number;
  billedSeconds: number;
  costMinor: number;
  billableMinor: number;
  plMinor: number;
}

export interface Summary {
  rows: CategoryRow[];
  totalWorkedSeconds: number;
  totalCostMinor: number;
  totalBillableMinor: number;
  totalPlMinor: number;
}

export interface EntryValue {
  costMinor: number;
  billableMinor: number;
  plMinor: number;
  costRateMinor: number;
  billRateMinor: number;
}

export interface TeamRow {
  account: string;
  name: string;
  worked: number;
  cost: number;
  billed: number;
}

export interface RosterPerson {
  accountId: string;
  name?: string | null;
  email?: string | null;
}

export const EMPTY_SUMMARY: Summary = { rows: [], totalWorkedSeconds: 0, totalCostMinor: 0, totalBillableMinor: 0, totalPlMinor: 0 };

const isNonNegative = (n: number) => Number.isFinite(n) && n >= 0;

// A duration read from the journal is never negative in practice; one that is must not stop the
// screen (the rounding operations reject negatives), so it counts as no time.
const durationOf = (e: TimeEntry) => Math.max(0, e.durationSeconds);

/** Worked seconds rounded to the billing increment: up in mode "start", down in any other mode. */
export function roundToIncrement(workedSeconds: number, incrementMinutes: number, mode: string): number {
  if (!isNonNegative(workedSeconds)) {
    throw new RangeError(`workedSeconds must be a non-negative finite number, got ${workedSeconds}`);
  }
  const r = incrementMinutes * 60;
  // Storage takes any integer; an increment below one second would divide by zero, so it bills as worked.
  if (!(r >= 1)) return workedSeconds;
  return mode === "start" ? Math.ceil(workedSeconds / r) * r : Math.floor(workedSeconds / r) * r;
}

/** Six minutes is the legal increment and rounds each entry; every other increment rounds the total. */
export function roundingKind(incrementMinutes: number): "perEntry" | "aggregate" {
  return incrementMinutes === 6 ? "perEntry" : "aggregate";
}

export function billedTime(seconds: readonly number[], incrementMinutes: number, mode: string): number {
  if (roundingKind(incrementMinutes) === "perEntry") {
    return seconds.reduce((sum, s) => sum + roundToIncrement(s, incrementMinutes, mode), 0);
  }
  return roundToIncrement(
    seconds.reduce((sum, s) => sum + s, 0),
    incrementMinutes,
    mode,
  );
}

/** Money for a stretch of time at an hourly rate in minor units, to the nearest minor unit, halves up. */
export function moneyForSeconds(hourlyRateMinor: number, seconds: number): number {
  if (!Number.isInteger(hourlyRateMinor)) {
    throw new RangeError(`hourlyRateMinor must be integer minor units, got ${hourlyRateMinor}`);
  }
  if (!isNonNegative(seconds)) throw new RangeError(`seconds must be a non-negative finite number, got ${seconds}`);
  return Math.round((hourlyRateMinor * seconds) / 3600);
}

/** The local calendar day of a Unix time, "YYYY-MM-DD". */
export const localDay = (unix: number): string => isoDate(new Date(unix * 1000));

export const rateKey = (account: string | null, categoryId: string, day: string) => `${account ?? ""}|${categoryId}|${day}`;
export const entryRateKey = (e: TimeEntry) => rateKey(e.account, e.categoryId, localDay(e.startedAtUnix));

export type RateResolver = (
  workspaceId: string | null,
  categoryId: string | null,
  date: string | null,
  personId: string | null,
) => Promise<ResolvedRate | null>;

const cellOf = (r: ResolvedRate | null): RateCell => {
  const cell: RateCell = {
    costMinor: r?.costRate != null ? Math.round(r.costRate * 100) : 0,
    billMinor: r?.billRate != null ? Math.round(r.billRate * 100) : 0,
  };
  // A band that names its own currency is kept apart from one that inherits the workspace's.
  const currency = r?.currency?.trim().toUpperCase();
  if (currency) cell.currency = currency;
  return cell;
};

/**
 * The rate of every (person, category, day) among the entries. Every day is asked on its own: a
 * band may begin and end between the first and the last day, so those two say nothing of the rest.
 */
export async function buildRateMap(
  workspaceId: string,
  entries: readonly TimeEntry[],
  fallbackPerson: string | null,
  resolve: RateResolver,
): Promise<RateMap> {
  const groups = new Map<string, { account: string; categoryId: string; days: Set<string> }>();
  for (const e of entries) {
    const account = e.account ?? "";
    const key = `${account}|${e.categoryId}`;
    const group = groups.get(key) ?? { account, categoryId: e.categoryId, days: new Set<string>() };
    group.days.add(localDay(e.startedAtUnix));
    groups.set(key, group);
  }
  const map: RateMap = new Map();
  const ask = (categoryId: string, day: string, person: string | null) =>
    resolve(workspaceId, categoryId, day, person).then(cellOf, () => cellOf(null));
  await Promise.all(
    [...groups.values()].map(async ({ account, categoryId, days }) => {
      const person = account || fallbackPerson || null;
      const sorted = [...days].sort();
      const cells = await Promise.all(sorted.map((d) => ask(categoryId, d, person)));
      sorted.forEach((d, i) => map.set(rateKey(account, categoryId, d), cells[i]!));
    }),
  );
  return map;
}

const ZERO_CELL: RateCell = { costMinor: 0, billMinor: 0 };
const cellFor = (e: TimeEntry, rates: RateMap) => rates.get(entryRateKey(e)) ?? ZERO_CELL;

interface RateGroup {
  cell: RateCell;
  entries: TimeEntry[];
}
interface CategoryGroups {
  name: string;
  chargeable: boolean;
  byRate: Map<string, RateGroup>;
}

/** Entries by category, then by rate pair, in order of first appearance. */
function rateGroups(entries: readonly TimeEntry[], rates: RateMap): Map<string, CategoryGroups> {
  const categories = new Map<string, CategoryGroups>();
  for (const e of entries) {
    const cat = categories.get(e.categoryId) ?? { name: e.categoryName, chargeable: e.chargeable, byRate: new Map() };
    categories.set(e.categoryId, cat);
    const cell = cellFor(e, rates);
    const pair = `${cell.costMinor}:${cell.billMinor}:${cell.currency ?? ""}`;
    const group = cat.byRate.get(pair) ?? { cell, entries: [] };
    group.entries.push(e);
    cat.byRate.set(pair, group);
  }
  return categories;
}

/** What one rate group bills: worked and billed seconds, cost on worked time, billable on billed time. */
function groupFigures(group: RateGroup, chargeable: boolean, settings: RoundingSettings) {
  const durations = group.entries.map(durationOf);
  const worked = durations.reduce((s, d) => s + d, 0);
  const billed = billedTime(durations, settings.incrementMinutes, settings.billingMode);
  return {
    durations,
    worked,
    billed,
    cost: moneyForSeconds(group.cell.costMinor, worked),
    billable: chargeable ? moneyForSeconds(group.cell.billMinor, billed) : 0,
  };
}

/**
 * A whole amount split in proportion to the weights, each share a whole number and the shares
 * adding up to the amount exactly: the units left after flooring go to the largest remainders
 * (the earlier one on a tie).
 */
export function shareOut(amount: number, weights: readonly number[]): number[] {
  const total = weights.reduce((s, w) => s + w, 0);
  if (weights.length === 0) return [];
  if (!(total > 0)) return weights.map((_, i) => (i === 0 ? amount : 0));
  const exact = weights.map((w) => (amount * w) / total);
  const shares = exact.map(Math.floor);
  let left = amount - shares.reduce((s, x) => s + x, 0);
  const order = exact.map((x, i) => ({ i, rest: x - Math.floor(x) })).sort((p, q) => q.rest - p.rest || p.i - q.i);
  for (let k = 0; left > 0 && k < order.length; k++, left--) shares[order[k]!.i]! += 1;
  return shares;
}

/**
 * Category rows and totals. Cost is on worked time; billable on billed time, chargeable categories
 * only; rounding happens within one category and one rate pair.
 */
export function summariseEntries(entries: readonly TimeEntry[], settings: RoundingSettings, rates: RateMap): Summary {
  const rows: CategoryRow[] = [];
  for (const [categoryId, cat] of rateGroups(entries, rates)) {
    const row: CategoryRow = { categoryId, name: cat.name, chargeable: cat.chargeable, workedSeconds: 0, billedSeconds: 0, costMinor: 0, billableMinor: 0, plMinor: 0 };
    for (const group of cat.byRate.values()) {
      const f = groupFigures(group, cat.chargeable, settings);
      row.workedSeconds += f.worked;
      row.billedSeconds += f.billed;
      row.costMinor += f.cost;
      row.billableMinor += f.billable;
    }
    row.plMinor = row.billableMinor - row.costMinor;
    rows.push(row);
  }
  rows.sort((a, b) => b.workedSeconds - a.workedSeconds);
  return {
    rows,
    totalWorkedSeconds: rows.reduce((s, r) => s + r.workedSeconds, 0),
    totalCostMinor: rows.reduce((s, r) => s + r.costMinor, 0),
    totalBillableMinor: rows.reduce((s, r) => s + r.billableMinor, 0),
    totalPlMinor: rows.reduce((s, r) => s + r.plMinor, 0),
  };
}

/** A category's figures for one rate pair: what an invoice line at that rate shows. */
export interface RatePart {
  categoryId: string;
  name: string;
  chargeable: boolean;
  costRateMinor: number;
  billRateMinor: number;
  currency: string | null;
  workedSeconds: number;
  billedSeconds: number;
  costMinor: number;
  billableMinor: number;
}

/** The rate groups behind the summary's rows, in the rows' order; their sums are the rows. */
export function ratePartsOf(entries: readonly TimeEntry[], settings: RoundingSettings, rates: RateMap): RatePart[] {
  const order = summariseEntries(entries, settings, rates).rows.map((r) => r.categoryId);
  const cats = rateGroups(entries, rates);
  return order.flatMap((categoryId) => {
    const cat = cats.get(categoryId)!;
    return [...cat.byRate.values()].map((group): RatePart => {
      const f = groupFigures(group, cat.chargeable, settings);
      return {
        categoryId,
        name: cat.name,
        chargeable: cat.chargeable,
        costRateMinor: group.cell.costMinor,
        billRateMinor: group.cell.billMinor,
        currency: group.cell.currency ?? null,
        workedSeconds: f.worked,
        billedSeconds: f.billed,
        costMinor: f.cost,
        billableMinor: f.billable,
      };
    });
  });
}

export interface SharedValue extends EntryValue {
  billedSeconds: number;
}

/**
 * Every entry's share of its category's figures, keyed by entry id: the shares of a category add up
 * to its summary row to the minor unit, so sheets and screens that list entries agree with the
 * totals. A rate group's figures are shared out among people first and each person's part among
 * their entries, so that what any list adds up per person is the same figure the team split shows.
 * Cost is shared by worked time; billed time by worked time (or rounded per entry under the
 * per-entry rule) and billable by billed time.
 */
export function shareEntries(
  entries: readonly TimeEntry[],
  settings: RoundingSettings,
  rates: RateMap,
  personKey: (e: TimeEntry) => string = (e) => e.account ?? "",
): Map<string, SharedValue> {
  const out = new Map<string, SharedValue>();
  const perEntry = roundingKind(settings.incrementMinutes) === "perEntry";
  const roundOne = (d: number) => roundToIncrement(d, settings.incrementMinutes, settings.billingMode);
  for (const cat of rateGroups(entries, rates).values()) {
    for (const group of cat.byRate.values()) {
      const f = groupFigures(group, cat.chargeable, settings);
      const people = new Map<string, number[]>();
      group.entries.forEach((e, i) => people.set(personKey(e), [...(people.get(personKey(e)) ?? []), i]));
      const members = [...people.values()];
      const workedOf = (idx: number[]) => idx.reduce((s, i) => s + f.durations[i]!, 0);
      const personWorked = members.map(workedOf);
      const personCost = shareOut(f.cost, personWorked);
      const personBilled = perEntry ? members.map((idx) => idx.reduce((s, i) => s + roundOne(f.durations[i]!), 0)) : shareOut(f.billed, personWorked);
      const personBillable = shareOut(f.billable, personBilled);
      members.forEach((idx, p) => {
        const durations = idx.map((i) => f.durations[i]!);
        const cost = shareOut(personCost[p]!, durations);
        const billedEach = perEntry ? durations.map(roundOne) : shareOut(personBilled[p]!, durations);
        const billable = shareOut(personBillable[p]!, billedEach);
        idx.forEach((i, k) => {
          out.set(group.entries[i]!.id, {
            costMinor: cost[k]!,
            billableMinor: billable[k]!,
            plMinor: billable[k]! - cost[k]!,
            costRateMinor: group.cell.costMinor,
            billRateMinor: group.cell.billMinor,
            billedSeconds: billedEach[k]!,
          });
        });
      });
    }
  }
  return out;
}

/** The currencies, other than the workspace's, named by the rates that price these entries; sorted. */
export function foreignRateCurrencies(entries: readonly TimeEntry[], rates: RateMap, currency: string): string[] {
  const own = currency.trim().toUpperCase();
  const found = new Set<string>();
  for (const e of entries) {
    const c = cellFor(e, rates).currency;
    if (c && c !== own) found.add(c);
  }
  return [...found].sort();
}

/** One entry valued on its own; under aggregate rounding it bills as worked. */
export function valueEntry(entry: TimeEntry, rates: RateMap, settings: RoundingSettings): EntryValue {
  const cell = cellFor(entry, rates);
  const duration = durationOf(entry);
  const cost = moneyForSeconds(cell.costMinor, duration);
  const billed = roundingKind(settings.incrementMinutes) === "perEntry" ? roundToIncrement(duration, settings.incrementMinutes, settings.billingMode) : duration;
  const billable = entry.chargeable ? moneyForSeconds(cell.billMinor, billed) : 0;
  return { costMinor: cost, billableMinor: billable, plMinor: billable - cost, costRateMinor: cell.costMinor, billRateMinor: cell.billMinor };
}

/** Whose time an entry is: "me" for the user's own and unattributed time, else the entry's account. */
export const personOf = (e: TimeEntry, ownAccount: string | null): string => (!e.account || e.account === ownAccount ? "me" : e.account);

/**
 * Each person's share of the entries; the user's own and unattributed time is "me". The shares are
 * the entries' shares added up, so the people add up to the summary's totals to the minor unit.
 */
export function teamContribution(
  entries: readonly TimeEntry[],
  settings: RoundingSettings,
  rates: RateMap,
  ownAccount: string | null,
  roster: readonly RosterPerson[],
): TeamRow[] {
  const shares = shareEntries(entries, settings, rates, (e) => personOf(e, ownAccount));
  const byPerson = new Map<string, TeamRow>();
  for (const e of entries) {
    const account = personOf(e, ownAccount);
    let row = byPerson.get(account);
    if (!row) {
      const member = roster.find((m) => m.accountId === account);
      const name = account === "me" ? "You" : member?.name || member?.email || "Teammate";
      row = { account, name, worked: 0, cost: 0, billed: 0 };
      byPerson.set(account, row);
    }
    const v = shares.get(e.id)!;
    row.worked += durationOf(e);
    row.cost += v.costMinor;
    row.billed += v.billableMinor;
  }
  return [...byPerson.values()].sort((a, b) => b.billed - a.billed);
}

export interface Health {
  label: "At risk" | "Watch" | "Healthy" | "No rate set";
  colour: string;
}

const RED = "#E24B4A";
const AMBER = "#EF9F27";
const BLUE = "#378ADD";
const GREEN = "#1D9E75";

export function healthBadge(
  marginPct: number,
  effRate: number,
  targetRate: number | null,
  burnPct: number,
  elapsedPct: number,
  hasRetainer: boolean,
): Health {
  const drift = hasRetainer ? burnPct - elapsedPct : 0;
  const onTarget = targetRate != null ? effRate >= 0.9 * targetRate : marginPct >= 25;
  if (marginPct < 0 || (hasRetainer && burnPct > 100) || drift > 25) return { label: "At risk", colour: RED };
  if (drift > 12 || !onTarget) return { label: "Watch", colour: AMBER };
  return { label: "Healthy", colour: GREEN };
}

/**
 * Whether the margin cannot be judged yet: no bill rate for the workspace and nothing billed, so a
 * margin of 0 % says nothing about the work and must not read as a warning.
 */
export function rateMissing(billableMinor: number, workspaceRate: number | null): boolean {
  return workspaceRate == null && billableMinor === 0;
}

export const NO_RATE_HEALTH: Health = { label: "No rate set", colour: "#8A8A9A" };

/** The line under the health badge. */
export function healthLine(elapsedPct: number, noun: string, marginPct: number, effRate: number, targetRate: number | null): string {
  const margin =
    targetRate != null
      ? effRate >= targetRate
        ? "margin holding above target"
        : "margin under target"
      : marginPct >= 25
        ? "margin holding up"
        : "margin under pressure";
  return `${Math.round(elapsedPct)}% of ${noun} elapsed · ${margin}`;
}

export function burnColour(burnPct: number): string {
  return burnPct >= 95 ? RED : burnPct >= 70 ? AMBER : BLUE;
}

/** "week", "quarter" or "month": how the screens name a period of this rule text. */
export function periodNoun(ruleText: string): string {
  if (ruleText.startsWith("weekly")) return "week";
  return ruleText === "quarterly" ? "quarter" : "month";
}

export interface Totals {
  worked: number;
  cost: number;
  billable: number;
  profit: number;
}

export function addTotals(own: Summary, subs: readonly Summary[]): Totals {
  const all = [own, ...subs];
  return {
    worked: all.reduce((s, x) => s + x.totalWorkedSeconds, 0),
    cost: all.reduce((s, x) => s + x.totalCostMinor, 0),
    billable: all.reduce((s, x) => s + x.totalBillableMinor, 0),
    profit: all.reduce((s, x) => s + x.totalPlMinor, 0),
  };
}

export interface Figures {
  burnPct: number;
  marginPct: number;
  effRate: number;
  elapsedPct: number;
  running: boolean;
}

export function screenFigures(t: Totals, retainerMinor: number, startUnix: number, endUnix: number, nowUnix: number): Figures {
  const span = endUnix - startUnix;
  const elapsed = span > 0 ? ((nowUnix - startUnix) / span) * 100 : 0;
  return {
    burnPct: retainerMinor > 0 ? Math.round((t.billable / retainerMinor) * 100) : 0,
    marginPct: t.billable > 0 ? (t.profit / t.billable) * 100 : 0,
    effRate: t.worked > 0 ? t.billable / 100 / (t.worked / 3600) : 0,
    elapsedPct: Math.min(100, Math.max(0, elapsed)),
    running: startUnix <= nowUnix && nowUnix < endUnix,
  };
}

export interface PaceInput {
  billable: number;
  retainer: number;
  burnPct: number;
  elapsedPct: number;
  startUnix: number;
  endUnix: number;
  nowUnix: number;
  noun: string;
  currency: string;
}

/** How spending runs against the calendar; null unless a retainer is being spent in a running period. */
export function paceText(p: PaceInput): string | null {
  const running = p.startUnix <= p.nowUnix && p.nowUnix < p.endUnix;
  if (!(p.retainer > 0) || !running || !(p.billable > 0)) return null;
  const daysElapsed = Math.max((p.nowUnix - p.startUnix) / 86_400, 0.5);
  const daysInPeriod = Math.max((p.endUnix - p.startUnix) / 86_400, 1);
  const perDay = p.billable / daysElapsed;
  const points = Math.round(p.burnPct - p.elapsedPct);
  const projected = Math.max(p.billable, perDay * daysInPeriod);
  const over = Math.round(projected - p.retainer);
  const overPct = Math.round((over / p.retainer) * 100);
  const alreadyOver = p.billable - p.retainer;
  const daysLeft = Math.max(0, Math.ceil((p.endUnix - p.nowUnix) / 86_400));
  const projection = `At this pace, you will be ${overPct}% / ${formatMoney(over, p.currency)} over budget by the end of the ${p.noun}.`;
  if (alreadyOver > 0) {
    const left = daysLeft > 0 ? ` with ${daysLeft} day${daysLeft === 1 ? "" : "s"} left` : "";
    return `Already ${Math.round((alreadyOver / p.retainer) * 100)}% / ${formatMoney(alreadyOver, p.currency)} over the retainer${left}. ${projection}`;
  }
  if (points > 4) {
    return over > 0
      ? `Spending about ${points} points ahead of the calendar. ${projection}`
      : `Spending about ${points} points ahead of the calendar, but the retainer should still last the ${p.noun}.`;
  }
  if (points < -4) return `Running about ${Math.abs(points)} points under the calendar - comfortable headroom for the rest of the ${p.noun}.`;
  return "Tracking in line with the calendar.";
}

/** "{value}% value · {time}% hrs", whole percents of the totals (0 of a zero total). */
export function shareText(value: number, totalValue: number, seconds: number, totalSeconds: number): string {
  const pct = (x: number, total: number) => (total > 0 ? Math.round((x / total) * 100) : 0);
  return `${pct(value, totalValue)}% value · ${pct(seconds, totalSeconds)}% hrs`;
}

export interface ProjectRow {
  key: string;
  label: string;
  unknown: boolean;
  seconds: number;
  value: number;
}

/**
 * Entries grouped by project: one group per known project, one for projects this computer cannot
 * name, and "No project" last; the others by time, largest first. A repeated name gets a counter
 * from its second occurrence on.
 */
export function projectMix(
  entries: readonly TimeEntry[],
  valueOf: (e: TimeEntry) => number,
  projectNames: ReadonlyMap<string, string>,
): ProjectRow[] {
  const groups = new Map<string, ProjectRow>();
  for (const e of entries) {
    const known = e.projectId != null && projectNames.has(e.projectId);
    const key = e.projectId == null ? "none" : known ? `p:${e.projectId}` : "unknown";
    const label = e.projectId == null ? "No project" : known ? projectNames.get(e.projectId)! : "Unknown project";
    const row = groups.get(key) ?? { key, label, unknown: key === "unknown", seconds: 0, value: 0 };
    row.seconds += durationOf(e);
    row.value += valueOf(e);
    groups.set(key, row);
  }
  const rows = [...groups.values()].sort((a, b) => {
    if ((a.key === "none") !== (b.key === "none")) return a.key === "none" ? 1 : -1;
    return b.seconds - a.seconds;
  });
  const seen = new Map<string, number>();
  return rows.map((r) => {
    const n = (seen.get(r.label) ?? 0) + 1;
    seen.set(r.label, n);
    return n > 1 ? { ...r, label: `${r.label} (${n})` } : r;
  });
}

export interface TrendPoint {
  label: string;
  eff: number;
  margin: number;
  hours: number;
}

export function trendPoint(label: string, summaries: readonly Summary[]): TrendPoint {
  const t = addTotals(EMPTY_SUMMARY, summaries);
  const hours = t.worked / 3600;
  return {
    label,
    hours,
    eff: hours > 0 ? t.billable / 100 / hours : 0,
    margin: t.billable > 0 ? (t.profit / t.billable) * 100 : 0,
  };
}

/** Margin percent of several summaries added together, 0 without billable value. */
export function averageMargin(summaries: readonly Summary[]): number {
  const t = addTotals(EMPTY_SUMMARY, summaries);
  return t.billable > 0 ? (t.profit / t.billable) * 100 : 0;
}

/** "£95": a rate in major units rounded to a whole number, with the currency's symbol (none for an unknown code). */
export function rateAmountText(rate: number, currency: string): string {
  const symbol = CURRENCIES.find((c) => c.code === currency)?.symbol ?? "";
  return `${symbol}${Math.round(rate)}`;
}

/** "£95/hr". */
export const hourlyRateText = (rate: number, currency: string): string => `${rateAmountText(rate, currency)}/hr`;
