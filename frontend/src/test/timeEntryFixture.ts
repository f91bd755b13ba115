// Time entries for the arithmetic's tests: a chargeable hour of Development on 2 March 2026 unless told otherwise.
import { toUnix } from "../domain/billingPeriods";
import type { RateMap, TimeEntry } from "../domain/timesheet";

/** A local time as a Unix time, 10:00 unless an hour is given. */
export const at = (y: number, m: number, d: number, h = 10) => toUnix(new Date(y, m - 1, d, h));
let nextId = 1;
export const entry = (over: Partial<TimeEntry> = {}): TimeEntry => ({
  id: `e${nextId++}`,
  categoryId: "dev",
  categoryName: "Development",
  chargeable: true,
  startedAtUnix: at(2026, 3, 2),
  durationSeconds: 3600,
  closed: true,
  note: null,
  account: null,
  invoiceId: null,
  projectId: null,
  ...over,
});
/** A rate map from "person|category|day" keys to [cost, bill] per hour in minor units. */
export const rates = (cells: Record<string, [number, number]>): RateMap =>
  new Map(Object.entries(cells).map(([k, [costMinor, billMinor]]) => [k, { costMinor, billMinor }]));
