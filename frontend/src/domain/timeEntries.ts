// What the time-entry view shows of each entry, and the defaults of a new one.

import type { TimeEntry } from "../ipc/timesheet";

/** The entries with the latest start first; entries that start together keep the order they came in. */
export function newestFirst(entries: readonly TimeEntry[]): TimeEntry[] {
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => b.entry.startedAtUnix - a.entry.startedAtUnix || a.index - b.index)
    .map((x) => x.entry);
}

const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const pad2 = (n: number) => String(n).padStart(2, "0");
const hm = (d: Date) => `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;

/** "Thu 17 Dec": the local day an entry starts on. */
export function entryDay(startedAtUnix: number): string {
  const d = new Date(startedAtUnix * 1000);
  return `${DAYS[d.getDay()]} ${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

/** "09:00–10:30" in local time (an en dash between); the end is the start plus the duration. */
export function entrySpan(startedAtUnix: number, durationSeconds: number): string {
  return `${hm(new Date(startedAtUnix * 1000))}\u2013${hm(new Date((startedAtUnix + Math.max(0, durationSeconds)) * 1000))}`;
}

/** The summed duration of the chosen entries, for the merge dialog's sentence. */
export function secondsOf(entries: readonly TimeEntry[], ids: ReadonlySet<string>): number {
  return entries.filter((e) => ids.has(e.id)).reduce((sum, e) => sum + e.durationSeconds, 0);
}

/**
 * Start and end offered for an entry added by hand: the hour up to now, on whole minutes, moved
 * into the period when the period is over (the last hour before its end) so the new entry shows
 * in the list it was added from.
 */
export function newEntrySpan(startUnix: number, endUnix: number, nowUnix: number): { from: number; to: number } {
  const to = Math.floor(Math.min(nowUnix, endUnix - 60) / 60) * 60;
  const from = Math.max(startUnix, to - 3600);
  return { from, to: Math.max(from, to) };
}
