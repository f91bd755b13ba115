// The logins the vault screen lists: the back end filters, searches, sorts and counts, and the
// list reads it a page at a time. A failed read keeps what is shown.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { usePagedRows } from "../../hooks/usePagedRows";
import { listCredentialsPage } from "../../ipc/vault";
import type { CredView } from "../../ipc/vault";
import type { ListCounts, ListFilter } from "../../domain/vaultList";

/** Rows read at a time; the next page is read as the list's end comes into view. */
const PAGE_ROWS = 200;
/** A search is asked of the back end once typing pauses this long. */
const SEARCH_PAUSE_MS = 150;
const NO_COUNTS: ListCounts = { weak: 0, reused: 0, old: 0, personal: 0, xteam: 0, groups: [] };

export function useLoginList(workspaceId: string) {
  const [filter, setFilter] = useState<ListFilter>({ kind: "all" });
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  useEffect(() => {
    const t = setTimeout(() => setQuery(search), SEARCH_PAUSE_MS);
    return () => clearTimeout(t);
  }, [search]);
  // "Over a year old" is judged against the time of the last reload.
  const nowMs = useRef(Date.now());

  const view = useMemo(
    (): Omit<CredView, "now"> => ({
      workspaceId,
      filter: filter.kind,
      ...(filter.kind === "group" ? { group: filter.key } : {}),
      search: query,
    }),
    [workspaceId, filter, query],
  );
  const fetchPage = useCallback((offset: number, limit: number) => listCredentialsPage({ ...view, now: nowMs.current }, offset, limit), [view]);
  const paged = usePagedRows(fetchPage, PAGE_ROWS);
  const { reload: reloadRows } = paged;
  /** Reads the rows again, judged against now. */
  const reload = useCallback(() => {
    nowMs.current = Date.now();
    reloadRows();
  }, [reloadRows]);
  /** Every row the filter and search leave, read or not. */
  const readAll = async () => (await listCredentialsPage({ ...view, now: nowMs.current }, 0, Math.max(1, paged.total ?? 0))).rows;

  const counts = paged.last?.counts ?? NO_COUNTS;
  // A workspace lists what fills in its tabs, its personal logins included: "All items", the
  // counts and the score are of those rows, one health figure for each place the screen is shown.
  const shownCount = paged.last?.counts.shown ?? 0;

  return { filter, setFilter, search, setSearch, query, paged, reload, readAll, counts, shownCount };
}
