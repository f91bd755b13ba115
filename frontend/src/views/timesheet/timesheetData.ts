// The timesheet's reads, in the order the screen needs them: who is looking, the period's figures
// (worked out by the back end) and entries with their rates, the sub-workspaces, and the blocks an
// owner sees on top (trends, target rate, roster). Every block that can fail on its own falls back
// to empty without stopping the rest.
import { resolveRate } from "../../ipc/billing";
import { listProjects } from "../../ipc/projects";
import { syncSession } from "../../ipc/sync_session";
import { memberRoleCached, teamMemberships } from "../../ipc/teams";
import { getBillingSettings, listTimeEntries, timesheetSummary, type BillingSettings } from "../../ipc/timesheet";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { teamRoster } from "../../ipc/workspace_window";
import type { Period } from "../../domain/billingPeriods";
import {
  buildRateMap,
  type RateMap,
  type RosterPerson,
  type Summary,
  type TimeEntry,
} from "../../domain/timesheet";
import { averageMargin, trendPoint, type TrendPoint } from "../../domain/timesheetHealth";

export const DEFAULT_SETTINGS: BillingSettings = {
  retainerMinor: null,
  incrementMinutes: 1,
  billingMode: "start",
  currency: "GBP",
  periodStart: "first-of-month",
  retainerBurnPct: null,
};

const isMemberRole = (role: string | null | undefined) => role != null && role !== "owner" && role !== "admin";

export async function signedInAccount(): Promise<string | null> {
  try {
    return (await syncSession())?.accountId ?? null;
  } catch {
    return null;
  }
}

export async function settingsOf(workspaceId: string): Promise<BillingSettings> {
  return getBillingSettings(workspaceId).catch(() => ({ ...DEFAULT_SETTINGS }));
}

/** Whether the memberships list makes the user a member here; a failed read says no. */
export async function memberByMemberships(workspaceId: string): Promise<boolean> {
  try {
    return isMemberRole((await teamMemberships()).find((m) => m.workspaceId === workspaceId)?.role);
  } catch {
    return false;
  }
}

/**
 * The first view of the user's role: the cached role map when it is loaded (`confirm` true, so the
 * caller checks the memberships afterwards), else the memberships alone.
 */
export async function firstMemberView(workspaceId: string): Promise<{ member: boolean; confirm: boolean }> {
  try {
    const cached = await memberRoleCached(workspaceId);
    if (cached.loaded) return { member: isMemberRole(cached.role), confirm: true };
  } catch {
    // The role map could not be asked; the memberships decide.
  }
  return { member: await memberByMemberships(workspaceId), confirm: false };
}

/** A member sees only their own time and time nobody is named on. */
export const visibleTo = (entries: TimeEntry[], member: boolean, account: string | null) =>
  member ? entries.filter((e) => e.account == null || e.account === account) : entries;

export interface SubRow {
  id: string;
  name: string;
  colour: string | null;
  summary: Summary;
  budgetMinor: number | null;
  archived: boolean;
  entries: TimeEntry[];
}

export interface PeriodData {
  entries: TimeEntry[];
  rates: RateMap;
  summary: Summary;
  projectNames: Map<string, string>;
  subs: SubRow[];
}

export interface Viewer {
  member: boolean;
  account: string | null;
}

async function loadSub(w: Workspace, startUnix: number, endUnix: number, viewer: Viewer): Promise<SubRow> {
  const [settings, summary, listed] = await Promise.all([settingsOf(w.id), timesheetSummary(w.id, startUnix, endUnix), listTimeEntries(w.id, startUnix, endUnix)]);
  const entries = visibleTo(listed, viewer.member, viewer.account);
  const archived = w.archivedAt != null;
  const retainer = settings.retainerMinor ?? 0;
  return {
    id: w.id,
    name: w.name,
    colour: typeof w.colour === "string" ? w.colour : null,
    summary,
    budgetMinor: !archived && retainer > 0 ? retainer : null,
    archived,
    entries,
  };
}

export async function loadSubs(workspaceId: string, startUnix: number, endUnix: number, viewer: Viewer): Promise<SubRow[]> {
  try {
    const children = (await listWorkspaces()).filter((w) => w.parentId === workspaceId);
    return await Promise.all(children.map((w) => loadSub(w, startUnix, endUnix, viewer)));
  } catch {
    return [];
  }
}

/**
 * The period's figures (the back end's, over every entry the viewer may see), its own entries and
 * their rates (for the projects, the team and the exports), project names and sub-workspaces.
 */
export async function loadPeriod(workspaceId: string, period: Period, viewer: Viewer): Promise<PeriodData> {
  const [summary, all, projects] = await Promise.all([
    timesheetSummary(workspaceId, period.startUnix, period.endUnix),
    listTimeEntries(workspaceId, period.startUnix, period.endUnix),
    listProjects(workspaceId, true).catch(() => []),
  ]);
  const entries = visibleTo(all, viewer.member, viewer.account);
  const rates = await buildRateMap(workspaceId, entries, viewer.member ? viewer.account : null, resolveRate);
  const projectNames = new Map(projects.map((p) => [p.id, typeof p.name === "string" ? p.name : p.id]));
  const subs = await loadSubs(workspaceId, period.startUnix, period.endUnix, viewer);
  return { entries, rates, summary, projectNames, subs };
}

/** The back end's figures of one workspace for each month; no entry is read here. */
async function monthlySummaries(workspaceId: string, months: readonly Period[]): Promise<Summary[]> {
  return Promise.all(months.map((m) => timesheetSummary(workspaceId, m.startUnix, m.endUnix)));
}

export interface Trend {
  points: TrendPoint[];
  averageMargins: number[];
}

/** Per month (oldest first): the workspace with its sub-workspaces, and the margin over every active workspace. */
export async function loadTrend(workspaceId: string, months: readonly Period[], label: (p: Period) => string): Promise<Trend> {
  const all = await listWorkspaces();
  const subs = all.filter((w) => w.parentId === workspaceId);
  const [own, ...subMonths] = await Promise.all([monthlySummaries(workspaceId, months), ...subs.map((w) => monthlySummaries(w.id, months))]);
  const active = all.filter((w) => w.archivedAt == null);
  const everyone = await Promise.all(
    active.map(async (w) => (w.id === workspaceId ? own! : monthlySummaries(w.id, months).catch(() => months.map(() => null)))),
  );
  const points = months.map((m, i) =>
    trendPoint(label(m), [own![i]!, ...subMonths.map((s) => s[i]!).filter((s) => s.rows.length > 0)]),
  );
  const averageMargins = months.map((_, i) => averageMargin(everyone.map((s) => s[i]).filter((s): s is Summary => s != null)));
  return { points, averageMargins };
}

export interface Rates {
  target: number | null;
  workspace: number | null;
}

/** The user's global default bill rate (the target) and the workspace's own bill rate, as of today. */
export async function loadRates(workspaceId: string): Promise<Rates> {
  const bill = (p: Promise<{ billRate?: number | null } | null>) => p.then((r) => r?.billRate ?? null, () => null);
  const [target, workspace] = await Promise.all([bill(resolveRate(null, null, null, null)), bill(resolveRate(workspaceId, null, null, null))]);
  return { target, workspace };
}

export async function loadRoster(workspaceId: string): Promise<RosterPerson[]> {
  try {
    return ((await teamRoster(workspaceId)).activeMembers ?? []).map((m) => ({ accountId: m.accountId, name: m.name, email: m.email }));
  } catch {
    return [];
  }
}
