// The arithmetic of the pomodoro's and the pause notices' views.
import type { Pomodoro } from "../ipc/pomodoro";

/** Seconds left as a view shows them: frozen while paused, counted from `endsAtMs` otherwise. */
export function remainingSeconds(record: Pomodoro | null, nowMs: number): number {
  if (!record) return 0;
  if (record.paused || record.endsAtMs === null) return Math.max(0, record.remainingSec);
  return Math.max(0, Math.ceil((record.endsAtMs - nowMs) / 1000));
}

/** The length of the current phase in seconds; 1 without a record. */
export function phaseSeconds(record: Pomodoro | null): number {
  if (!record) return 1;
  return (record.phase === "focus" ? record.focusMin : record.breakMin) * 60;
}

/** How far the phase has run, 0 … 1. */
export function progress(record: Pomodoro | null, nowMs: number): number {
  const total = phaseSeconds(record);
  if (total <= 0) return 0;
  return Math.min(1, Math.max(0, 1 - remainingSeconds(record, nowMs) / total));
}

/** "m:ss"; a negative count shows as 0:00. */
export function timeText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The start dialog's footer: the whole run's minutes. */
export function runTotalText(focus: number, rest: number, stints: number): string {
  const minutes = focus * stints + rest * Math.max(0, stints - 1);
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${minutes % 60}m total`;
  return `${minutes}m total`;
}

/** A stretch of paused time: "{}m" below an hour, "{}h" on the hour, else "{}h {}m". */
export function pausedText(seconds: number): string {
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return `${minutes}m`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

/** The nudge strip's line. */
export function nudgeText(minutes: number): string {
  return `Timer has been paused for ${minutes} ${minutes === 1 ? "minute" : "minutes"}.`;
}

/** A suggestion with its first letter in upper case. */
export function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export interface Stepper {
  label: string;
  hint: string;
  min: number;
  max: number;
  step: number;
  show(value: number): string;
}

export const STEPPERS: readonly Stepper[] = [
  { label: "Focus time", hint: "Heads-down stretch", min: 5, max: 90, step: 5, show: (v) => `${v} min` },
  { label: "Break time", hint: "Between each session", min: 5, max: 30, step: 5, show: (v) => `${v} min` },
  { label: "Stints", hint: "Focus sessions in a row", min: 1, max: 8, step: 1, show: (v) => `x ${v}` },
];

/** One step up or down, never leaving the range. */
export function stepped(stepper: Stepper, value: number, direction: 1 | -1): number {
  return Math.min(stepper.max, Math.max(stepper.min, value + direction * stepper.step));
}
