// A workspace's billing-period rule and the concrete periods it yields. Every date here is a local
// calendar day of this machine's time zone; a period is the half-open range between two local
// midnights, handed to the back end as Unix seconds.

export type PeriodRule =
  | { kind: "month"; day: number | "last" }
  | { kind: "week"; weekday: number }
  | { kind: "quarter" }
  | { kind: "cycle"; weeks: number; anchor: string };

export interface Period {
  key: string;
  label: string;
  startUnix: number;
  endUnix: number;
  current?: boolean;
}

export interface DateRange {
  start: Date;
  end: Date;
}

export interface UnixRange {
  startUnix: number;
  endUnix: number;
}

export interface PeriodWording {
  adjective: string;
  noun: string;
  abbreviation: string;
}

export const DEFAULT_RULE: PeriodRule = { kind: "month", day: 1 };

const WEEKDAY_ABBR = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"] as const;
const WEEKDAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"] as const;
export const MONTH_NAMES = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
] as const;

/** "Jan" for the month index 0. */
export const monthAbbr = (monthIndex: number): string => MONTH_NAMES[((monthIndex % 12) + 12) % 12]!.slice(0, 3);

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "YYYY-MM-DD" of a date's local calendar day. */
export function isoDate(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** The local midnight of a "YYYY-MM-DD" text, or null when the text is not a real calendar date. */
export function parseIsoDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return isoDate(d) === text ? d : null;
}

export const midnight = (d: Date): Date => new Date(d.getFullYear(), d.getMonth(), d.getDate());
export const addDays = (d: Date, n: number): Date => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
export const toUnix = (d: Date): number => Math.floor(d.getTime() / 1000);

// Whole days between two local midnights, immune to daylight-saving shifts.
const dayNumber = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;

/** The rule's day in a month (the month index may run past either end of the year). */
function dayInMonth(year: number, monthIndex: number, day: number | "last"): Date {
  const first = new Date(year, monthIndex, 1);
  const length = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
  const wanted = day === "last" ? length : Math.min(Math.max(day, 1), length);
  return new Date(first.getFullYear(), first.getMonth(), wanted);
}

/** Reads a stored period rule; anything unknown is the 1st of the month. */
export function parsePeriodRule(text: string | null | undefined): PeriodRule {
  const t = (text ?? "").trim().toLowerCase();
  if (t === "last-day") return { kind: "month", day: "last" };
  if (t === "quarterly" || t === "start_of_every_quarter") return { kind: "quarter" };
  const day = /^day-(\d{1,2})$/.exec(t);
  if (day) {
    const n = Number(day[1]);
    if (n >= 2 && n <= 30) return { kind: "month", day: n };
    if (n === 31) return { kind: "month", day: "last" };
  }
  const week = /^(?:weekly-|every_)(sun|mon|tue|wed|thu|fri|sat)[a-z]*$/.exec(t);
  if (week) return { kind: "week", weekday: WEEKDAY_ABBR.indexOf(week[1] as (typeof WEEKDAY_ABBR)[number]) };
  const cycle = /^every-(\d{1,2})-weeks-from-(\d{4}-\d{2}-\d{2})$/.exec(t);
  if (cycle) {
    const weeks = Number(cycle[1]);
    if (weeks >= 1 && weeks <= 52 && parseIsoDate(cycle[2]!)) return { kind: "cycle", weeks, anchor: cycle[2]! };
  }
  return { ...DEFAULT_RULE };
}

/** The canonical stored text of a rule. */
export function periodRuleText(rule: PeriodRule): string {
  switch (rule.kind) {
    case "cycle":
      return `every-${rule.weeks}-weeks-from-${rule.anchor}`;
    case "quarter":
      return "quarterly";
    case "week":
      return `weekly-${WEEKDAY_ABBR[rule.weekday]}`;
    case "month":
      if (rule.day === "last") return "last-day";
      return rule.day <= 1 ? "first-of-month" : `day-${rule.day}`;
  }
}

function cycleAnchor(rule: { anchor: string }, fallback: Date): Date {
  return parseIsoDate(rule.anchor) ?? fallback;
}

/** The period that holds a date. */
export function periodOf(date: Date, rule: PeriodRule): DateRange {
  const d = midnight(date);
  switch (rule.kind) {
    case "week": {
      const start = addDays(d, -((d.getDay() - rule.weekday + 7) % 7));
      return { start, end: addDays(start, 7) };
    }
    case "quarter": {
      const first = Math.floor(d.getMonth() / 3) * 3;
      return { start: new Date(d.getFullYear(), first, 1), end: new Date(d.getFullYear(), first + 3, 1) };
    }
    case "cycle": {
      const anchor = cycleAnchor(rule, d);
      const length = 7 * rule.weeks;
      const k = Math.floor((dayNumber(d) - dayNumber(anchor)) / length);
      const start = addDays(anchor, k * length);
      return { start, end: addDays(start, length) };
    }
    case "month": {
      let start = dayInMonth(d.getFullYear(), d.getMonth(), rule.day);
      if (start > d) start = dayInMonth(d.getFullYear(), d.getMonth() - 1, rule.day);
      return { start, end: dayInMonth(start.getFullYear(), start.getMonth() + 1, rule.day) };
    }
  }
}

/** The period n periods before the one that holds the date (n = 0 is that period). */
export function periodBack(date: Date, rule: PeriodRule, n: number): DateRange {
  const { start: current } = periodOf(date, rule);
  switch (rule.kind) {
    case "week": {
      const start = addDays(current, -7 * n);
      return { start, end: addDays(start, 7) };
    }
    case "quarter": {
      const start = new Date(current.getFullYear(), current.getMonth() - 3 * n, 1);
      return { start, end: new Date(start.getFullYear(), start.getMonth() + 3, 1) };
    }
    case "cycle": {
      const length = 7 * rule.weeks;
      const start = addDays(current, -length * n);
      return { start, end: addDays(start, length) };
    }
    case "month": {
      const start = dayInMonth(current.getFullYear(), current.getMonth() - n, rule.day);
      return { start, end: dayInMonth(start.getFullYear(), start.getMonth() + 1, rule.day) };
    }
  }
}

const dayMonth = (d: Date) => `${d.getDate()} ${monthAbbr(d.getMonth())}`;

function periodKey(range: DateRange, rule: PeriodRule): string {
  const s = range.start;
  switch (rule.kind) {
    case "month":
      return `month-${s.getFullYear()}-${s.getMonth()}`;
    case "quarter":
      return `quarter-${s.getFullYear()}-${Math.floor(s.getMonth() / 3) + 1}`;
    case "week":
      return `week-${isoDate(s)}`;
    case "cycle":
      return `cycle-${isoDate(s)}`;
  }
}

function periodLabel(range: DateRange, rule: PeriodRule, today: Date): string {
  const { start } = range;
  const last = addDays(range.end, -1);
  const oneYear = start.getFullYear() === last.getFullYear() && last.getFullYear() === today.getFullYear();
  if (rule.kind === "month" && rule.day === 1) {
    const name = MONTH_NAMES[start.getMonth()]!;
    return start.getFullYear() === today.getFullYear() ? name : `${name} ${start.getFullYear()}`;
  }
  if (rule.kind === "quarter") {
    const text = `${monthAbbr(start.getMonth())} - ${monthAbbr(last.getMonth())}`;
    return oneYear ? text : `${text} ${start.getFullYear()}`;
  }
  const from = start.getFullYear() !== last.getFullYear() ? `${dayMonth(start)} ${start.getFullYear()}` : dayMonth(start);
  const to = oneYear ? dayMonth(last) : `${dayMonth(last)} ${last.getFullYear()}`;
  return `${from} - ${to}`;
}

const rangeToUnix = (r: DateRange): UnixRange => ({ startUnix: toUnix(r.start), endUnix: toUnix(r.end) });

const hasThisWeek = (rule: PeriodRule) => rule.kind !== "week" && !(rule.kind === "cycle" && rule.weeks === 1);

/** The entries of a period picker: "Today", "This week" where it differs from the rule, the current period and `count` before it. */
export function periodList(today: Date, count = 5, rule: PeriodRule = DEFAULT_RULE): Period[] {
  const day = midnight(today);
  const list: Period[] = [{ key: "today", label: "Today", ...rangeToUnix({ start: day, end: addDays(day, 1) }) }];
  if (hasThisWeek(rule)) {
    const monday = addDays(day, -((day.getDay() + 6) % 7));
    list.push({ key: "week", label: "This week", ...rangeToUnix({ start: monday, end: addDays(monday, 7) }) });
  }
  for (let n = 0; n <= count; n++) {
    const range = periodBack(today, rule, n);
    list.push({ key: periodKey(range, rule), label: periodLabel(range, rule, today), ...rangeToUnix(range), current: n === 0 });
  }
  return list;
}

export function currentPeriodRange(date: Date, rule: PeriodRule): UnixRange {
  return rangeToUnix(periodOf(date, rule));
}

/** The last n periods as ranges, oldest first, ending with the current one. */
export function lastPeriods(n: number, date: Date, rule: PeriodRule): UnixRange[] {
  const out: UnixRange[] = [];
  for (let i = n - 1; i >= 0; i--) out.push(rangeToUnix(periodBack(date, rule, i)));
  return out;
}

/** The current period's end as "1 Feb", for "resets" captions. */
export function periodResetLabel(date: Date, rule: PeriodRule): string {
  return dayMonth(periodOf(date, rule).end);
}

export function periodStartDate(date: Date, rule: PeriodRule): string {
  return isoDate(periodOf(date, rule).start);
}

/** A custom range including both days, or null when a date cannot be read or the end comes first. */
export function customPeriod(from: string, to: string): Period | null {
  const start = parseIsoDate(from);
  const last = parseIsoDate(to);
  if (!start || !last || last < start) return null;
  const startText = start.getFullYear() !== last.getFullYear() ? `${dayMonth(start)} ${start.getFullYear()}` : dayMonth(start);
  return {
    key: `custom-${from}-${to}`,
    label: `${startText} - ${dayMonth(last)} ${last.getFullYear()}`,
    ...rangeToUnix({ start, end: addDays(last, 1) }),
  };
}

export function periodWording(rule: PeriodRule): PeriodWording {
  const weekly = { adjective: "Weekly", noun: "week", abbreviation: "wk" };
  switch (rule.kind) {
    case "week":
      return weekly;
    case "quarter":
      return { adjective: "Quarterly", noun: "quarter", abbreviation: "qtr" };
    case "month":
      return { adjective: "Monthly", noun: "month", abbreviation: "mo" };
    case "cycle":
      if (rule.weeks === 1) return weekly;
      if (rule.weeks === 2) return { adjective: "Fortnightly", noun: "fortnight", abbreviation: "2 wks" };
      if (rule.weeks === 4) return { adjective: "Four-weekly", noun: "four weeks", abbreviation: "4 wks" };
      return { adjective: `${rule.weeks}-weekly`, noun: `${rule.weeks} weeks`, abbreviation: `${rule.weeks} wks` };
  }
}

/** "1st", "2nd", "11th", "22nd". */
export function ordinal(n: number): string {
  const teen = n % 100 >= 11 && n % 100 <= 13;
  const suffix = teen ? "th" : n % 10 === 1 ? "st" : n % 10 === 2 ? "nd" : n % 10 === 3 ? "rd" : "th";
  return `${n}${suffix}`;
}

export interface PeriodRuleChoice {
  value: string;
  label: string;
}

/** The rules a settings screen offers, in groups; the cycle form is read but not offered. */
export const PERIOD_RULE_CHOICES: ReadonlyArray<{ group: string; choices: readonly PeriodRuleChoice[] }> = [
  {
    group: "Monthly",
    choices: [
      { value: "first-of-month", label: "1st of the month" },
      ...Array.from({ length: 29 }, (_, i) => ({ value: `day-${i + 2}`, label: `${ordinal(i + 2)} of the month` })),
      { value: "last-day", label: "Last day of the month" },
    ],
  },
  {
    group: "Weekly",
    choices: [1, 2, 3, 4, 5, 6, 0].map((d) => ({ value: `weekly-${WEEKDAY_ABBR[d]}`, label: `Every ${WEEKDAY_NAMES[d]}` })),
  },
  { group: "Quarterly", choices: [{ value: "quarterly", label: "Every quarter (1 Jan, 1 Apr, 1 Jul, 1 Oct)" }] },
];

/**
 * The last moment inside a period stored with an exclusive end (the next day's midnight): what a
 * person reads as the period's last day. The stored end itself never changes.
 */
export const lastMomentOf = (endUnix: number): number => endUnix - 1;
