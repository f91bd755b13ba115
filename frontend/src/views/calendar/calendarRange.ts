// The ranges the calendar shows: local midnights of the first and the day after the last shown day.

export type CalendarMode = "day" | "week" | "month";

export interface ShownRange {
  start: Date;
  end: Date; // exclusive
  days: Date[];
}

export function dayText(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function midnight(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

/** Day: that day; week: Monday to Sunday; month: the weeks that cover the month. */
export function shownRange(mode: CalendarMode, anchor: Date): ShownRange {
  let start = midnight(anchor);
  let count = 1;
  if (mode === "week") {
    start = addDays(start, -((start.getDay() + 6) % 7));
    count = 7;
  } else if (mode === "month") {
    const first = new Date(anchor.getFullYear(), anchor.getMonth(), 1);
    start = addDays(first, -((first.getDay() + 6) % 7));
    const last = new Date(anchor.getFullYear(), anchor.getMonth() + 1, 0);
    const endMonday = addDays(last, 7 - ((last.getDay() + 6) % 7));
    count = Math.round((endMonday.getTime() - start.getTime()) / 86400000);
  }
  const days = Array.from({ length: count }, (_, i) => addDays(start, i));
  return { start, end: addDays(start, count), days };
}

/** The view a page opens on: the week unless its address asks for another ("?mode=month"). */
export function initialMode(search: string): CalendarMode {
  const asked = new URLSearchParams(search).get("mode");
  return asked === "day" || asked === "month" ? asked : "week";
}

export function step(mode: CalendarMode, anchor: Date, direction: 1 | -1): Date {
  if (mode === "day") return addDays(anchor, direction);
  if (mode === "week") return addDays(anchor, 7 * direction);
  return new Date(anchor.getFullYear(), anchor.getMonth() + direction, 1);
}

/** The listing's arguments for a range. */
export function listArgs(workspaceId: string | null, range: ShownRange) {
  return {
    workspaceId,
    startUnix: Math.floor(range.start.getTime() / 1000),
    endUnix: Math.floor(range.end.getTime() / 1000),
    startDate: dayText(range.start),
    endDate: dayText(addDays(range.end, -1)),
  };
}

/** Whether two listings ask for the same entries. */
export function sameListArgs(a: ReturnType<typeof listArgs>, b: ReturnType<typeof listArgs>): boolean {
  return a.workspaceId === b.workspaceId && a.startUnix === b.startUnix && a.endUnix === b.endUnix && a.startDate === b.startDate && a.endDate === b.endDate;
}

/** The shown day an entry belongs to: its start, else its due time, else its planned day. */
export function entryDay(entry: { startUnix: number | null; dueUnix: number | null; plannedDate: string | null }): string | null {
  const at = entry.startUnix ?? entry.dueUnix;
  if (at !== null) return dayText(new Date(at * 1000));
  return entry.plannedDate;
}

/** The entries of each shown day, in the listing's order. */
export function byShownDay<E extends { startUnix: number | null; dueUnix: number | null; plannedDate: string | null }>(entries: readonly E[]): Map<string, E[]> {
  const map = new Map<string, E[]>();
  for (const entry of entries) {
    const day = entryDay(entry);
    if (day === null) continue;
    const list = map.get(day);
    if (list) list.push(entry);
    else map.set(day, [entry]);
  }
  return map;
}

/**
 * Where a new entry starts: today at the next whole hour when today is shown (the last hour of
 * the day when that runs past midnight), else 09:00 on the first shown day.
 */
export function newEntryStart(range: ShownRange, now: Date): Date {
  const today = midnight(now);
  if (today.getTime() >= range.start.getTime() && today.getTime() < range.end.getTime()) {
    const hour = Math.min(now.getHours() + 1, 23);
    return new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour, 0);
  }
  return new Date(range.start.getFullYear(), range.start.getMonth(), range.start.getDate(), 9, 0);
}

/** Where a timed entry sits in a day column of the hour grid, in minutes from that day's midnight. */
export interface Placed<T> {
  entry: T;
  top: number; // minutes from midnight
  length: number; // minutes, at least the shortest height a row can be read at
  lane: number;
  lanes: number; // lanes of the group of entries it overlaps, for its width
}

const SHORTEST_MINUTES = 20;

/**
 * Lays the timed entries of one day out on the hour grid: an entry that began the day before starts at
 * midnight, one that runs past the day stops at its end, and overlapping entries share the width in lanes
 * (each takes the first lane free at its start).
 */
export function placeOnDay<T extends { startUnix: number | null; endUnix: number | null; dueUnix: number | null }>(entries: T[], day: Date): Placed<T>[] {
  const dayStart = midnight(day).getTime() / 1000;
  const dayEnd = addDays(day, 1).getTime() / 1000;
  const spans = entries
    .map((entry) => {
      const from = entry.startUnix ?? entry.dueUnix;
      if (from === null) return null;
      const to = entry.startUnix !== null && entry.endUnix !== null && entry.endUnix > from ? entry.endUnix : from;
      const top = Math.max(0, Math.round((Math.max(from, dayStart) - dayStart) / 60));
      const end = Math.min(24 * 60, Math.round((Math.min(to, dayEnd) - dayStart) / 60));
      const length = Math.max(SHORTEST_MINUTES, end - top);
      return { entry, top: Math.min(top, 24 * 60 - SHORTEST_MINUTES), length };
    })
    .filter((s): s is { entry: T; top: number; length: number } => s !== null)
    .sort((a, b) => a.top - b.top || b.length - a.length);
  const placed: Placed<T>[] = [];
  let group: Placed<T>[] = [];
  let groupEnd = -1;
  const closeGroup = () => {
    const lanes = Math.max(1, ...group.map((p) => p.lane + 1));
    for (const p of group) p.lanes = lanes;
    group = [];
  };
  for (const span of spans) {
    if (span.top >= groupEnd) closeGroup();
    const laneEnds: number[] = [];
    for (const p of group) laneEnds[p.lane] = Math.max(laneEnds[p.lane] ?? 0, p.top + p.length);
    let lane = 0;
    while ((laneEnds[lane] ?? -1) > span.top) lane += 1;
    const p: Placed<T> = { ...span, lane, lanes: 1 };
    group.push(p);
    placed.push(p);
    groupEnd = Math.max(groupEnd, span.top + span.length);
  }
  closeGroup();
  return placed;
}

/**
 * The first start from `from` on, in steps of half an hour on the same day, at which an entry of
 * `minutes` overlaps no timed entry; `from` itself when the day has no such gap, so that a new
 * entry never lands on top of a meeting when a free slot is there.
 */
export function freeStart(from: Date, minutes: number, entries: ReadonlyArray<{ startUnix: number | null; endUnix: number | null; allDay?: boolean }>): Date {
  const busy = entries.filter((e) => !e.allDay && e.startUnix !== null && e.endUnix !== null && e.endUnix > e.startUnix);
  const dayEnd = new Date(from.getFullYear(), from.getMonth(), from.getDate() + 1).getTime() / 1000;
  for (let at = from.getTime() / 1000; at + minutes * 60 <= dayEnd; at += 1800) {
    const end = at + minutes * 60;
    if (!busy.some((e) => e.startUnix! < end && e.endUnix! > at)) return new Date(at * 1000);
  }
  return from;
}
