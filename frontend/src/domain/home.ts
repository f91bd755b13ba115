// Rules of the Home workspace grid: which cards show in which order, the grid's size, the drag
// rules, and the texts a card derives from its figures. Pure functions, so the screen stays thin.

export interface HomeWorkspace {
  id: string;
  name: string;
  parentId?: string | null;
  colour?: string | null;
  logo?: string | null;
  archivedAt?: string | number | null;
  lastOpened?: string | null;
  timeTodaySeconds?: number | null;
  createdAt?: string | null;
}

export interface HomeMembership {
  workspaceId: string;
  role: string;
  memberCount?: number | null;
  pendingCount?: number | null;
  parentId?: string | null;
  parentName?: string | null;
  /** The service could not be reached: the membership as it was last seen. */
  offline?: boolean;
}

export type SortMode = "name" | "nameDesc" | "lastUsed" | "custom";
export const SORT_MODES: ReadonlyArray<[SortMode, string]> = [
  ["name", "A–Z"],
  ["nameDesc", "Z–A"],
  ["lastUsed", "Last used"],
  ["custom", "Custom"],
];

/** A stored sort mode, or "lastUsed" for anything else. */
export function parseSortMode(value: string | null | undefined): SortMode {
  return SORT_MODES.some(([m]) => m === value) ? (value as SortMode) : "lastUsed";
}

/** A stored JSON array of ids; anything else is none. */
export function parseIdList(value: string | null | undefined): string[] {
  if (!value) return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

const compareNames = (a: string, b: string) => a.localeCompare(b);

export interface SortInput {
  mode: SortMode;
  order: string[];
  starred: ReadonlySet<string>;
  defaultId: string | null;
}

/** The workspace cards in display order. */
export function sortWorkspaces<T extends HomeWorkspace>(list: readonly T[], { mode, order, starred, defaultId }: SortInput): T[] {
  const out = [...list];
  if (mode === "custom") {
    const position = (id: string) => {
      const i = order.indexOf(id);
      return i < 0 ? 1_000_000_000 : i;
    };
    return out.sort((a, b) => position(a.id) - position(b.id) || compareNames(a.name, b.name));
  }
  return out.sort((a, b) => {
    const def = Number(b.id === defaultId) - Number(a.id === defaultId);
    if (def) return def;
    const star = Number(starred.has(b.id)) - Number(starred.has(a.id));
    if (star) return star;
    if (mode === "name") return compareNames(a.name, b.name);
    if (mode === "nameDesc") return compareNames(b.name, a.name);
    const la = a.lastOpened ?? "";
    const lb = b.lastOpened ?? "";
    return la < lb ? 1 : la > lb ? -1 : 0;
  });
}

/** Whether the user sees a workspace's details: own (no membership), owner or admin. */
export function seesDetails(membership: HomeMembership | undefined): boolean {
  return !membership || membership.role === "owner" || membership.role === "admin";
}

/**
 * The team button of a workspace card. A workspace is a team when someone else is in it or has been
 * invited; its owner and admins manage it, other members see who is in it, and a workspace nobody
 * shares yet offers to bring someone in. The counts follow the label when there is something to say.
 */
export interface TeamButton {
  kind: "manage" | "members" | "share";
  label: string;
  title: string;
  counts: string | null;
}
export function teamButtonOf(membership: HomeMembership | undefined): TeamButton {
  const members = membership?.memberCount ?? 0;
  const invited = membership?.pendingCount ?? 0;
  if (!membership || (members <= 1 && invited <= 0)) return { kind: "share", label: "Add team", title: "Share this workspace", counts: null };
  const parts = [members > 1 ? String(members) : null, invited > 0 ? `${invited} invited` : null].filter((p) => p !== null);
  const counts = parts.length ? parts.join(" · ") : null;
  if (membership.role === "owner" || membership.role === "admin") return { kind: "manage", label: "Manage team", title: "Manage team", counts };
  return { kind: "members", label: "Team", title: "Team members", counts };
}

export type ViewMode = "active" | "archived";

/** The workspaces that get a card of their own, before sorting. */
export function cardWorkspaces<T extends HomeWorkspace>(
  list: readonly T[],
  view: ViewMode,
  memberships: ReadonlyMap<string, HomeMembership>,
  search: string,
): T[] {
  const byId = new Map(list.map((w) => [w.id, w]));
  const q = search.trim().toLowerCase();
  return list.filter((w) => {
    const archived = w.archivedAt != null;
    if (view === "active") {
      if (w.parentId) return false;
      if (archived) return false;
    } else {
      if (!archived) return false;
      if (w.parentId) {
        const parent = byId.get(w.parentId);
        if (!seesDetails(memberships.get(w.id))) return false;
        if (parent && !seesDetails(memberships.get(parent.id))) return false;
      }
      if (!seesDetails(memberships.get(w.id))) return false;
    }
    return !q || w.name.toLowerCase().includes(q);
  });
}

/** The note of an archived sub-workspace's card. */
export function archivedSubNote(w: HomeWorkspace, list: readonly HomeWorkspace[]): string | undefined {
  if (!w.parentId) return undefined;
  const parent = list.find((p) => p.id === w.parentId);
  if (!parent) return "Sub-workspace · its parent was deleted";
  return parent.archivedAt != null ? `Sub-workspace of ${parent.name} (also archived)` : `Sub-workspace of ${parent.name}`;
}

export interface SharedGroup<T> {
  parentId: string;
  title: string;
  workspaces: T[];
}

/** Active sub-workspaces shared without their parent, grouped by parent id. */
export function sharedGroups<T extends HomeWorkspace>(
  list: readonly T[],
  memberships: ReadonlyMap<string, HomeMembership>,
  search: string,
): SharedGroup<T>[] {
  const ids = new Set(list.map((w) => w.id));
  const q = search.trim().toLowerCase();
  const groups = new Map<string, SharedGroup<T>>();
  for (const w of list) {
    if (!w.parentId || w.archivedAt != null || ids.has(w.parentId)) continue;
    if (q && !w.name.toLowerCase().includes(q)) continue;
    const group = groups.get(w.parentId) ?? {
      parentId: w.parentId,
      title: memberships.get(w.id)?.parentName || "Shared with you",
      workspaces: [],
    };
    group.workspaces.push(w);
    groups.set(w.parentId, group);
  }
  for (const g of groups.values()) g.workspaces.sort((a, b) => compareNames(a.name, b.name));
  return [...groups.values()];
}

/** The base column count for the window's inner width. */
export function baseColumns(innerWidth: number): number {
  if (innerWidth >= 3840) return 7;
  if (innerWidth >= 2560) return 6;
  if (innerWidth >= 1920) return 5;
  if (innerWidth >= 1280) return 4;
  if (innerWidth >= 960) return 3;
  return 2;
}

export interface GridSize {
  columns: number;
  /** The slider's lowest value. */
  minStep: number;
  cardHeight: number;
}

/** Columns and card height for the window width, the grid's measured width (null before it is measured) and the size step. */
export function gridSize(innerWidth: number, gridWidth: number | null, step: number): GridSize {
  const base = baseColumns(innerWidth);
  const fit = gridWidth === null ? base : Math.max(1, Math.floor((gridWidth + 20) / 300));
  const most = Math.max(base, Math.min(base + 3, fit) - 1);
  const columns = Math.max(1, Math.min(most, base - clampStep(step)));
  const width = gridWidth === null ? 0 : (gridWidth - 20 * (columns - 1)) / columns;
  return { columns, minStep: base - most, cardHeight: Math.max(240, Math.round(width / 1.37)) };
}

export function clampStep(step: number): number {
  if (!Number.isFinite(step)) return 0;
  return Math.min(3, Math.max(-3, Math.round(step)));
}

/** The message that refuses nesting `child` into `target`, or null when the nest dialog may open. */
export function nestRefusal(
  child: HomeWorkspace,
  target: HomeWorkspace,
  list: readonly HomeWorkspace[],
  memberships: ReadonlyMap<string, HomeMembership>,
  defaultId: string | null,
): string | null {
  if (child.id === defaultId) return "Your Default Workspace stays top-level.";
  if (list.some((w) => w.parentId === child.id && w.archivedAt == null)) {
    return `Sorry. You can't nest ${child.name || "this Workspace"} into ${target.name || "that Workspace"} because it has its own sub-Workspaces. Either delete them or promote them to top-level Workspaces first.`;
  }
  const childTeam = memberships.get(child.id);
  if (childTeam && childTeam.role !== "owner") return "Only this team's owner can file it away - it would move for everyone on the team.";
  const targetTeam = memberships.get(target.id);
  if (targetTeam && targetTeam.role !== "owner") {
    return "You can only nest into a Workspace you own - filing it inside someone else's team isn't supported.";
  }
  return null;
}

/** Reorders `order` so that `id` sits at `index`. */
export function moveInOrder(order: readonly string[], id: string, index: number): string[] {
  const rest = order.filter((x) => x !== id);
  rest.splice(Math.max(0, Math.min(index, rest.length)), 0, id);
  return rest;
}

/** Whether the pointer at (x, y) inside a card of the given size is in its nest zone. */
export function inNestZone(x: number, y: number, width: number, height: number): boolean {
  return x > width / 4 && x < width - width / 4 && y > height / 4 && y < height - height / 4;
}

/** "Good morning" / "Good afternoon" / "Good evening", with the first name when set. */
export function greeting(hour: number, firstName: string | null | undefined): string {
  const part = hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening";
  return firstName ? `${part}, ${firstName}` : part;
}

/** The header's total: "{}h {}m" or "{}m". */
export function trackedTotal(seconds: number): string {
  const minutes = Math.floor(Math.max(0, seconds) / 60);
  return minutes >= 60 ? `${Math.floor(minutes / 60)}h ${minutes % 60}m` : `${minutes}m`;
}

/** The open line of a card that is not open itself but has open sub-workspaces. */
export function openSubsLine(openSubs: ReadonlyArray<{ name: string }>): string | null {
  if (openSubs.length === 0) return null;
  return openSubs.length === 1 ? `${openSubs[0]!.name} open` : `${openSubs.length} sub-workspaces open`;
}

/** The bell badge's tooltip. */
export function attentionTooltip(ownDue: number, subDue: ReadonlyArray<{ name: string; count: number }>, chat: number): string {
  const total = ownDue + subDue.reduce((n, s) => n + s.count, 0) + chat;
  const head = total === 1 ? `${total} item needs your attention` : `${total} items need your attention`;
  const parts: string[] = [];
  if (ownDue > 0) parts.push(`${ownDue} due in this Workspace`);
  for (const s of subDue) if (s.count > 0) parts.push(`${s.count} due in ${s.name}`);
  if (chat > 0) parts.push(`${chat} unread in chat`);
  return parts.length ? `${head}: ${parts.join(", ")}` : head;
}

export function mailTooltip(count: number): string {
  return `${count} new ${count === 1 ? "email" : "emails"} since you last looked`;
}

/** The lists of the archive and delete dialogs: "({})" texts of sub-workspaces. */
export function subListText(names: readonly string[], one: string, many: string): string {
  if (names.length === 1) return one.replace("{}", names[0]!);
  return many.replace("{}", String(names.length)).replace("{}", names.join(", "));
}

/** The role a former member is invited back with. */
export function reinviteRole(role: string): string {
  if (role === "admin") return "admin";
  if (role === "overseer" || role === "reporting_only") return "reporting_only";
  return "member";
}

/** The host of a URL for a search hit; the whole text when it has none or does not parse. */
export function hostOf(url: string): string {
  try {
    const host = new URL(url).host;
    return host || url;
  } catch {
    return url;
  }
}
