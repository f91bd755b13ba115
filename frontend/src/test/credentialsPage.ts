import { listCounts, visibleRows, type CredRow, type ListFilter } from "../domain/vaultList";

/**
 * "list_all_credentials" in a fake shell: every row for a call without a page, and for one with
 * `limit` the page the back end answers: the rows a workspace sees (`seenFrom`; "" sees all) under
 * the filter and the search, sorted, sliced, with the side bar's counts.
 */
export function credentialsPageAnswer(rows: readonly CredRow[], args: Record<string, unknown>, seenFrom: (row: CredRow, workspaceId: string) => boolean): unknown {
  if (typeof args.limit !== "number") return rows;
  const workspaceId = typeof args.workspaceId === "string" ? args.workspaceId : "";
  const shown = workspaceId === "" ? [...rows] : rows.filter((row) => seenFrom(row, workspaceId));
  const kind = typeof args.filter === "string" ? args.filter : "all";
  const filter = (kind === "group" ? { kind, key: String(args.group), name: "" } : { kind }) as ListFilter;
  const now = typeof args.now === "number" ? args.now : 0;
  const listed = visibleRows(shown, filter, typeof args.search === "string" ? args.search : "", now);
  const offset = typeof args.offset === "number" ? args.offset : 0;
  return { rows: listed.slice(offset, offset + args.limit), total: listed.length, all: rows.length, counts: { ...listCounts(shown, now), shown: shown.length } };
}
