// Money arithmetic on tracked time, shared by every screen that values time: the rate map, category
// summaries, per-entry valuation and team shares. Amounts are integer minor units; rates arrive in
// major units per hour and are converted once, into the rate map.
import type { ResolvedRate } from "../ipc/billing";
import type { TimeEntry } from "../ipc/timesheet";
import { isoDate } from "./billingPeriods";
import { durationOf, moneyForSeconds, roundingKind, roundToIncrement, billedTime } from "./timeRounding";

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

