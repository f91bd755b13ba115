import { useCallback, useEffect, useRef, useState } from "react";

/**
 * Rows of a page read behind the first when every row is wanted: each page is parsed, checked and
 * drawn on the page's main thread in one go, so a page this size keeps that within a frame or two.
 */
export const ALL_PAGE = 500;
/**
 * Rows read again in one call at most when the list is read again: no more than a page read behind
 * the first, since each answer is parsed in one go on the page's main thread (a contacts list read
 * again in answers of 1,000 rows held a scroll frame of 60-270 ms on a busy machine).
 */
export const RELOAD_PAGE = ALL_PAGE;

// Whether a row read again reads as the one held: the same fields with the same values.
export function sameRow(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameRow((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/**
 * The list read again, with each row that reads as the held row at its place kept as that object,
 * and the held list itself when nothing changed: handed to React, an unchanged answer renders
 * nothing and a changed one redraws only what is made from changed rows. With `keyOf` a row is
 * matched with the held row of its key wherever that stood (a list one row was added to keeps
 * every other row's object).
 */
export function keepHeld<L extends readonly unknown[]>(held: L, fresh: L, keyOf?: (row: L[number]) => string): L {
  const byKey = keyOf ? new Map(held.map((row) => [keyOf(row), row])) : null;
  let changed = held.length !== fresh.length;
  const out = fresh.map((row, i) => {
    const before = byKey && keyOf ? byKey.get(keyOf(row)) : held[i];
    if (before !== undefined && sameRow(before, row)) {
      if (before !== held[i]) changed = true;
      return before;
    }
    changed = true;
    return row;
  });
  return changed ? (out as unknown as L) : held;
}

// Whether a page says the same as the one held beside its rows (the counts of the whole list).
function sameBesideRows(a: RowsPage<unknown> | null, b: RowsPage<unknown>): boolean {
  return a !== null && sameRow({ ...a, rows: null }, { ...b, rows: null });
}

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
  const lastHeld = useRef<P | null>(null);
  const [failed, setFailed] = useState(false);
  const [total, setTotal] = useState<number | null>(null);
  const state = useRef({ rows: [] as readonly T[], total: null as number | null, busy: false, wantAll: false, generation: 0, failed: false });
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
    fetcher.current(offset, s.wantAll ? Math.max(pageSize, ALL_PAGE) : pageSize).then(
      (page) => {
        if (generation !== state.current.generation) return;
        s.busy = false;
        lastHeld.current = page;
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

  // The list is read again a page at a time, never in one call of every loaded row: each answer
  // is page-sized on its way through the program and the page. A row that reads as it did keeps
  // its object, so what is made per row (search texts, drawn cards) is made for changed rows alone,
  // and a list that did not change is not published again.
  const reload = useCallback(() => {
    const s = state.current;
    s.generation++;
    s.busy = true;
    const generation = s.generation;
    const old = s.rows;
    const want = Math.max(pageSize, old.length);
    const fresh: T[] = [];
    const readFrom = (offset: number) => {
      fetcher.current(offset, offset === 0 ? Math.min(want, Math.max(pageSize, RELOAD_PAGE)) : Math.min(want - offset, RELOAD_PAGE)).then(
        (page) => {
          if (generation !== state.current.generation) return;
          for (const row of page.rows) {
            const before = old[fresh.length];
            fresh.push(before !== undefined && sameRow(before, row) ? before : row);
          }
          if (page.rows.length > 0 && fresh.length < Math.min(want, page.total)) {
            readFrom(fresh.length);
            return;
          }
          s.busy = false;
          if (s.failed) {
            s.failed = false;
            setFailed(false);
          }
          const unchanged = fresh.length === old.length && fresh.every((row, i) => row === old[i]);
          // A list read again that says what is held renders nothing: neither rows nor counts change.
          if (!(unchanged && sameBesideRows(lastHeld.current, page))) {
            lastHeld.current = page;
            setLast(page);
          }
          if (unchanged && page.total === s.total) s.rows = old;
          else publish(fresh, page.total);
          if (s.wantAll) step();
        },
        () => {
          if (generation !== state.current.generation) return;
          s.busy = false;
          // A later page that fails leaves the rows held as they were.
          if (offset === 0) {
            s.failed = true;
            setFailed(true);
          }
        },
      );
    };
    readFrom(0);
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
    lastHeld.current = null;
    reload();
    return () => {
      s.generation++;
    };
  }, [reload, fetchPage]);

  return { rows, last, failed, total, complete: total !== null && rows.length >= total, loadMore: step, loadAll, reload };
}
