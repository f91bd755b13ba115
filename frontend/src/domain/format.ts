import { dateTimeText } from "./intlFormats";
const pad2 = (n: number) => String(n).padStart(2, "0");

/** "h:mm:ss" of whole seconds; fractions are dropped and negatives count as 0. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return `${h}:${pad2(m)}:${pad2(s % 60)}`;
}

/** How long something was open today, in words. */
export function formatTimeToday(seconds: number): string {
  if (!(seconds > 0)) return "Not opened today";
  const total = Math.floor(seconds);
  if (total < 3600) return `${Math.floor(total / 60)}m today`;
  return `${Math.floor(total / 3600)}h ${pad2(Math.floor((total % 3600) / 60))}m today`;
}

/** Two upper-case initials for an avatar; "?" for a blank name. */
export function initialsOf(name: string): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  const [first, second] = words;
  if (!first) return "?";
  if (!second) return Array.from(first).slice(0, 2).join("").toUpperCase();
  return (Array.from(first)[0]! + Array.from(second)[0]!).toUpperCase();
}

export interface Attachment {
  fileId: string;
  name: string;
  [key: string]: unknown;
}

function isAttachment(item: unknown): item is Attachment {
  if (typeof item !== "object" || item === null) return false;
  const rec = item as Record<string, unknown>;
  return rec.fileId != null && rec.fileId !== "" && rec.name != null && rec.name !== "";
}

/** The attachments of a stored JSON list; absent or unparsable text gives none. */
export function attachmentsOf(text: string | null | undefined): Attachment[] {
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isAttachment) : [];
  } catch {
    return [];
  }
}

/** The text a screen shows for a failed call: the back end's message without a leading "Error:". */
export function errorText(error: unknown): string {
  const text =
    typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  return text.replace(/^Error:\s*/, "");
}

/**
 * A calendar day as the screens write it, in the reader's locale: "5 Mar 2026" in en-GB, "Mar 5,
 * 2026" in en-US, "5. mars 2026" in nb-NO. One form for every date shown, not the locale's bare
 * numeric one beside it (which reads "05/03/2026" in one place and "3/5/2026" in another).
 */
export function dayText(when: Date | number, locale?: string): string {
  const d = typeof when === "number" ? new Date(when) : when;
  return dateTimeText(d, locale, { day: "numeric", month: "short", year: "numeric" });
}

/**
 * A time of day as the screens write it: two-digit hour and minute on the 24-hour clock, as the
 * calendar shows its hours, in the reader's locale otherwise ("16:05", "00:10"). The hour cycle is
 * named, not `hour12: false`, which some engines read as "24:10" just after midnight.
 */
export function clockText(when: Date | number, locale?: string): string {
  const d = typeof when === "number" ? new Date(when) : when;
  return dateTimeText(d, locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}
