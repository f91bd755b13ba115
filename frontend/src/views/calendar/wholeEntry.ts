// An entry opened from the grid is read whole: the grid's rows hold only what it draws.
import { listCalendarEntries, type GridEntry, type ListedEntry } from "../../ipc/calendar";
import { entryDay, listArgs, type ShownRange } from "./calendarRange";

function dayOf(text: string): Date | null {
  const [y, m, d] = text.split("-").map(Number);
  return y === undefined || m === undefined || d === undefined ? null : new Date(y, m - 1, d);
}

/**
 * The days that list `row` again: the day it is drawn on and, for an occurrence, the day of its
 * place in the series (an occurrence moved to another day is listed by its series' date).
 */
export function rowDays(row: GridEntry): ShownRange | null {
  const shown = entryDay(row);
  const day = shown === null ? null : dayOf(shown);
  if (day === null) return null;
  const own = row.occurrenceUnix === null ? day : new Date(row.occurrenceUnix * 1000);
  const first = new Date(Math.min(day.getTime(), own.getTime()));
  const last = new Date(Math.max(day.getTime(), own.getTime()));
  const start = new Date(first.getFullYear(), first.getMonth(), first.getDate());
  const end = new Date(last.getFullYear(), last.getMonth(), last.getDate() + 1);
  const days: Date[] = [];
  for (let at = start; at < end; at = new Date(at.getFullYear(), at.getMonth(), at.getDate() + 1)) days.push(at);
  return { start, end, days };
}

/**
 * The whole record of a grid row of `workspaceId`'s calendar shown over `shown`: read over the
 * row's own days, else over the shown range; null when it is listed in neither (gone meanwhile).
 */
export async function wholeEntry(workspaceId: string, row: GridEntry, shown: ShownRange): Promise<ListedEntry | null> {
  const same = (entry: ListedEntry) => entry.id === row.id && entry.occurrenceUnix === row.occurrenceUnix;
  const days = rowDays(row);
  const near = days === null ? undefined : (await listCalendarEntries(listArgs(workspaceId, days))).find(same);
  return near ?? (await listCalendarEntries(listArgs(workspaceId, shown))).find(same) ?? null;
}
