import { dateTimeText } from "../../domain/intlFormats";
// The words an entry's dialog shows for what is stored in calendar form: a repeat rule read out
// ("Every day, 3 times" rather than "FREQ=DAILY;COUNT=3"), and an imported event's notes as text.

const DAYS: Record<string, string> = { MO: "Monday", TU: "Tuesday", WE: "Wednesday", TH: "Thursday", FR: "Friday", SA: "Saturday", SU: "Sunday" };
const UNITS: Record<string, [string, string]> = {
  DAILY: ["day", "days"],
  WEEKLY: ["week", "weeks"],
  MONTHLY: ["month", "months"],
  YEARLY: ["year", "years"],
};

/** "20270131" or "20270131T120000Z" as a day in the reader's locale; null for anything else. */
function untilText(value: string): string | null {
  const m = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z)?)?$/.exec(value);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const date = m[7] ? new Date(Date.UTC(y, mo, d, Number(m[4]), Number(m[5]), Number(m[6]))) : new Date(y, mo, d);
  return Number.isNaN(date.getTime()) ? null : dateTimeText(date, undefined, { day: "numeric", month: "short", year: "numeric" });
}

/**
 * A repeat rule in words: "Every weekday", "Every 2 weeks on Monday and Thursday, 6 times",
 * "Every month until 31 Mar 2027". A rule with parts these words cannot say is shown as
 * "Custom repeat" with the rule after it, so nothing is hidden.
 */
export function describeRule(rule: string): string {
  const parts = new Map<string, string>();
  for (const piece of rule.replace(/^RRULE:/i, "").split(";")) {
    const [key, value] = piece.split("=");
    if (key && value !== undefined) parts.set(key.trim().toUpperCase(), value.trim().toUpperCase());
  }
  const unit = UNITS[parts.get("FREQ") ?? ""];
  const known = new Set(["FREQ", "INTERVAL", "COUNT", "UNTIL", "BYDAY", "WKST"]);
  const interval = Number(parts.get("INTERVAL") ?? "1");
  const days = (parts.get("BYDAY") ?? "").split(",").filter((d) => d !== "");
  if (!unit || [...parts.keys()].some((k) => !known.has(k)) || !(Number.isInteger(interval) && interval >= 1) || days.some((d) => !DAYS[d])) {
    return `Custom repeat (${rule})`;
  }
  let text = interval === 1 ? `Every ${unit[0]}` : `Every ${interval} ${unit[1]}`;
  const weekdays = ["MO", "TU", "WE", "TH", "FR"];
  if (days.length > 0) {
    if (unit[0] === "week" && interval === 1 && days.length === 5 && weekdays.every((d) => days.includes(d))) text = "Every weekday";
    else {
      const names = days.map((d) => DAYS[d]!);
      text += ` on ${names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names.at(-1)}` : names[0]}`;
    }
  }
  const count = parts.get("COUNT");
  if (count !== undefined) {
    const n = Number(count);
    if (!(Number.isInteger(n) && n >= 1)) return `Custom repeat (${rule})`;
    text += n === 1 ? ", once" : `, ${n} times`;
  }
  const until = parts.get("UNTIL");
  if (until !== undefined) {
    const day = untilText(until);
    if (day === null) return `Custom repeat (${rule})`;
    text += ` until ${day}`;
  }
  return text;
}

/** Whether stored notes are markup (an imported event's description) rather than typed text. */
export const looksLikeMarkup = (notes: string): boolean => /<\/?[a-z][\s\S]*?>/i.test(notes) || /&(?:[a-z]+|#\d+);/i.test(notes);

/**
 * Markup notes as the text a person reads: block ends and line breaks become new lines, tags and
 * scripts are dropped, entities are read. Parsed as an inert document, so nothing in it runs or loads.
 */
export function notesText(notes: string): string {
  if (!looksLikeMarkup(notes)) return notes;
  const doc = new DOMParser().parseFromString(notes, "text/html");
  doc.querySelectorAll("script, style, head").forEach((n) => n.remove());
  doc.querySelectorAll("br").forEach((n) => n.replaceWith("\n"));
  doc.querySelectorAll("p, div, li, tr, h1, h2, h3, h4, h5, h6").forEach((n) => n.append("\n"));
  const text = doc.body?.textContent ?? "";
  return text
    .replace(/\u00a0/g, " ")
    .split("\n")
    .map((line) => line.replace(/[ \t]+/g, " ").trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
