// The business overview's reads: every counted workspace's entries over six months, valued with its
// own settings and rates (a member workspace as the user's earnings), and the export's lines.
import { resolveRate } from "../../ipc/billing";
import { listProjects } from "../../ipc/projects";
import { syncSession } from "../../ipc/sync_session";
import { teamMemberships } from "../../ipc/teams";
import { listTimeEntries, type BillingSettings } from "../../ipc/timesheet";
import { listWorkspaces } from "../../ipc/workspaces";
import { addDays, MONTH_NAMES, toUnix } from "../../domain/billingPeriods";
import {
  asEarnings,
  businessSet,
  teamPeople,
  workspaceLabel,
  workspaceRows,
  type BusinessWorkspace,
  type People,
  type WorkspaceFigures,
  type WorkspaceRow,
} from "../../domain/business";
import { buildRateMap, summariseEntries, type RateMap, type TimeEntry } from "../../domain/timesheet";
import type { ExportLine } from "../../domain/timesheetWorkbook";
import { exportLines } from "../timesheet/timesheetExport";
import { loadRoster, settingsOf, visibleTo } from "../timesheet/timesheetData";

export interface Month {
  label: string;
  name: string;
  startUnix: number;
  endUnix: number;
}

/** The calendar month `back` months before the one holding `date`. */
export function monthOf(date: Date, back = 0): Month {
  const start = new Date(date.getFullYear(), date.getMonth() - back, 1);
  const end = new Date(start.getFullYear(), start.getMonth() + 1, 1);
  const name = MONTH_NAMES[start.getMonth()]!;
  return { label: `${name} ${start.getFullYear()}`, name, startUnix: toUnix(start), endUnix: toUnix(end) };
}

export interface Totals {
  worked: number;
  cost: number;
  billable: number;
  profit: number;
  retainer: number;
  retainerBillable: number;
}

export const totalsOf = (rows: readonly WorkspaceRow[]): Totals =>
  rows.reduce(
    (t, r) => ({
      worked: t.worked + r.worked,
      cost: t.cost + r.cost,
      billable: t.billable + r.billable,
      profit: t.profit + r.profit,
      retainer: t.retainer + r.retainerMinor,
      retainerBillable: t.retainerBillable + (r.retainerMinor > 0 ? r.billable : 0),
    }),
    { worked: 0, cost: 0, billable: 0, profit: 0, retainer: 0, retainerBillable: 0 },
  );

interface Loaded {
  ws: BusinessWorkspace & { colour: string | null };
  member: boolean;
  settings: BillingSettings;
  entries: TimeEntry[];
  rates: RateMap;
}

export interface Viewer {
  account: string | null;
  email: string | null;
  memberOf: Set<string>;
  /** Teams the user runs: owner or admin, with someone besides them. */
  runs: Set<string>;
}

export async function loadViewer(): Promise<Viewer> {
  const session = await syncSession().catch(() => null);
  const memberships = session ? await teamMemberships().catch(() => []) : [];
  const leads = (m: (typeof memberships)[number]) => m.role === "owner" || m.role === "admin";
  const memberOf = new Set(memberships.filter((m) => !leads(m)).map((m) => String(m.workspaceId)));
  const runs = new Set(memberships.filter((m) => leads(m) && (m.memberCount ?? 0) > 1).map((m) => String(m.workspaceId)));
  return { account: session?.accountId ?? null, email: session?.email ?? null, memberOf, runs };
}

async function loadWorkspaces(): Promise<Array<BusinessWorkspace & { colour: string | null }>> {
  const list = await listWorkspaces().catch(() => []);
  return list.map((w) => ({ id: w.id, name: w.name, parentId: w.parentId ?? null, archived: w.archivedAt != null, colour: typeof w.colour === "string" ? w.colour : null }));
}

async function loadOne(ws: Loaded["ws"], viewer: Viewer, from: number, to: number): Promise<Loaded> {
  const member = viewer.memberOf.has(ws.id);
  const settings = await settingsOf(ws.id);
  const entries = visibleTo(await listTimeEntries(ws.id, from, to).catch(() => []), member, viewer.account);
  const rates = await buildRateMap(ws.id, entries, member ? viewer.account : null, resolveRate);
  return { ws, member, settings, entries, rates };
}

const inMonth = (entries: readonly TimeEntry[], m: Month) => entries.filter((e) => e.startedAtUnix >= m.startUnix && e.startedAtUnix < m.endUnix);

export interface MonthFigures {
  month: Month;
  rows: WorkspaceRow[];
  totals: Totals;
}

export interface Overview {
  /** Oldest first; the last is the selected month. */
  months: MonthFigures[];
  previous: Totals;
  colours: Map<string, string | null>;
  target: number | null;
  /** The selected month's lines in the order of their workspace labels, for the project mix. */
  projectLines: ExportLine[];
  people: People;
}

/**
 * The selected month's people. Names come from the roster of the top-level team only where the
 * user runs it; a sub-workspace's hours go under its parent's name when the parent is counted.
 */
async function loadPeople(withTime: ReadonlyArray<{ l: Loaded; entries: TimeEntry[] }>, set: readonly BusinessWorkspace[], viewer: Viewer): Promise<People> {
  const teamOf = (w: BusinessWorkspace) => w.parentId ?? w.id;
  const teams = [...new Set(withTime.map((x) => teamOf(x.l.ws)).filter((id) => viewer.runs.has(id)))];
  const rosters = new Map(await Promise.all(teams.map(async (id) => [id, await loadRoster(id)] as const)));
  const sources = withTime.map(({ l, entries }) => {
    const parent = l.ws.parentId ? set.find((p) => p.id === l.ws.parentId) : undefined;
    return { label: (parent ?? l.ws).name, member: l.member, entries, settings: l.settings, rates: l.rates, roster: rosters.get(teamOf(l.ws)) ?? [] };
  });
  return teamPeople(sources, viewer.account);
}

/** Six months ending with the selected one, and the month before them for the first comparison. */
export async function loadOverview(selected: Date, viewer: Viewer, only?: ReadonlySet<string> | null): Promise<Overview> {
  const set = businessSet(await loadWorkspaces(), only);
  const months = [6, 5, 4, 3, 2, 1, 0].map((back) => monthOf(selected, back));
  const loaded = await Promise.all(set.map((w) => loadOne(w, viewer, months[0]!.startUnix, months[months.length - 1]!.endUnix)));
  const figuresOf = (m: Month) =>
    new Map<string, WorkspaceFigures>(
      loaded.map((l) => {
        const summary = summariseEntries(inMonth(l.entries, m), l.settings, l.rates);
        const retainer = l.member ? 0 : (l.settings.retainerMinor ?? 0);
        return [l.ws.id, { summary: l.member ? asEarnings(summary) : summary, retainerMinor: retainer, currency: l.settings.currency || "GBP" }];
      }),
    );
  const all = months.map((month) => {
    const rows = workspaceRows(set, figuresOf(month));
    return { month, rows, totals: totalsOf(rows) };
  });
  const target = await resolveRate(null, null, null, null).then((r) => r?.billRate ?? null, () => null);
  const selectedMonth = months[months.length - 1]!;
  const withTime = loaded
    .map((l) => ({ l, entries: inMonth(l.entries, selectedMonth), label: workspaceLabel(l.ws, set) }))
    .filter((x) => x.entries.length > 0)
    .sort((a, b) => a.label.localeCompare(b.label));
  const [projectLines, people] = await Promise.all([
    withTime.some((x) => x.entries.some((e) => e.projectId != null))
      ? Promise.all(withTime.map((x) => workspaceLines(x.l, x.entries, set, viewer, false))).then((l) => l.flat())
      : Promise.resolve([]),
    loadPeople(withTime, set, viewer),
  ]);
  return { months: all.slice(1), previous: all[0]!.totals, colours: new Map(set.map((w) => [w.id, w.colour])), target, projectLines, people };
}

export interface BusinessExport {
  lines: ExportLine[];
  settings: BillingSettings[];
}

/** One workspace's entries as export lines; in a team the user belongs to, their time is billed at their cost. */
async function workspaceLines(l: Loaded, entries: readonly TimeEntry[], set: readonly BusinessWorkspace[], viewer: Viewer, withRoster: boolean): Promise<ExportLine[]> {
  const [roster, projects] = await Promise.all([
    withRoster && !l.member ? loadRoster(l.ws.id) : Promise.resolve([]),
    listProjects(l.ws.id, true).catch(() => []),
  ]);
  const projectNames = new Map(projects.map((p) => [p.id, typeof p.name === "string" ? p.name : p.id]));
  const own = exportLines({ entries, rates: l.rates, settings: l.settings, projectNames, ownAccount: viewer.account, roster, workspace: workspaceLabel(l.ws, set) });
  // A member's value is their cost, which is on worked time.
  return l.member ? own.map((x) => ({ ...x, billableMinor: x.costMinor, billRateMinor: x.costRateMinor, billedSeconds: x.durationSeconds, costMinor: 0, costRateMinor: 0 })) : own;
}

/** The lines of every unarchived workspace with time in the month, labelled by workspace. */
export async function loadExportLines(month: Month, viewer: Viewer): Promise<BusinessExport> {
  const set = businessSet(await loadWorkspaces()).filter((w) => !w.archived);
  const loaded = (await Promise.all(set.map((w) => loadOne(w, viewer, month.startUnix, month.endUnix)))).filter((l) => l.entries.length > 0);
  const lines = (await Promise.all(loaded.map((l) => workspaceLines(l, l.entries, set, viewer, true)))).flat();
  return { lines, settings: loaded.map((l) => l.settings) };
}

/** The month's first and last day as cell dates. */
export const monthDays = (m: Month) => ({ first: new Date(m.startUnix * 1000), last: addDays(new Date(m.endUnix * 1000), -1) });
