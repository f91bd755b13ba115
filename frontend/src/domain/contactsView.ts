// What the contacts and pipeline screens work out from their records: initials, how long ago a
// contact was e-mailed or met, searches, tags, address checks and the pipeline's totals.
import { currencySymbol, joinSymbol } from "./currency";
import { parseTags } from "./contactsCsv";
import { numberText } from "./intlFormats";

export { parseTags };

/** The first letters of the first two words, upper-cased; "?" when there are none. */
export function initials(name: string): string {
  const letters = name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, 2)
    .map((w) => ([...w][0] ?? "").toUpperCase())
    .join("");
  return letters === "" ? "?" : letters;
}

const HOUR = 3600;
const DAY = 86400;

/** How long ago the contact was last e-mailed, in words. */
export function emailedLabel(lastUnix: number | undefined, nowUnix: number): string {
  if (!lastUnix) return "Never emailed";
  const ago = Math.max(0, nowUnix - lastUnix);
  if (ago < HOUR) return "Emailed just now";
  if (ago < DAY) return `Emailed ${Math.max(1, Math.floor(ago / HOUR))}h ago`;
  const days = Math.floor(ago / DAY);
  if (days < 2) return "Emailed yesterday";
  if (days < 14) return `Emailed ${days} days ago`;
  if (days < 60) return `Emailed ${Math.floor(days / 7)} weeks ago`;
  const months = Math.floor(days / 30);
  return `Emailed ${months} month${months > 1 ? "s" : ""} ago`;
}

/** The "Quiet for {}d" badge: days since the later of the last meeting and the last edit. */
export function quietBadge(
  contact: { email: string | null; updatedAt: number },
  lastMeeting: number | undefined,
  nowUnix: number,
  heatMap: boolean,
): { text: string; warn: boolean } | null {
  if (!heatMap || !contact.email) return null;
  const days = Math.floor((nowUnix - Math.max(lastMeeting ?? 0, contact.updatedAt)) / DAY);
  if (days < 14) return null;
  return { text: `Quiet for ${days}d`, warn: days >= 30 };
}

interface Searchable {
  name: string;
  role: string | null;
  company: string | null;
  email: string | null;
  phone: string | null;
  tags: string | null;
}

// Fields are joined with a character a search never holds, so no match spans two fields.
const FIELD_BREAK = "\u0001";

/** The lower-cased text a contact is searched in: its fields, the extra texts and its tags. */
export function searchText(contact: Searchable, extra: readonly string[] = []): string {
  const fields = [contact.name, contact.role, contact.company, contact.email, contact.phone, ...extra, ...tagsOf(contact.tags)];
  return fields
    .filter((f): f is string => f !== null)
    .map((f) => f.toLowerCase())
    .join(FIELD_BREAK);
}

/** The search as it is compared: trimmed and lower-cased; "" keeps everything. */
export const searchKey = (search: string) => search.trim().toLowerCase().split(FIELD_BREAK).join("");

/** Whether a contact's search text (see searchText) holds the search key. */
export const textMatches = (text: string, key: string) => key === "" || text.includes(key);

/** Whether the contact holds the trimmed, lower-cased search text in a searched field or a tag. */
export function matchesSearch(contact: Searchable, search: string, extra: readonly string[] = []): boolean {
  return textMatches(searchText(contact, extra), searchKey(search));
}

const NO_TAGS: readonly string[] = Object.freeze([]);
// Tag texts read so far; a long list repeats a few texts thousands of times.
const tagTexts = new Map<string, readonly string[]>();
const TAG_TEXTS_HELD = 1000;

/**
 * The tags of a stored tag text (as parseTags reads them), read once per distinct text: the list
 * screens ask for every row's tags at each page that arrives, and a list of 20,000 contacts
 * holds a few dozen texts. The answer is shared, so it is frozen.
 */
export function tagsOf(text: string | null): readonly string[] {
  if (!text) return NO_TAGS;
  let tags = tagTexts.get(text);
  if (tags === undefined) {
    if (tagTexts.size >= TAG_TEXTS_HELD) tagTexts.clear();
    tags = Object.freeze(parseTags(text));
    tagTexts.set(text, tags);
  }
  return tags;
}

/** Each tag used with its count, most used first, ties by name. */
export function tagCounts(contacts: readonly { tags: string | null }[]): Array<[string, number]> {
  const counts = new Map<string, number>();
  for (const c of contacts) countTags(counts, tagsOf(c.tags));
  return sortedTagCounts(counts);
}

/** Adds one contact's tags to `counts` (see tagCounts). */
export function countTags(counts: Map<string, number>, tags: readonly string[]): void {
  for (const t of tags) counts.set(t, (counts.get(t) ?? 0) + 1);
}

/** The counts in tagCounts' order: most used first, ties by name. */
export function sortedTagCounts(counts: ReadonlyMap<string, number>): Array<[string, number]> {
  return [...counts].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
}

export const DEFAULT_TAGS = ["Primary contact", "Accounts", "Billing", "Decision maker", "Technical"] as const;

/** The offered tags trimmed, cut to 40 characters, without blanks or repeats (any letter case). */
export function normaliseTags(list: readonly string[]): string[] {
  const out: string[] = [];
  for (const raw of list) {
    const tag = [...raw.trim()].slice(0, 40).join("");
    if (tag !== "" && !out.some((t) => t.toLowerCase() === tag.toLowerCase())) out.push(tag);
  }
  return out;
}

/** The stored offered tags, or the defaults when unset or not a list. */
export function offeredTags(stored: string | null): string[] {
  if (stored !== null) {
    try {
      const value: unknown = JSON.parse(stored);
      if (Array.isArray(value)) return normaliseTags(value.filter((t): t is string => typeof t === "string"));
    } catch {
      /* not a list: the defaults */
    }
  }
  return [...DEFAULT_TAGS];
}

/** What "Save" stores for the offered tags: null when they are the defaults exactly. */
export function storedTags(list: readonly string[]): string | null {
  const tags = normaliseTags(list);
  const same = tags.length === DEFAULT_TAGS.length && tags.every((t, i) => t === DEFAULT_TAGS[i]);
  return same ? null : JSON.stringify(tags);
}

/** One of five tints: a default tag by its place in the defaults, any other by a hash of its text. */
export function tagTint(tag: string): number {
  const at = (DEFAULT_TAGS as readonly string[]).indexOf(tag);
  if (at >= 0) return at % 5;
  let h = 0;
  for (let i = 0; i < tag.length; i++) h = (h * 31 + tag.charCodeAt(i)) & 65535;
  return h % 5;
}

/** The editor's address check: something, an at sign, something, a full stop, something; no spaces. */
export const isEmailShape = (text: string) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);

/** The pipeline's check of an outside owner's address. */
export function ownerEmailOk(text: string): boolean {
  return /^(?!\.)(?!.*\.\.)[A-Za-z0-9_'+\-.]*[A-Za-z0-9_+-]@([A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/.test(text.trim());
}

/** A typed amount as minor units (× 100, rounded); null when it is not a number. */
export function valueMinorOf(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text.trim());
  return Number.isFinite(value) ? Math.round(value * 100) : null;
}

/** A link opened from a contact: http and https only; a bare host gets "https://". */
export function safeLink(link: string): string | null {
  const text = link.trim();
  if (text === "") return null;
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(text);
  if (!scheme) return `https://${text}`;
  return ["http", "https"].includes((scheme[1] ?? "").toLowerCase()) ? text : null;
}

// Characters an address keeps as typed after "mailto:"; anything else (a "?", "&", "#", "%",
// "=", ",", white space, letters outside ASCII) would end the address, add a recipient or a header,
// or make the link unreadable, so it is percent-encoded.
const PLAIN_IN_ADDRESS = /[A-Za-z0-9@.!$'*+\-_~/]/;

/** The address written right after "mailto:": as typed, unless a character would change the link. */
export function mailtoAddress(to: string): string {
  let out = "";
  for (const ch of to.trim()) out += PLAIN_IN_ADDRESS.test(ch) ? ch : encodeURIComponent(ch);
  return out;
}

// A query of the keys that have a value, each value URL-encoded.
function query(pairs: ReadonlyArray<[string, string | null]>): string {
  return pairs
    .filter((pair): pair is [string, string] => pair[1] !== null && pair[1] !== "")
    .map(([key, value]) => `${key}=${encodeURIComponent(value)}`)
    .join("&");
}

/** A mailto address whose recipient cannot add recipients or headers of its own. */
export function mailtoLink(to: string, bcc: string | null, subject: string | null): string {
  const params = query([
    ["bcc", bcc],
    ["subject", subject],
  ]);
  return `mailto:${mailtoAddress(to)}${params ? `?${params}` : ""}`;
}

export const GMAIL_COMPOSE = "https://mail.google.com/mail/";
export const OUTLOOK_WEB_COMPOSE = "https://outlook.office.com/mail/deeplink/compose";

/** Gmail's full-window compose page for the address, with the blind copy and subject when given. */
export function gmailComposeLink(to: string, bcc: string | null, subject: string | null): string {
  return `${GMAIL_COMPOSE}?${query([
    ["view", "cm"],
    ["fs", "1"],
    ["to", to.trim()],
    ["bcc", bcc],
    ["su", subject],
  ])}`;
}

/** Outlook on the web's compose link for the address, with the blind copy and subject when given. */
export function outlookComposeLink(to: string, bcc: string | null, subject: string | null): string {
  return `${OUTLOOK_WEB_COMPOSE}?${query([
    ["to", to.trim()],
    ["bcc", bcc],
    ["subject", subject],
  ])}`;
}

/** The mail-in address used as blind copy: only when switched on and not empty. */
export function composeBcc(mailIn: { enabled: boolean; address?: string | undefined } | null): string | null {
  if (!mailIn || mailIn.enabled !== true) return null;
  const address = (mailIn.address ?? "").trim();
  return address === "" ? null : address;
}

export const OPEN_STAGES = ["lead", "contacted", "proposal"] as const;
export const isOpenStage = (stage: string) => (OPEN_STAGES as readonly string[]).includes(stage);

export const STAGE_INFO = [
  { stage: "lead", label: "Lead", colour: "#4f6bef" },
  { stage: "contacted", label: "Contacted", colour: "#378add" },
  { stage: "proposal", label: "Proposal", colour: "#7c3aed" },
  { stage: "won", label: "Won", colour: "#1d9e75" },
  { stage: "lost", label: "Lost", colour: "#e24b4a" },
] as const;

/** Whole units of minor units with the currency's symbol, grouped as the locale groups them. */
export function wholeMoney(minor: number, currency: string): string {
  return joinSymbol(currencySymbol(currency), numberText(Math.round(minor / 100), undefined, { maximumFractionDigits: 0 }));
}

interface Valued {
  valueMinor: number | null;
  valueCadence: string | null;
  currency: string | null;
}

/** The currency all deals share, else the default one. */
export function totalsCurrency(deals: readonly Valued[], fallback: string): string {
  return sharedCurrency(deals.map((d) => d.currency), fallback);
}

/** The one code all of these currencies are (none counting as the default), else the default. */
export function sharedCurrency(codes: readonly (string | null)[], fallback: string): string {
  const set = new Set(codes.map((c) => c ?? fallback));
  return set.size === 1 ? ([...set][0] ?? fallback) : fallback;
}

/** One-off total " + " monthly total "/mo", leaving out a zero part; "" when both are zero. */
export function totalLine(deals: readonly Valued[], currency: string): string {
  let once = 0;
  let monthly = 0;
  for (const d of deals) {
    if (d.valueCadence === "monthly") monthly += d.valueMinor ?? 0;
    else once += d.valueMinor ?? 0;
  }
  return sumsLine(once, monthly, currency);
}

/** The total line of sums already made (the back end adds a whole column up). */
export function sumsLine(once: number, monthly: number, currency: string): string {
  const parts: string[] = [];
  if (once !== 0) parts.push(wholeMoney(once, currency));
  if (monthly !== 0) parts.push(`${wholeMoney(monthly, currency)}/mo`);
  return parts.join(" + ");
}

/** Whether a saved deal's outside owner is to be told: open, owner with an at sign, and something changed. */
export function shouldNotify(
  before: { assignee: string | null; nextStep: string | null; nextStepDate: string | null } | null,
  after: { stage: string; assignee: string | null; nextStep: string | null; nextStepDate: string | null },
): boolean {
  if (!isOpenStage(after.stage) || !after.assignee || !after.assignee.includes("@")) return false;
  if (!before) return true;
  return (
    before.assignee !== after.assignee ||
    (before.nextStep ?? "").trim() !== (after.nextStep ?? "").trim() ||
    before.nextStepDate !== after.nextStepDate
  );
}

/** Whole days from the local day `today` to the day "YYYY-MM-DD" (negative when it has passed). */
export function daysUntil(day: string, today: Date): number {
  const [y, m, d] = day.split("-").map(Number);
  const target = Date.UTC(y ?? 0, (m ?? 1) - 1, d ?? 1);
  const base = Date.UTC(today.getFullYear(), today.getMonth(), today.getDate());
  return Math.round((target - base) / 86_400_000);
}

/** "overdue by {}d", "due today", "due tomorrow" or "due in {}d". */
export function dueLabel(days: number): string {
  if (days < 0) return `overdue by ${-days}d`;
  if (days === 0) return "due today";
  if (days === 1) return "due tomorrow";
  return `due in ${days}d`;
}

/** The open deal with a next step and the earliest date. */
export function nextAction<D extends { stage: string; nextStep: string | null; nextStepDate: string | null }>(deals: readonly D[]): D | null {
  let best: D | null = null;
  for (const d of deals) {
    if (!isOpenStage(d.stage) || !d.nextStep || !d.nextStepDate) continue;
    if (!best || d.nextStepDate < (best.nextStepDate ?? "")) best = d;
  }
  return best;
}

/**
 * The tags suggested while tagging a contact: every offered tag, then the further tags used on
 * contacts (most used first, ties by name; one equal to an offered tag in any letter case is not
 * repeated), at most `usedLimit` of them, leaving out the tags the contact already has.
 */
export function tagSuggestions(
  offered: readonly string[],
  contacts: readonly { tags: string | null }[],
  has: readonly string[],
  usedLimit: number = Infinity,
): string[] {
  const offeredKeys = new Set(offered.map((t) => t.toLowerCase()));
  const used = tagCounts(contacts)
    .map(([t]) => t)
    .filter((t) => !offeredKeys.has(t.toLowerCase()))
    .slice(0, usedLimit);
  return [...offered, ...used].filter((t) => !has.includes(t));
}

export interface TreeEntry {
  id: string;
  name: string;
  /** 0 for a top-level workspace, 1 for a sub-workspace. */
  depth: number;
  contacts: number;
  isDefault: boolean;
}

/**
 * The hub's workspace tree: each unarchived top-level workspace (the organisation's first, the
 * rest by name) followed by its unarchived sub-workspaces by name, each with its contact count.
 */
export function workspaceTree(
  workspaces: readonly { id: string; name: string; parentId?: string | null | undefined; archivedAt?: unknown }[],
  org: string | null,
  contacts: readonly { workspaceId: string }[],
): TreeEntry[] {
  const live = workspaces.filter((w) => !w.archivedAt);
  const ids = new Set(live.map((w) => w.id));
  const count = (id: string) => contacts.filter((c) => c.workspaceId === id).length;
  const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);
  // A sub-workspace whose parent is archived or gone stands at the top.
  const tops = live.filter((w) => !w.parentId || !ids.has(w.parentId)).sort((a, b) => (a.id === org ? -1 : b.id === org ? 1 : byName(a, b)));
  const out: TreeEntry[] = [];
  for (const top of tops) {
    out.push({ id: top.id, name: top.name, depth: 0, contacts: count(top.id), isDefault: top.id === org });
    for (const sub of live.filter((w) => w.parentId === top.id).sort(byName))
      out.push({ id: sub.id, name: sub.name, depth: 1, contacts: count(sub.id), isDefault: sub.id === org });
  }
  return out;
}
