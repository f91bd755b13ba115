import { useCallback, useRef, useState } from "react";
import { invokeRaw } from "../../ipc/bridge";
import { useShellEvent } from "../../hooks/useShellEvent";

const SYNC_CHIP_MAX_MS = 30_000;

/**
 * Where cloud sync stands for the Home window: whether the first round after sign-in is done,
 * whether a pull is running now (shown for at most half a minute), and whether the push and pull
 * made before the first grid are still running (`loading`). `onApplied` runs after records were
 * applied, `onFirstRound` once the first round ended.
 */
export function useSyncProgress(onApplied: () => void, onFirstRound: () => void) {
  const [firstRoundDone, setFirstRoundDone] = useState(false);
  const [pulling, setPulling] = useState(false);
  const [preparing, setPreparing] = useState(true);
  const pullTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const endPull = () => {
    setPulling(false);
    if (pullTimer.current) clearTimeout(pullTimer.current);
  };
  useShellEvent("sync-pulling", () => {
    setPulling(true);
    if (pullTimer.current) clearTimeout(pullTimer.current);
    pullTimer.current = setTimeout(() => setPulling(false), SYNC_CHIP_MAX_MS);
  });
  useShellEvent("sync-applied", () => {
    endPull();
    onApplied();
  });
  useShellEvent("sync-first-round", () => {
    endPull();
    setFirstRoundDone(true);
    onFirstRound();
  });

  /** Asks whether the first round already ended (before this window opened). */
  const readFirstRound = useCallback(() => {
    invokeRaw("sync_first_round_done").then(
      (done) => {
        if (done === true) {
          setFirstRoundDone(true);
          onFirstRound();
        }
      },
      // No cloud sync in this build: there is no first round to wait for.
      () => setFirstRoundDone(true),
    );
  }, [onFirstRound]);

  /** Pushes and pulls once before the first grid; `onApplied` runs when the pull brought records. */
  const prepare = useCallback(() => {
    invokeRaw("sync_push")
      .then(() => invokeRaw("sync_pull"))
      .then((applied) => {
        if (typeof applied === "number" && applied > 0) onApplied();
      })
      .catch(() => undefined)
      .finally(() => setPreparing(false));
  }, [onApplied]);

  return { data: { firstRoundDone, pulling }, loading: preparing, readFirstRound, prepare };
}
