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

interface HomeWorkspacesState {
  data: HomeWorkspacesData;
  error: string | null;
  // The teams could not be reached: memberships are as last seen (or none were ever seen).
  offline: boolean;
  loading: boolean;
}

type MembershipsAnswer = { memberships: Map<string, HomeMembership>; offline: boolean } | "unreachable" | "expired";

const comparable = (v: unknown) => JSON.stringify(v instanceof Map ? [...v] : v);
/** The value held before when the new answer says the same, so nothing below re-renders or asks again. */
const kept = <T>(before: T, after: T): T => (before === after || comparable(before) === comparable(after) ? before : after);

function merge(s: HomeWorkspacesState, patch: Partial<HomeWorkspacesData> & Partial<Omit<HomeWorkspacesState, "data">>) {
  const { error = s.error, offline = s.offline, loading = s.loading, ...data } = patch;
  const next: HomeWorkspacesData = {
    workspaces: kept(s.data.workspaces, data.workspaces ?? s.data.workspaces),
    pending: kept(s.data.pending, data.pending ?? s.data.pending),
    memberships: kept(s.data.memberships, data.memberships === undefined ? s.data.memberships : data.memberships),
    dueCounts: kept(s.data.dueCounts, data.dueCounts ?? s.data.dueCounts),
  };
  const same = (Object.keys(next) as Array<keyof HomeWorkspacesData>).every((k) => next[k] === s.data[k]);
  if (same && error === s.error && offline === s.offline && loading === s.loading) return s;
  return { data: same ? s.data : next, error, offline, loading };
}

const readMemberships = (): Promise<MembershipsAnswer> =>
  homeMemberships().then(
    (list) => ({ memberships: new Map(list.map((m) => [m.workspaceId, m])), offline: list.some((m) => m.offline === true) }),
    (e) => (/\b401\b/.test(String(e)) ? "expired" : "unreachable"),
  );

/**
 * The Home grid's workspaces with today's time, the pending placeholders, memberships and due
 * counts. `error` is why the last list could not be read (the grid keeps what it had);
 * `loading` is true until the first list arrived.
 *
 * A reload asks everything at once and changes the state once, after the last answer, keeping
 * what did not change: each answer applied on its own was a render of the whole screen. A reload
 * asked for while one runs is one more run after it (however many were asked), so what changed
 * meanwhile still shows.
 */
export function useHomeWorkspaces(onSessionExpired: () => void) {
  const [state, setState] = useState<HomeWorkspacesState>(() => ({
    data: { workspaces: [], pending: [], memberships: null, dueCounts: new Map() },
    error: null,
    offline: false,
    loading: true,
  }));
  const stateRef = useRef(state);
  stateRef.current = state;
  // A change that leaves the state as it is is not handed to React at all: even an update that
  // comes out equal can cost a render of the whole screen.
  const change = useCallback((update: (s: HomeWorkspacesState) => HomeWorkspacesState) => {
    if (update(stateRef.current) !== stateRef.current) setState(update);
  }, []);
  const running = useRef<Promise<void> | null>(null);
  const queued = useRef<Promise<void> | null>(null);

  /** The state change a memberships answer makes (none when the session ended). */
  const membershipsPatch = useCallback(
    (answer: MembershipsAnswer) => (s: HomeWorkspacesState) => {
      if (answer === "expired") return s;
      // Teams are not reachable: every workspace counts as the user's own.
      if (answer === "unreachable") return merge(s, { offline: true, memberships: s.data.memberships ?? new Map() });
      return merge(s, answer);
    },
    [],
  );

  const fetchMemberships = useCallback(async (): Promise<boolean> => {
    const answer = await readMemberships();
    if (answer === "expired") {
      onSessionExpired();
      return false;
    }
    change(membershipsPatch(answer));
    return true;
  }, [onSessionExpired, membershipsPatch, change]);

  const readAll = useCallback(async () => {
    const listed = homeListWorkspaces().then(
      // Today's time comes from time tracking; where it cannot answer, a card shows no time.
      (list) =>
        Promise.all(
          list.map((w) =>
            getTimeToday(w.id).then(
              (seconds) => ({ ...w, timeTodaySeconds: seconds }),
              () => ({ ...w, timeTodaySeconds: null }),
            ),
          ),
        ),
      (e: unknown) => ({ error: errorText(e) }),
    );
    const [withTime, pending, due, members] = await Promise.all([
      listed,
      listPendingWorkspaces().catch(() => []),
      calendarDueCounts().catch(() => null),
      readMemberships(),
    ]);
    if (members === "expired") onSessionExpired();
    change((s) => {
      const withMembers = membershipsPatch(members)(s);
      if (!Array.isArray(withTime)) return merge(withMembers, { error: withTime.error });
      return merge(withMembers, {
        workspaces: withTime,
        error: null,
        loading: false,
        pending,
        dueCounts: new Map((due ?? []).filter((d) => d.workspaceId).map((d) => [d.workspaceId!, d.count])),
      });
    });
  }, [onSessionExpired, membershipsPatch, change]);

  const reload = useCallback((): Promise<void> => {
    if (queued.current) return queued.current;
    const start = () => {
      const run: Promise<void> = readAll().finally(() => {
        if (running.current === run) running.current = null;
      });
      running.current = run;
      return run;
    };
    if (!running.current) return start();
    const next = running.current.catch(() => undefined).then(() => {
      queued.current = null;
      return start();
    });
    queued.current = next;
    return next;
  }, [readAll]);

  useShellEvent("time-today-changed", (e) => {
    const p = e.payload;
    setState((s) =>
      merge(s, { workspaces: s.data.workspaces.map((w) => (w.id === p.workspaceId ? { ...w, timeTodaySeconds: p.seconds } : w)) }),
    );
  });

  /** Forgets a placeholder the user left. */
  const dropPending = useCallback(
    (id: string) => setState((s) => merge(s, { pending: s.data.pending.filter((p) => p.id !== id) })),
    [],
  );

  const { data, error, loading, offline } = state;
  return { data, error, loading, offline, reload, fetchMemberships, dropPending };
}
