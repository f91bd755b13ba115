// The toolbar's clock of today's figure: it ticks by itself between figures, and when a figure
// arrives well below what it showed, the toolbar reports the drift (at most once an hour for late
// figures and once an hour for the others).

export const LATE_AGE_MS = 10_000;
export const REPORT_EVERY_MS = 3_600_000;
export const STATUS_FRESH_MS = 45_000;
export const DRIFT_SECONDS = 20;

export interface DriftClock {
  shown: number;
  prev: number | null;
  ticked: number;
  setAtMs: number | null;
  dayStart: number | null;
  lastStatusMs: number | null;
  sinceStatusMs: number | null;
  lastLateMs: number | null;
  lastOtherMs: number | null;
}

export const NEW_CLOCK: DriftClock = {
  shown: 0,
  prev: null,
  ticked: 0,
  setAtMs: null,
  dayStart: null,
  lastStatusMs: null,
  sinceStatusMs: null,
  lastLateMs: null,
  lastOtherMs: null,
};

export type Via = "status" | "reply" | "settle";

export interface Figure {
  seconds: number;
  atMs: number | null;
  dayStart: number | null;
}

export interface DriftReport {
  shownSeconds: number;
  recordedSeconds: number;
  context: Record<string, unknown>;
}

/** A status arrived (for any workspace): the clock's status age starts again. */
export function statusSeen(clock: DriftClock, nowMs: number): DriftClock {
  return { ...clock, sinceStatusMs: clock.lastStatusMs === null ? null : nowMs - clock.lastStatusMs, lastStatusMs: nowMs };
}

/** One second passed; the clock moves only while it records here and the last status is fresh. */
export function tick(clock: DriftClock, nowMs: number, recording: boolean): DriftClock {
  if (!recording || clock.lastStatusMs === null || nowMs - clock.lastStatusMs >= STATUS_FRESH_MS) return clock;
  return { ...clock, shown: clock.shown + 1, ticked: clock.ticked + 1 };
}

/** The clock set to a figure, without any comparison. */
export function setTo(clock: DriftClock, figure: Figure, nowMs: number): DriftClock {
  return { ...clock, shown: figure.seconds, prev: figure.seconds, ticked: 0, setAtMs: nowMs, dayStart: figure.dayStart ?? clock.dayStart };
}

/** A figure arrived: the report it calls for (if any) and the clock set to it. */
export function arrive(clock: DriftClock, figure: Figure, via: Via, nowMs: number): { clock: DriftClock; report: DriftReport | null } {
  let next = clock;
  let report: DriftReport | null = null;
  const sameDay = figure.dayStart !== null && figure.dayStart === clock.dayStart;
  if (sameDay && clock.shown - figure.seconds > DRIFT_SECONDS) {
    const ageMs = figure.atMs === null ? null : nowMs - figure.atMs;
    const late = ageMs !== null && ageMs > LATE_AGE_MS;
    const last = late ? clock.lastLateMs : clock.lastOtherMs;
    if (last === null || nowMs - last >= REPORT_EVERY_MS) {
      report = {
        shownSeconds: clock.shown,
        recordedSeconds: figure.seconds,
        context: {
          via,
          ageMs,
          prev: clock.prev,
          ticked: clock.ticked,
          sinceSetMs: clock.setAtMs === null ? null : nowMs - clock.setAtMs,
          sinceStatusMs: clock.sinceStatusMs,
          dayStart: clock.dayStart,
        },
      };
      next = late ? { ...next, lastLateMs: nowMs } : { ...next, lastOtherMs: nowMs };
    }
  }
  return { clock: setTo(next, figure, nowMs), report };
}
