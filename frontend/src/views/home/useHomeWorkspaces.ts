import { useCallback, useRef, useState } from "react";
import {
  calendarDueCounts,
  getTimeToday,
  homeListWorkspaces,
  homeMemberships,
  listPendingWorkspaces,
  type HomeWorkspaceRecord,
  type PendingWorkspace,
} from "../../ipc/home";
import { useShellEvent } from "../../hooks/useShellEvent";
import { errorText } from "../../domain/format";
import type { HomeMembership } from "../../domain/home";

export interface HomeWorkspacesData {
  workspaces: HomeWorkspaceRecord[];
  /** Workspaces shared with the user that are still being set up. */
  pending: PendingWorkspace[];
  /** The user's role in each workspace; null until teams answered once. */
  memberships: Map<string, HomeMembership> | null;
  /** Calendar items due now, by workspace. */
  dueCounts: Map<string, number>;
}

/**
 * The Home grid's workspaces with today's time, the pending placeholders, memberships and due
 * counts. `error` is why the last list could not be read (the grid keeps what it had);
 * `loading` is true until the first list arrived.
 */
export function useHomeWorkspaces(onSessionExpired: () => void) {
  const [workspaces, setWorkspaces] = useState<HomeWorkspaceRecord[]>([]);
  const [pending, setPending] = useState<PendingWorkspace[]>([]);
  const [memberships, setMemberships] = useState<Map<string, HomeMembership> | null>(null);
  const [dueCounts, setDueCounts] = useState<Map<string, number>>(new Map());
  const [error, setError] = useState<string | null>(null);
  // The teams could not be reached: memberships are as last seen (or none were ever seen).
  const [offline, setOffline] = useState(false);
  const [loading, setLoading] = useState(true);
  const membershipsRef = useRef(memberships);
  membershipsRef.current = memberships;

  const fetchMemberships = useCallback(async (): Promise<boolean> => {
    try {
      const list = await homeMemberships();
      setMemberships(new Map(list.map((m) => [m.workspaceId, m])));
      setOffline(list.some((m) => m.offline === true));
    } catch (e) {
      if (/\b401\b/.test(String(e))) {
        onSessionExpired();
        return false;
      }
      // Teams are not reachable: every workspace counts as the user's own.
      if (!membershipsRef.current) setMemberships(new Map());
      setOffline(true);
    }
    return true;
  }, [onSessionExpired]);

  const reload = useCallback(async () => {
    if (!membershipsRef.current) await fetchMemberships();
    let list: HomeWorkspaceRecord[];
    try {
      list = await homeListWorkspaces();
    } catch (e) {
      setError(errorText(e));
      return;
    }
    // Today's time comes from time tracking; where it cannot answer, a card shows no time.
    const withTime = await Promise.all(
      list.map(async (w) => {
        try {
          return { ...w, timeTodaySeconds: await getTimeToday(w.id) };
        } catch {
          return { ...w, timeTodaySeconds: null };
        }
      }),
    );
    setWorkspaces(withTime);
    setError(null);
    setLoading(false);
    setPending(await listPendingWorkspaces().catch(() => []));
    try {
      const due = await calendarDueCounts();
      setDueCounts(new Map(due.filter((d) => d.workspaceId).map((d) => [d.workspaceId!, d.count])));
    } catch {
      setDueCounts(new Map());
    }
    await fetchMemberships();
  }, [fetchMemberships]);

  useShellEvent("time-today-changed", (e) => {
    const p = e.payload;
    setWorkspaces((list) => list.map((w) => (w.id === p.workspaceId ? { ...w, timeTodaySeconds: p.seconds } : w)));
  });

  /** Forgets a placeholder the user left. */
  const dropPending = useCallback((id: string) => setPending((list) => list.filter((p) => p.id !== id)), []);

  const data: HomeWorkspacesData = { workspaces, pending, memberships, dueCounts };
  return { data, error, loading, offline, reload, fetchMemberships, dropPending };
}
