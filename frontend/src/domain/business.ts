// The business overview's arithmetic: which workspaces count, a member workspace's time as the
// user's earnings, one row per top-level workspace with its sub-workspaces rolled in, month on
// month comparisons, everyone's hours across the teams, and the billing sentences of the
// whole-business workbook.
import { personOf, shareEntries, teamContribution, type RateMap, type RosterPerson, type RoundingSettings, type Summary, type TimeEntry } from "./timesheet";
import { cleanFilePart, type WorkbookBilling } from "./timesheetWorkbook";

export interface BusinessWorkspace {
  id: string;
  name: string;
  parentId: string | null;
  archived: boolean;
}

/** Every unarchived workspace and every sub-workspace, archived or not; only the given ids when a set is given. */
export function businessSet<W extends BusinessWorkspace>(all: readonly W[], only?: ReadonlySet<string> | null): W[] {
  return all.filter((w) => (!w.archived || w.parentId) && (!only || only.has(w.id)));
}

/** A member workspace's summary as the user's earnings: billable and profit are their cost, and cost is 0. */
export function asEarnings(s: Summary): Summary {
  return { ...s, totalBillableMinor: s.totalCostMinor, totalPlMinor: s.totalCostMinor, totalCostMinor: 0 };
}

/** "Parent · Child" for a sub-workspace whose parent is in the set, else the name. */
export function workspaceLabel(w: BusinessWorkspace, set: readonly BusinessWorkspace[]): string {
  const parent = w.parentId ? set.find((p) => p.id === w.parentId) : undefined;
  return parent ? `${parent.name} · ${w.name}` : w.name;
}

export interface WorkspaceFigures {
  summary: Summary;
  retainerMinor: number;
  currency: string;
}

export interface WorkspaceRow {
  id: string;
  name: string;
  currency: string;
  subs: number;
  worked: number;
  cost: number;
  billable: number;
  profit: number;
  retainerMinor: number;
}

/**
 * One row per top-level workspace of the set (no parent, or a parent outside it) with its own
 * figures and those of its sub-workspaces in the set; kept with time or a retainer, largest
 * billable value first.
 */
export function workspaceRows(set: readonly BusinessWorkspace[], figures: ReadonlyMap<string, WorkspaceFigures>): WorkspaceRow[] {
  const ids = new Set(set.map((w) => w.id));
  const rows: WorkspaceRow[] = [];
  for (const top of set.filter((w) => !w.parentId || !ids.has(w.parentId))) {
    const own = figures.get(top.id);
    const row: WorkspaceRow = { id: top.id, name: top.name, currency: own?.currency ?? "GBP", subs: 0, worked: 0, cost: 0, billable: 0, profit: 0, retainerMinor: own?.retainerMinor ?? 0 };
    for (const w of [top, ...set.filter((c) => c.parentId === top.id)]) {
      const f = figures.get(w.id);
      if (!f) continue;
      if (w !== top) row.subs += 1;
      row.worked += f.summary.totalWorkedSeconds;
      row.cost += f.summary.totalCostMinor;
      row.billable += f.summary.totalBillableMinor;
      row.profit += f.summary.totalPlMinor;
    }
    if (row.worked > 0 || row.retainerMinor > 0) rows.push(row);
  }
  return rows.sort((a, b) => b.billable - a.billable);
}

export interface Change {
  arrow: "▲" | "▼" | "▬";
  text: string;
  good: boolean;
}

/**
 * The month against the one before: a percent change (points for the margin), none when the
 * previous value is 0. Good when it goes the way the figure should, or does not move.
 */
export function compareMonths(current: number, previous: number, kind: "up" | "down" | "points"): Change | null {
  if (previous === 0) return null;
  const change = kind === "points" ? Math.round(current - previous) : Math.round(((current - previous) / Math.abs(previous)) * 100);
  const arrow = change > 0 ? "▲" : change < 0 ? "▼" : "▬";
  const good = change === 0 || (kind === "down" ? change < 0 : change > 0);
  return { arrow, text: `${Math.abs(change)}${kind === "points" ? "pt" : "%"}`, good };
}

/** The billing of the whole-business workbook: only when every exported workspace rounds the same way. */
export function sharedBilling(settings: readonly { incrementMinutes: number; billingMode: string }[]): WorkbookBilling | null {
  const first = settings[0];
  if (!first) return null;
  const same = settings.every((s) => s.incrementMinutes === first.incrementMinutes && s.billingMode === first.billingMode);
  return same ? { incrementMinutes: first.incrementMinutes, mode: first.billingMode } : null;
}

/** "Business_March_2026.xlsx". */
export const businessWorkbookName = (monthLabel: string) => `Business_${cleanFilePart(monthLabel)}.xlsx`;

export interface PeopleSource {
  /** The parent's name for a sub-workspace whose parent is in the set, else the workspace's own. */
  label: string;
  member: boolean;
  entries: readonly TimeEntry[];
  settings: RoundingSettings;
  rates: RateMap;
  /** The team's roster when the user runs it; empty otherwise, so teammates stay "Teammate". */
  roster: readonly RosterPerson[];
}

interface HoursFigures {
  worked: number;
  cost: number;
  billed: number;
}

export interface CategorySplit extends HoursFigures {
  name: string;
}

export interface PersonSplit extends HoursFigures {
  label: string;
  /** A workspace where the user is a member: billed is what they earn, and there is no cost. */
  earnings: boolean;
  categories: CategorySplit[];
}

export interface PersonRow {
  account: string;
  name: string;
  worked: number;
  cost: number;
  billed: number;
  workspaces: PersonSplit[];
}

export interface People {
  rows: PersonRow[];
  /** Non-chargeable seconds in the workspaces the user pays for (not those they are a member of). */
  nonChargeableSeconds: number;
}

const byWorked = <T extends { worked: number }>(a: T, b: T) => b.worked - a.worked;

function addTo<T extends HoursFigures>(into: T, worked: number, cost: number, billed: number): T {
  into.worked += worked;
  into.cost += cost;
  into.billed += billed;
  return into;
}

/**
 * Everyone's hours across the month's workspaces, with the timesheet's team contribution for each
 * workspace: per person a split per workspace label (sub-workspaces merge into their parent's) and
 * per category name. "me" first, then the others by worked time.
 */
export function teamPeople(sources: readonly PeopleSource[], ownAccount: string | null): People {
  const people = new Map<string, PersonRow>();
  let nonChargeableSeconds = 0;
  for (const src of sources) {
    if (!src.member) nonChargeableSeconds += src.entries.filter((e) => !e.chargeable).reduce((s, e) => s + Math.max(0, e.durationSeconds), 0);
    const shares = shareEntries(src.entries, src.settings, src.rates, (e) => personOf(e, ownAccount));
    for (const t of teamContribution(src.entries, src.settings, src.rates, ownAccount, src.roster)) {
      const cost = src.member ? 0 : t.cost;
      const billed = src.member ? t.cost : t.billed;
      const person = people.get(t.account) ?? { account: t.account, name: t.name, worked: 0, cost: 0, billed: 0, workspaces: [] };
      if (person.name === "Teammate") person.name = t.name;
      people.set(t.account, addTo(person, t.worked, cost, billed));

      let split = person.workspaces.find((w) => w.label === src.label && w.earnings === src.member);
      if (!split) {
        split = { label: src.label, earnings: src.member, worked: 0, cost: 0, billed: 0, categories: [] };
        person.workspaces.push(split);
      }
      addTo(split, t.worked, cost, billed);

      // The categories add up the same entry shares as the person's row, so the split reconciles.
      for (const e of src.entries) {
        if (personOf(e, ownAccount) !== t.account) continue;
        const name = e.categoryName || "Uncategorised";
        const v = shares.get(e.id)!;
        let cat = split.categories.find((c) => c.name === name);
        if (!cat) {
          cat = { name, worked: 0, cost: 0, billed: 0 };
          split.categories.push(cat);
        }
        addTo(cat, Math.max(0, e.durationSeconds), src.member ? 0 : v.costMinor, src.member ? v.costMinor : v.billableMinor);
      }
    }
  }
  const rows = [...people.values()];
  for (const p of rows) {
    p.workspaces.sort(byWorked);
    for (const w of p.workspaces) w.categories.sort(byWorked);
  }
  rows.sort((a, b) => (a.account === "me" ? -1 : b.account === "me" ? 1 : byWorked(a, b)));
  return { rows, nonChargeableSeconds };
}
