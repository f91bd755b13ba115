// Dates typed by hand into a date field: "2027-01-17", "17/01/2027", "17.1.27", "17 1 2027".
// Year first is always year-month-day; otherwise the day comes first, unless the person's locale
// writes the month first (as "en-US" does).

export type TypedDate = { ok: true; day: string | null } | { ok: false; error: string };

const pad2 = (n: number) => String(n).padStart(2, "0");

/**
 * Whether dates in `locale` put the month before the day; a locale the engine cannot read (the web
 * view reports "c" under a C or POSIX locale) reads as day first.
 */
export function monthFirst(locale: string | undefined): boolean {
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = new Intl.DateTimeFormat(locale, { year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(new Date(2001, 1, 3));
  } catch {
    return false;
  }
  const order = parts.filter((p) => p.type === "month" || p.type === "day").map((p) => p.type);
  return order[0] === "month";
}

/** The typed text as a "YYYY-MM-DD" day (null for an empty field), or why it is not a date. */
export function parseTypedDate(text: string, monthBeforeDay = false): TypedDate {
  const typed = text.trim();
  if (typed === "") return { ok: true, day: null };
  const numbers = typed.split(/[\s./-]+/).filter((s) => s !== "");
  const bad: TypedDate = { ok: false, error: "Type a date such as 2027-01-17 or 17/01/2027." };
  if (numbers.length !== 3 || numbers.some((n) => !/^\d+$/.test(n))) return bad;
  let [y, m, d] = [0, 0, 0];
  if (numbers[0]!.length === 4) {
    [y, m, d] = numbers.map(Number) as [number, number, number];
  } else {
    const [a, b, c] = numbers as [string, string, string];
    if (c.length !== 4 && c.length !== 2) return bad;
    [d, m] = monthBeforeDay ? [Number(b), Number(a)] : [Number(a), Number(b)];
    y = c.length === 2 ? 2000 + Number(c) : Number(c);
  }
  const date = new Date(y, m - 1, d);
  if (y < 1900 || date.getFullYear() !== y || date.getMonth() !== m - 1 || date.getDate() !== d) {
    return { ok: false, error: "That day does not exist." };
  }
  return { ok: true, day: `${y}-${pad2(m)}-${pad2(d)}` };
}

export type TypedTime = { ok: true; time: string | null } | { ok: false; error: string };

/**
 * A time of day typed by hand as "HH:MM" (null for an empty field): "9:30", "09.30", "0930",
 * "930", "9", "21:05", "9:30 pm", "12am". Hours past 23 and minutes past 59 are refused.
 */
export function parseTypedTime(text: string): TypedTime {
  const typed = text.trim().toLowerCase();
  if (typed === "") return { ok: true, time: null };
  const bad: TypedTime = { ok: false, error: "Type a time such as 09:30 or 21:05." };
  const m = /^(\d{1,2})(?:\s*[:.h]\s*(\d{2})|(\d{2}))?\s*(am|pm|a|p)?$/.exec(typed);
  if (!m) return bad;
  let hour = Number(m[1]);
  const minute = Number(m[2] ?? m[3] ?? "0");
  const half = m[4]?.[0];
  if (half) {
    if (hour < 1 || hour > 12) return bad;
    hour = (hour % 12) + (half === "p" ? 12 : 0);
  }
  if (hour > 23 || minute > 59) return { ok: false, error: "That time does not exist." };
  return { ok: true, time: `${pad2(hour)}:${pad2(minute)}` };
}
