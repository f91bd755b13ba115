// What the team screens reckon from the records of the team commands: a member's access with the
// role's defaults laid under it, the kind of budget, the suggestions of an invitation form and
// the common free time of a set of people.

export type Role = "owner" | "admin" | "member" | "reporting_only" | string;

export const ROLE_CHOICES = ["member", "admin", "reporting_only"] as const;

export function roleLabel(role: Role): string {
  switch (role) {
    case "owner":
      return "Owner";
    case "admin":
      return "Admin";
    case "member":
      return "Member";
    case "reporting_only":
      return "Reporting Only";
    default:
      return role;
  }
}

export const manages = (role: Role | null | undefined) => role === "owner" || role === "admin";

/** Whether the user may see a workspace's pipeline: own workspace, owner, admin, or the funnel grant. */
export function funnelAllowed(membership: { role: string; permissions?: unknown } | undefined): boolean {
  if (!membership) return true;
  if (manages(membership.role)) return true;
  const permissions = membership.permissions;
  return typeof permissions === "object" && permissions !== null && (permissions as Record<string, unknown>).funnel === true;
}

export interface Access {
  kpi: boolean;
  contacts: boolean;
  funnel: boolean;
  emails: boolean;
  shareCreds: boolean;
  files: string;
  filesNoCopy: boolean;
  calendar: string;
  projects: string;
  defaultCategoryId: string | null;
}

export function roleDefaults(role: Role): Access {
  if (role === "owner")
    return { kpi: true, contacts: true, funnel: true, emails: true, shareCreds: true, files: "rw", filesNoCopy: false, calendar: "rw", projects: "create", defaultCategoryId: null };
  if (role === "reporting_only")
    return { kpi: true, contacts: false, funnel: false, emails: false, shareCreds: false, files: "none", filesNoCopy: false, calendar: "none", projects: "none", defaultCategoryId: null };
  return { kpi: false, contacts: false, funnel: false, emails: false, shareCreds: false, files: "rw", filesNoCopy: false, calendar: "rw", projects: "rw", defaultCategoryId: null };
}

const BOOLEAN_KEYS = ["kpi", "contacts", "funnel", "emails", "shareCreds", "filesNoCopy"] as const;
const LEVEL_KEYS = ["files", "calendar", "projects"] as const;

/** The stored grants laid over the role's defaults; an entry of the wrong type keeps the default. */
export function effectiveAccess(role: Role, permissions: unknown): Access {
  const access = roleDefaults(role);
  if (typeof permissions !== "object" || permissions === null || Array.isArray(permissions)) return access;
  const stored = permissions as Record<string, unknown>;
  for (const key of BOOLEAN_KEYS) if (typeof stored[key] === "boolean") access[key] = stored[key] as boolean;
  for (const key of LEVEL_KEYS) if (typeof stored[key] === "string") access[key] = stored[key] as string;
  if (typeof stored.defaultCategoryId === "string" || stored.defaultCategoryId === null) access.defaultCategoryId = (stored.defaultCategoryId as string | null) ?? null;
  return access;
}

export type Budget = { kind: "money"; minor: number } | { kind: "hours"; hours: number } | { kind: "none" };

export function budgetOf(member: { budgetHours?: number | null; budgetCostMinor?: number | null }): Budget {
  if (member.budgetCostMinor !== null && member.budgetCostMinor !== undefined) return { kind: "money", minor: member.budgetCostMinor };
  if (member.budgetHours !== null && member.budgetHours !== undefined) return { kind: "hours", hours: member.budgetHours };
  return { kind: "none" };
}

export const displayName = (person: { name?: string | null; email: string }) => (person.name && person.name.trim() ? person.name : person.email);

/** A workspace counts as a team with more than one member or an invitation out. */
export const isTeam = (m: { memberCount?: number | null; pendingCount?: number | null }) => (m.memberCount ?? 0) > 1 || (m.pendingCount ?? 0) > 0;

/** Whether the typed text is worth asking the contacts for: two characters or more once trimmed. */
export const wantsSuggestions = (typed: string) => typed.trim().length >= 2;

/** At most six suggestions, leaving out the addresses the form lists already (letter case aside). */
export function suggestions<T extends { email: string }>(contacts: T[], listed: string[]): T[] {
  const taken = new Set(listed.map((e) => e.trim().toLowerCase()));
  return contacts.filter((c) => !taken.has(c.email.trim().toLowerCase())).slice(0, 6);
}

/**
 * The stretches of [from, to) in which nobody of the people is busy and which last at least
 * `minimumSeconds`; busy times are [start, end) pairs in Unix seconds, in any order, overlapping
 * or not.
 */
export function commonFreeSlots(busyOfEach: Array<Array<[number, number]>>, from: number, to: number, minimumSeconds = 0): Array<[number, number]> {
  const busy = busyOfEach
    .flat()
    .map(([s, e]) => [Math.max(s, from), Math.min(e, to)] as [number, number])
    .filter(([s, e]) => e > s)
    .sort((a, b) => a[0] - b[0]);
  const free: Array<[number, number]> = [];
  let at = from;
  for (const [s, e] of busy) {
    if (s > at && s - at >= minimumSeconds) free.push([at, s]);
    at = Math.max(at, e);
  }
  if (to > at && to - at >= minimumSeconds) free.push([at, to]);
  return free;
}

/** A person's working hours as the availability records carry them. */
export interface WorkingHours {
  tz: string;
  workStart: string;
  workEnd: string;
  workDays: number[];
}

const HOUR_MINUTE = /^([01]\d|2[0-3]):([0-5]\d)$/;

// The wall clock of `unix` in the zone: year, month (1-12), day, weekday (0 = Sunday), and the
// zone's offset from UTC in seconds at that moment.
function wallClock(unix: number, zone: Intl.DateTimeFormat) {
  const parts: Record<string, string> = {};
  for (const part of zone.formatToParts(new Date(unix * 1000))) parts[part.type] = part.value;
  const [year, month, day, hour, minute, second] = [parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second].map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  const asUtc = Date.UTC(year, month - 1, day, hour, minute, second) / 1000;
  return { year, month, day, weekday: new Date(Date.UTC(year, month - 1, day)).getUTCDay(), offset: asUtc - unix };
}

// The Unix second at which the zone's clocks show this date and time; across a change of the
// clocks the offset of the moment found is used.
function zonedUnix(year: number, month: number, day: number, minutes: number, zone: Intl.DateTimeFormat) {
  const wall = Date.UTC(year, month - 1, day, 0, minutes) / 1000;
  const first = wall - wallClock(wall, zone).offset;
  return wall - wallClock(first, zone).offset;
}

// The clocks of a zone, or null for a zone name the system does not know.
function zoneClock(tz: string): Intl.DateTimeFormat | null {
  try {
    return new Intl.DateTimeFormat("en-US", {
      timeZone: tz,
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    });
  } catch {
    return null;
  }
}

// A working-hours record made usable: its zone and the day's start and end as minutes after
// midnight; null when the record cannot be read (an unknown zone, a time that is not "HH:MM",
// an end not after the start).
function readHours(hours: WorkingHours) {
  const start = HOUR_MINUTE.exec(hours.workStart);
  const end = HOUR_MINUTE.exec(hours.workEnd);
  if (!start || !end) return null;
  const startMinutes = Number(start[1]) * 60 + Number(start[2]);
  const endMinutes = Number(end[1]) * 60 + Number(end[2]);
  if (endMinutes <= startMinutes) return null;
  const zone = zoneClock(hours.tz);
  return zone ? { zone, startMinutes, endMinutes } : null;
}

/**
 * The stretches of [from, to) outside a person's working hours, reckoned in their own time zone:
 * the whole day on a day they do not work. Records that cannot be read (an unknown zone, a time
 * that is not "HH:MM", an end not after the start) set no bounds.
 */
export function offHours(hours: WorkingHours, from: number, to: number): Array<[number, number]> {
  const read = readHours(hours);
  if (!read || to <= from) return [];
  const { zone, startMinutes, endMinutes } = read;
  // Working stretches of every local day that touches the window (a day either side for the zone),
  // stepping half a day so that a day shortened by a change of the clocks is not stepped over.
  const working: Array<[number, number]> = [];
  for (let at = from - 86_400; at < to + 86_400; at += 43_200) {
    const day = wallClock(at, zone);
    if (!hours.workDays.includes(day.weekday)) continue;
    const begin = zonedUnix(day.year, day.month, day.day, startMinutes, zone);
    const finish = zonedUnix(day.year, day.month, day.day, endMinutes, zone);
    if (!working.some(([s]) => s === begin)) working.push([begin, finish]);
  }
  return commonFreeSlots([working], from, to);
}

/** Half an hour: the shortest stretch offered as a meeting time. */
export const MEETING_MINIMUM_SECONDS = 30 * 60;

/**
 * The stretches of [from, to) of at least half an hour in which every one of the people is free:
 * busy in their calendars or outside their working hours counts as taken.
 */
export function freeSlotsOf(people: ReadonlyArray<{ busy: Array<[number, number]>; availability: WorkingHours }>, from: number, to: number): Array<[number, number]> {
  return commonFreeSlots(
    people.map((p) => [...p.busy, ...offHours(p.availability, from, to)]),
    from,
    to,
    MEETING_MINIMUM_SECONDS,
  );
}

/**
 * The week that holds `now`, moved by `shift` weeks: from Monday 00:00 to the next Monday 00:00 on
 * the clocks of `tz` (UTC for a zone the system does not know). A week with a change of the clocks
 * is an hour shorter or longer.
 */
export function weekOf(now: number, tz: string, shift = 0): { from: number; to: number } {
  const zone = zoneClock(tz) ?? (zoneClock("UTC") as Intl.DateTimeFormat);
  const today = wallClock(now, zone);
  // Days back to Monday: Sunday (0) is the seventh day of the week.
  const monday = today.day - ((today.weekday + 6) % 7) + shift * 7;
  return { from: zonedUnix(today.year, today.month, monday, 0, zone), to: zonedUnix(today.year, today.month, monday + 7, 0, zone) };
}

const lengthOf = (stretches: Array<[number, number]>) => stretches.reduce((sum, [s, e]) => sum + (e - s), 0);

/** Seconds of a person's working time in a window, the part of it they are busy and the part left free. */
export interface Capacity {
  workingSeconds: number;
  busySeconds: number;
  freeSeconds: number;
}

/**
 * A person's capacity in [from, to): working time from their working hours in their own zone, busy
 * time counted only inside it (overlapping busy times once), free time the rest of it. Null when
 * the working hours cannot be read: the person's capacity is then unknown rather than the whole
 * window.
 */
export function capacityOf(hours: WorkingHours, busy: Array<[number, number]>, from: number, to: number): Capacity | null {
  if (!readHours(hours)) return null;
  if (to <= from) return { workingSeconds: 0, busySeconds: 0, freeSeconds: 0 };
  const off = offHours(hours, from, to);
  const workingSeconds = lengthOf(commonFreeSlots([off], from, to));
  const freeSeconds = lengthOf(commonFreeSlots([off, busy], from, to));
  return { workingSeconds, busySeconds: workingSeconds - freeSeconds, freeSeconds };
}

/** A length of time as whole hours and minutes ("37 h 30 min"), rounded to the minute. */
export function hoursText(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  const hours = Math.floor(minutes / 60);
  return minutes % 60 ? `${hours} h ${minutes % 60} min` : `${hours} h`;
}

/**
 * People in the order of who is best placed for more work: most free time first, equal free time
 * by name; people whose capacity is unknown come last.
 */
export function byMostFree<T extends { name: string; capacity: Capacity | null }>(people: T[]): T[] {
  return [...people].sort((a, b) => {
    if (!a.capacity || !b.capacity) return (a.capacity ? 0 : 1) - (b.capacity ? 0 : 1) || a.name.localeCompare(b.name);
    return b.capacity.freeSeconds - a.capacity.freeSeconds || a.name.localeCompare(b.name);
  });
}
