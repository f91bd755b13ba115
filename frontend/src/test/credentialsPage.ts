import { isWeak, titleOf, siteOf, type CredRow, type ListCounts, type WorkspaceGroup } from "../domain/vaultList";

const OLD_AFTER_MS = 365 * 86_400_000;
const WORKSPACE_SCOPES = new Set(["workspace", "tree", "team"]);

// The fake's stand-in for the back end's folding (app/vault/search_fold.cpp, where its cases are
// tested): enough of it for the screen's tests to type without case or accents.
const folded = (text: string) => text.normalize("NFKD").replace(/\p{M}/gu, "").toUpperCase().toLowerCase();

function groupKeyOf(row: CredRow): string | null {
  if (!WORKSPACE_SCOPES.has(row.scope) || row.workspaceName === null) return null;
  return row.workspaceId !== null ? `id:${row.workspaceId}` : `name:${row.workspaceName}`;
}

function countsOf(rows: readonly CredRow[], now: number): ListCounts & { shown: number } {
  const groups = new Map<string, WorkspaceGroup>();
  const counts = { weak: 0, reused: 0, old: 0, personal: 0, xteam: 0, groups: [] as WorkspaceGroup[], shown: rows.length };
  for (const row of rows) {
    if (isWeak(row)) counts.weak++;
    if (row.reused) counts.reused++;
    if (row.updatedAt < now - OLD_AFTER_MS) counts.old++;
    if (row.scope === "personal") counts.personal++;
    if (row.scope === "personal_xteam") counts.xteam++;
    const key = groupKeyOf(row);
    if (key === null) continue;
    const group = groups.get(key);
    if (group) group.count++;
    else groups.set(key, { key, workspaceId: row.workspaceId, name: row.workspaceName ?? "", colour: row.workspaceColour, count: 1 });
  }
  counts.groups = [...groups.values()].sort((a, b) => (folded(a.name) < folded(b.name) ? -1 : folded(a.name) > folded(b.name) ? 1 : 0));
  return counts;
}

function passes(row: CredRow, kind: string, group: unknown, now: number): boolean {
  switch (kind) {
    case "weak":
      return isWeak(row);
    case "reused":
      return row.reused;
    case "old":
      return row.updatedAt < now - OLD_AFTER_MS;
    case "personal":
    case "personal_xteam":
      return row.scope === kind;
    case "group":
      return groupKeyOf(row) === group;
    default:
      return true;
  }
}

/**
 * "list_all_credentials" in a fake shell: every row for a call without a page, and for one with
 * `limit` the page the back end answers: the rows a workspace sees (`seenFrom`; "" sees all) under
 * the filter and the search, in the back end's order (the folded title, then the id), sliced,
 * with the side bar's counts.
 */
export function credentialsPageAnswer(rows: readonly CredRow[], args: Record<string, unknown>, seenFrom: (row: CredRow, workspaceId: string) => boolean): unknown {
  if (typeof args.limit !== "number") return rows;
  const workspaceId = typeof args.workspaceId === "string" ? args.workspaceId : "";
  const shown = workspaceId === "" ? [...rows] : rows.filter((row) => seenFrom(row, workspaceId));
  const kind = typeof args.filter === "string" ? args.filter : "all";
  const now = typeof args.now === "number" ? args.now : 0;
  const needle = folded(typeof args.search === "string" ? args.search.trim() : "");
  const matches = (row: CredRow) =>
    needle === "" || [row.name ?? "", row.origin, siteOf(row.origin), row.username, row.workspaceName ?? ""].some((text) => folded(text).includes(needle));
  const listed = shown
    .filter((row) => passes(row, kind, args.group, now) && matches(row))
    .map((row) => ({ row, key: folded(titleOf(row)) }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.row.id < b.row.id ? -1 : a.row.id > b.row.id ? 1 : 0))
    .map(({ row }) => row);
  const offset = typeof args.offset === "number" ? args.offset : 0;
  return { rows: listed.slice(offset, offset + args.limit), total: listed.length, all: rows.length, counts: countsOf(shown, now) };
}
