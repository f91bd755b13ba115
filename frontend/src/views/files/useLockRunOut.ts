// Locks run out by the clock, not by a listing: a listing read again that says the same draws
// nothing, so the screen draws again itself the moment the first lock it shows runs out, and the
// row, its menu and the selection card stop calling the file locked.
import { useEffect, useState } from "react";
import type { LockFields } from "./filesModel";

// A lock further off is looked at again after a day (a timer's delay has a ceiling).
const LONGEST_WAIT_MS = 24 * 60 * 60 * 1000;

export function useLockRunOut(files: readonly LockFields[]): void {
  const [ranOut, setRanOut] = useState(0);
  useEffect(() => {
    const now = Date.now();
    let soonest = Infinity;
    for (const file of files) {
      if (!file.lockExpiresAt) continue;
      const until = new Date(file.lockExpiresAt).getTime();
      if (until > now && until < soonest) soonest = until;
    }
    if (soonest === Infinity) return;
    const timer = setTimeout(() => setRanOut((n) => n + 1), Math.min(soonest - now + 1, LONGEST_WAIT_MS));
    return () => clearTimeout(timer);
  }, [files, ranOut]);
}
