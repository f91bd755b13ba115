import { useCallback, useEffect, useRef } from "react";
import { subscribe, type EventName } from "../ipc/events";

/** Asks that arrive within this long of the first are answered by one read. */
export const CHANGE_GATHER_MS = 30;

/**
 * A stable `ask` that calls `read` once for the asks that come together: a sync round that applied
 * changes announces several changes at once, and each view hears every one. A page out of sight (a
 * hidden tab) does not read while hidden; it reads once when it is shown again, however many asks
 * came meanwhile.
 */
export function useGatheredRead(read: () => void): () => void {
  const latest = useRef(read);
  latest.current = read;
  const state = useRef({ timer: null as ReturnType<typeof setTimeout> | null, waitingToBeShown: false, live: true });

  const onShown = useCallback(() => {
    if (document.visibilityState === "hidden") return;
    document.removeEventListener("visibilitychange", onShown);
    state.current.waitingToBeShown = false;
    if (state.current.live) latest.current();
  }, []);

  useEffect(() => {
    const s = state.current;
    s.live = true;
    return () => {
      s.live = false;
      if (s.timer !== null) clearTimeout(s.timer);
      s.timer = null;
      s.waitingToBeShown = false;
      document.removeEventListener("visibilitychange", onShown);
    };
  }, [onShown]);

  return useCallback(() => {
    const s = state.current;
    if (!s.live || s.timer !== null || s.waitingToBeShown) return;
    s.timer = setTimeout(() => {
      s.timer = null;
      if (document.visibilityState !== "hidden") {
        latest.current();
        return;
      }
      s.waitingToBeShown = true;
      document.addEventListener("visibilitychange", onShown);
    }, CHANGE_GATHER_MS);
  }, [onShown]);
}

/** Calls `read` after any of `events`, the events that come together answered by one read (see useGatheredRead). */
export function useReadOnChanges(events: readonly EventName[], read: () => void, enabled = true): void {
  const ask = useGatheredRead(read);
  const names = events.join("\n");
  useEffect(() => {
    if (!enabled || names === "") return undefined;
    const releases = names.split("\n").map((name) => subscribe(name as EventName, ask));
    return () => {
      for (const release of releases) release();
    };
  }, [names, enabled, ask]);
}
