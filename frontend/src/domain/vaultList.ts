// Rules of the passwords manager's list: titles and sites, the side bar's counts as the back end
// answers them, the vault score, the scope badges, the move menu and the messages of a move. The
// back end filters, searches, sorts and counts the rows (list_all_credentials with a page).
import { counted, SCORE_LABELS } from "./vault";

/** One saved login as the list shows it, without its secret. */
export interface CredRow {
  id: string;
  origin: string;
  /** The login's own title (an import's name column); empty when it has none. */
  name?: string;
  username: string;
  scope: string;
  workspaceId: string | null;
  workspaceName: string | null;
  workspaceColour: string | null;
  strength: number;
  length: number;
  reused: boolean;
  updatedAt: number;
  canReveal: boolean;
}

export interface WorkspaceChoice {
  id: string;
  name: string;
  parentId?: string | null;
  colour?: string | null;
}

/** How long a copied password stays on the clipboard. */
export const CLIPBOARD_CLEAR_MS = 30_000;
export const MOVE_MESSAGE_MS = 6_000;
export const COPIED_MS = 1_600;
/** Pointer travel (horizontal plus vertical) before a press on a row becomes a drag. */
export const DRAG_START_DISTANCE = 8;

/** The site as a person reads it: the host, with its port when it is not the scheme's own. */
export function siteOf(origin: string): string {
  const text = /^[a-z][a-z0-9+.-]*:\/\//i.test(origin) ? origin : `https://${origin}`;
  try {
    const host = new URL(text).host;
    return host === "" ? origin : host;
  } catch {
    return origin;
  }
}

/** What a login is listed as: its own name, else its site. */
export const titleOf = (row: CredRow) => (row.name && row.name.trim() !== "" ? row.name.trim() : siteOf(row.origin));

export const isWeak = (row: CredRow) => row.strength <= 1;

export interface WorkspaceGroup {
  key: string;
  workspaceId: string | null;
  name: string;
  colour: string | null;
  count: number;
}

export interface ListCounts {
  weak: number;
  reused: number;
  old: number;
  personal: number;
  xteam: number;
  groups: WorkspaceGroup[];
}

/**
 * 0 to 100: the shown rows' faults weighed against the number of shown rows, so that one list of
 * logins has one figure wherever it is shown.
 */
export function vaultScore(shown: ListCounts, shownCount: number): number {
  if (shownCount === 0) return 100;
  const faults = 2 * shown.weak + shown.reused + 0.5 * shown.old;
  return Math.max(0, Math.round(100 - (100 * faults) / (2.5 * shownCount)));
}

export function scoreHint(shown: ListCounts, shownCount: number): string {
  if (shownCount === 0) return "Save or import a password to begin.";
  if (shown.weak > 0) return `Fix ${counted(shown.weak, "weak password")} to climb.`;
  if (shown.reused > 0) return `${counted(shown.reused, "reused password")} to vary.`;
  return "Every password in good shape.";
}

export type ListFilter =
  | { kind: "all" }
  | { kind: "weak" }
  | { kind: "reused" }
  | { kind: "old" }
  | { kind: "personal" }
  | { kind: "personal_xteam" }
  | { kind: "group"; key: string; name: string };

export function filterName(filter: ListFilter): string | null {
  switch (filter.kind) {
    case "all":
      return null;
    case "weak":
      return "Weak";
    case "reused":
      return "Reused";
    case "old":
      return "Over a year old";
    case "personal":
      return "All Workspaces";
    case "personal_xteam":
      return "All except teams";
    case "group":
      return filter.name;
  }
}

/** The letter heading a row is listed under. */
export function letterOf(row: CredRow): string {
  const first = [...titleOf(row)][0];
  return first === undefined ? "#" : first.toUpperCase();
}

/** "{n} item{s}" with the filter's name, or how many workspaces the rows span. */
export function listSummary(count: number, filter: ListFilter, workspaceGroups: number): string {
  const name = filterName(filter);
  if (name !== null) return `${counted(count, "item")} · ${name}`;
  // Personal logins alone span no workspace: "across 0 workspaces" would say nothing true.
  if (workspaceGroups === 0) return counted(count, "item");
  return `${counted(count, "item")} across ${counted(workspaceGroups, "workspace")}`;
}

export function scopeBadge(row: CredRow): string {
  if (row.scope === "personal") return "All workspaces";
  if (row.scope === "personal_xteam") return "All except teams";
  if (row.scope === "team") return "Shared with the team";
  return `${row.workspaceName ?? "Workspace"}${row.scope === "tree" ? " + subs" : ""}`;
}

/** The masked password: one dot per character (8 for an unknown length), at most 16. */
export const maskedPassword = (length: number) => "•".repeat(Math.min(length === 0 ? 8 : length, 16));

export const strengthLabel = (strength: number) => SCORE_LABELS[Math.max(0, Math.min(4, strength))];

export const lengthLine = (row: CredRow) => `${counted(row.length, "character")} · ${strengthLabel(row.strength)}`;

export type MoveScope = "workspace" | "tree" | "personal_xteam" | "personal";

export interface MoveTarget {
  label: string;
  scope: MoveScope;
  workspaceId: string | null;
  /** Listed under the heading "Workspaces". */
  underWorkspaces?: boolean;
}

/** Workspaces in tree order: top-level ones by name, each followed by its sub-workspaces by name. */
export function workspaceTree(workspaces: WorkspaceChoice[]): Array<{ workspace: WorkspaceChoice; depth: number }> {
  const ids = new Set(workspaces.map((w) => w.id));
  const byName = (a: WorkspaceChoice, b: WorkspaceChoice) => a.name.localeCompare(b.name);
  const isTop = (w: WorkspaceChoice) => !w.parentId || !ids.has(w.parentId);
  const out: Array<{ workspace: WorkspaceChoice; depth: number }> = [];
  for (const top of workspaces.filter(isTop).sort(byName)) {
    out.push({ workspace: top, depth: 0 });
    for (const sub of workspaces.filter((w) => !isTop(w) && w.parentId === top.id).sort(byName)) out.push({ workspace: sub, depth: 1 });
  }
  return out;
}

/** The entries of "Move to…", in the order shown. */
export function moveTargets(viewWorkspaceId: string, workspaces: WorkspaceChoice[]): MoveTarget[] {
  const targets: MoveTarget[] = [];
  if (viewWorkspaceId !== "") {
    targets.push({ label: "This workspace only", scope: "workspace", workspaceId: viewWorkspaceId });
    const own = workspaces.find((w) => w.id === viewWorkspaceId);
    if (!own?.parentId) targets.push({ label: "This workspace + subs", scope: "tree", workspaceId: viewWorkspaceId });
  }
  targets.push({ label: "All except teams", scope: "personal_xteam", workspaceId: null });
  targets.push({ label: "All Workspaces", scope: "personal", workspaceId: null });
  for (const { workspace, depth } of workspaceTree(workspaces)) {
    if (workspace.id === viewWorkspaceId) continue;
    targets.push({ label: `${"  ".repeat(depth)}${workspace.name}`, scope: "workspace", workspaceId: workspace.id, underWorkspaces: true });
  }
  return targets;
}

export function moveMessage(moved: number, skipped: number): string {
  const tail = skipped > 0 ? ` - ${skipped} skipped (already there, or shared with a team: use Keep private first)` : "";
  return `${moved} moved${tail}.`;
}

export const withoutErrorPrefix = (text: string) => text.replace(/^Error: /, "");

export const dragBubble = (n: number) => counted(n, "password");
export const dropHint = (n: number) => `Drop on a row to move ${n === 1 ? "it" : "them"} there.`;
