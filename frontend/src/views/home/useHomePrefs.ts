import { useCallback, useState } from "react";
import { accountPrefGet, accountPrefSet } from "../../ipc/account_prefs";
import { parseIdList, parseSortMode, type SortMode } from "../../domain/home";

const ignore = () => undefined;

const NOT_NOW_KEY = "home_default_not_now";

/** A stored workspace count; anything else is none. */
function parseCount(value: string | null | undefined): number | null {
  if (!value || !/^\d+$/.test(value)) return null;
  return Number(value);
}

/**
 * The Home grid's account preferences: sort mode, custom order, starred workspaces and the
 * organisation's default workspace, and the workspace count "Not now" was chosen at. Each change is stored at once; a failed store is left alone,
 * since the next read brings the grid back in line. `loading` is true until the first read ended;
 * there is no error to show, as a preference that cannot be read keeps its default.
 */
export function useHomePrefs() {
  const [sortMode, setSortMode] = useState<SortMode>("lastUsed");
  const [order, setOrder] = useState<string[]>([]);
  const [starred, setStarred] = useState<Set<string>>(new Set());
  const [defaultId, setDefaultId] = useState<string | null>(null);
  const [notNowAt, setNotNowAt] = useState<number | null>(null);
  const [prefsRead, setPrefsRead] = useState(false);

  const readPrefs = useCallback(async () => {
    const get = (key: string) => accountPrefGet(key);
    await get("home_sort").then((v) => setSortMode(parseSortMode(v)), ignore);
    await get("home_order").then((v) => setOrder(parseIdList(v)), ignore);
    await get("home_starred").then((v) => setStarred(new Set(parseIdList(v))), ignore);
    await get("org_workspace_id").then((v) => setDefaultId(v || null), () => setDefaultId(null));
    await get(NOT_NOW_KEY).then((v) => setNotNowAt(parseCount(v)), ignore);
    setPrefsRead(true);
  }, []);

  const storeOrder = (next: string[]) => {
    setOrder(next);
    accountPrefSet("home_order", JSON.stringify(next)).catch(ignore);
  };
  const chooseSort = useCallback((mode: SortMode) => {
    setSortMode(mode);
    accountPrefSet("home_sort", mode).catch(ignore);
  }, []);
  const toggleStar = (id: string) => {
    const next = new Set(starred);
    const adding = !next.has(id);
    if (adding) next.add(id);
    else next.delete(id);
    setStarred(next);
    accountPrefSet("home_starred", JSON.stringify([...next])).catch(ignore);
    if (adding && sortMode === "custom") storeOrder([id, ...order.filter((x) => x !== id)]);
  };

  // "Not now" on the Default Workspace panel holds until the number of workspaces changes, also
  // across restarts: the count it was given at is kept with the account.
  const notNow = useCallback((count: number) => {
    setNotNowAt(count);
    accountPrefSet(NOT_NOW_KEY, String(count)).catch(ignore);
  }, []);

  return {
    data: { sortMode, order, starred, defaultId, notNowAt },
    loading: !prefsRead,
    readPrefs,
    chooseSort,
    toggleStar,
    notNow,
    /** Sets the custom order on screen only (while a card is dragged). */
    setOrder,
  };
}
