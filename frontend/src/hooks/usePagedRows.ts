import { useCallback, useEffect, useRef, useState } from "react";

export interface RowsPage<T> {
  rows: T[];
  total: number;
}

export interface PagedRows<T, P extends RowsPage<unknown> = RowsPage<T>> {
  rows: readonly T[];
  /** The latest page read, for what the back end answers beside its rows (counts of the whole list). */
  last: P | null;
  /** How many rows the back end holds; null before the first page. */
  total: number | null;
  /** Every row is here: filters, counts and sorts over `rows` are those of the whole list. */
  complete: boolean;
  /** The latest first read failed (nothing is known of the list). */
  failed: boolean;
  /** Reads the next page (the list's end came into view). */
  loadMore: () => void;
  /** Reads the rest, page after page (a search, a filter or a count needs every row). */
  loadAll: () => void;
  /** Reads again as many rows as are loaded (the list changed). */
  reload: () => void;
}

/**
 * A long list read from the back end a page at a time: the first page is shown at once, the next
 * when the person scrolls near the end, and all of them when something needs the whole list. An
 * answer that arrives after a reload started is dropped.
 */
export function usePagedRows<P extends RowsPage<unknown>>(
  fetchPage: (offset: number, limit: number) => Promise<P>,
  pageSize = 200,
): PagedRows<P["rows"][number], P> {
  type T = P["rows"][number];
  const [rows, setRows] = useState<readonly T[]>([]);
  const [last, setLast] = useState<P | null>(null);
  const [failed, setFailed] = useState(false);
  const [total, setTotal] = useState<number | null>(null);
  const state = useRef({ rows: [] as readonly T[], total: null as number | null, busy: false, wantAll: false, generation: 0 });
  const fetcher = useRef(fetchPage);
  fetcher.current = fetchPage;

  const publish = useCallback((next: readonly T[], count: number) => {
    state.current.rows = next;
    state.current.total = count;
    setRows(next);
    setTotal(count);
  }, []);

  const step = useCallback(() => {
    const s = state.current;
    if (s.busy || (s.total !== null && s.rows.length >= s.total)) return;
    s.busy = true;
    const generation = s.generation;
    const offset = s.rows.length;
    fetcher.current(offset, s.wantAll ? Math.max(pageSize, 1000) : pageSize).then(
      (page) => {
        if (generation !== state.current.generation) return;
        s.busy = false;
        setLast(page);
        publish([...s.rows, ...page.rows], page.total);
        // A page shorter than asked ends the list even if the count moved meanwhile.
        if (page.rows.length === 0) publish(s.rows, s.rows.length);
        if (s.wantAll) setTimeout(step, 0);
      },
      () => {
        if (generation === state.current.generation) s.busy = false;
      },
    );
  }, [pageSize, publish]);

  const reload = useCallback(() => {
    const s = state.current;
    s.generation++;
    s.busy = true;
    const generation = s.generation;
    fetcher.current(0, Math.max(pageSize, s.rows.length)).then(
      (page) => {
        if (generation !== state.current.generation) return;
        s.busy = false;
        setLast(page);
        setFailed(false);
        publish(page.rows, page.total);
        if (s.wantAll) step();
      },
      () => {
        if (generation !== state.current.generation) return;
        s.busy = false;
        setFailed(true);
      },
    );
  }, [pageSize, publish, step]);

  const loadAll = useCallback(() => {
    if (state.current.wantAll) return;
    state.current.wantAll = true;
    step();
  }, [step]);

  useEffect(() => {
    const s = state.current;
    s.rows = [];
    s.total = null;
    s.wantAll = false;
    reload();
    return () => {
      s.generation++;
    };
  }, [reload, fetchPage]);

  return { rows, last, failed, total, complete: total !== null && rows.length >= total, loadMore: step, loadAll, reload };
}
