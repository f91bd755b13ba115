// What the planner screen derives from the back end's lists: the in-flight tasks are shown once,
// the dates of today and tomorrow are the user's local ones, and reordering gives new places.
import type { PlannerCandidates, PlannerEntry } from "../../ipc/planner";
import { dayText } from "../calendar/calendarRange";

export interface PlannerDay {
  today: string;
  tomorrow: string;
  dayStartUnix: number;
}

export function plannerDay(now: Date): PlannerDay {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return { today: dayText(start), tomorrow: dayText(next), dayStartUnix: Math.floor(start.getTime() / 1000) };
}

/** The lists as shown: a started project task appears under "In flight" only. */
export function shownLists(lists: PlannerCandidates): PlannerCandidates {
  const flying = new Set(lists.inFlight.map((e) => e.id));
  return {
    rolledOver: lists.rolledOver.filter((e) => !flying.has(e.id)),
    dueToday: lists.dueToday,
    backlog: lists.backlog.filter((e) => !flying.has(e.id)),
    inFlight: lists.inFlight,
  };
}

/** The place after every task of the list, for a task added at its end. */
export function placeAtEnd(list: PlannerEntry[]): number {
  return list.reduce((last, e) => Math.max(last, e.sortOrder), -1) + 1;
}

/**
 * The writes that move the task at `from` by `step` places: every task whose place changes gets
 * its index as its new place, so tasks that shared a place come apart.
 */
export function reorder(list: PlannerEntry[], from: number, step: -1 | 1): Array<{ id: string; sortOrder: number }> {
  const to = from + step;
  if (from < 0 || from >= list.length || to < 0 || to >= list.length) return [];
  const order = [...list];
  order.splice(to, 0, ...order.splice(from, 1));
  return order.flatMap((e, index) => (e.sortOrder === index ? [] : [{ id: e.id, sortOrder: index }]));
}

/** "30 of 120 min" style progress of a task's estimate, or "" when it has none. */
export function effortText(e: PlannerEntry): string {
  const parts: string[] = [];
  if (e.todayBiteMinutes !== null) parts.push(`${e.todayBiteMinutes} min today`);
  if (e.estimateMinutes !== null) parts.push(`${e.doneMinutes ?? 0} of ${e.estimateMinutes} min done`);
  if (e.deferCount > 0) parts.push(e.deferCount === 1 ? "deferred once" : `deferred ${e.deferCount} times`);
  return parts.join(" · ");
}
