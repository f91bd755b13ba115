// Rounding tracked time to the billing increment, and money for a stretch of time. Amounts are
// integer minor units.
import type { TimeEntry } from "../ipc/timesheet";

const isNonNegative = (n: number) => Number.isFinite(n) && n >= 0;

// A duration read from the journal is never negative in practice; one that is must not stop the
// screen (the rounding operations reject negatives), so it counts as no time.
export const durationOf = (e: TimeEntry) => Math.max(0, e.durationSeconds);

/** Worked seconds rounded to the billing increment: up in mode "start", down in any other mode. */
export function roundToIncrement(workedSeconds: number, incrementMinutes: number, mode: string): number {
  if (!isNonNegative(workedSeconds)) {
    throw new RangeError(`workedSeconds must be a non-negative finite number, got ${workedSeconds}`);
  }
  const r = incrementMinutes * 60;
  // Storage takes any integer; an increment below one second would divide by zero, so it bills as worked.
  if (!(r >= 1)) return workedSeconds;
  return mode === "start" ? Math.ceil(workedSeconds / r) * r : Math.floor(workedSeconds / r) * r;
}

/** Six minutes is the legal increment and rounds each entry; every other increment rounds the total. */
export function roundingKind(incrementMinutes: number): "perEntry" | "aggregate" {
  return incrementMinutes === 6 ? "perEntry" : "aggregate";
}

export function billedTime(seconds: readonly number[], incrementMinutes: number, mode: string): number {
  if (roundingKind(incrementMinutes) === "perEntry") {
    return seconds.reduce((sum, s) => sum + roundToIncrement(s, incrementMinutes, mode), 0);
  }
  return roundToIncrement(
    seconds.reduce((sum, s) => sum + s, 0),
    incrementMinutes,
    mode,
  );
}

/** Money for a stretch of time at an hourly rate in minor units, to the nearest minor unit, halves up. */
export function moneyForSeconds(hourlyRateMinor: number, seconds: number): number {
  if (!Number.isInteger(hourlyRateMinor)) {
    throw new RangeError(`hourlyRateMinor must be integer minor units, got ${hourlyRateMinor}`);
  }
  if (!isNonNegative(seconds)) throw new RangeError(`seconds must be a non-negative finite number, got ${seconds}`);
  return Math.round((hourlyRateMinor * seconds) / 3600);
}

