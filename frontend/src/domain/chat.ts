// The chat screen's pure rules: names, initials, colours, times, sizes, links and the list filter.

export interface ChatContact {
  accountId: string;
  name?: string | null;
  email?: string | null;
  avatar?: string | null;
  former?: boolean;
  sharedWorkspaceIds?: string[];
}

export interface ChatConversation {
  id: string;
  kind: string;
  title?: string | null;
  workspaceId?: string | null;
  memberIds?: string[];
  lastMessage?: { body?: string; deleted?: boolean } | null;
  lastMsgAt?: number | null;
  unread?: number;
}

export interface ChatMessage {
  id: string;
  seq: number;
  senderId?: string;
  kind?: string | null;
  body: string;
  createdAt: number;
  editedAt?: number | null;
  deleted?: boolean;
}

export const PALETTE = ["#17805f", "#7556f0", "#4b66e3", "#bc4782", "#c94342", "#2e74ba", "#b046ae", "#0d816b"] as const;

/** The palette entry of a key: h = (h × 31 + unit) mod 2^32 over its UTF-16 units, then h mod 8. */
export function colourFor(key: string): string {
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 31) + key.charCodeAt(i)) >>> 0;
  return PALETTE[h % 8] ?? PALETTE[0];
}

function words(text: string): string[] {
  return text.trim().split(/\s+/).filter((w) => w.length > 0);
}

function firstChar(text: string | undefined): string {
  if (text === undefined) return "";
  return Array.from(text)[0] ?? "";
}

/** Initials of a conversation or a former contact: first letters of two words, or two characters of one. */
export function initialsOf(name: string): string {
  const w = words(name);
  if (w.length === 0) return "?";
  if (w.length === 1) return Array.from(w[0] ?? "").slice(0, 2).join("").toUpperCase();
  return (firstChar(w[0]) + firstChar(w[1])).toUpperCase();
}

/** Initials of a person's avatar without a picture: first and last word, else the e-mail's first letter. */
export function avatarInitials(name: string, email: string): string {
  const w = words(name);
  if (w.length === 0) return email.trim() ? firstChar(email.trim()).toUpperCase() : "?";
  if (w.length === 1) return firstChar(w[0]).toUpperCase();
  return (firstChar(w[0]) + firstChar(w[w.length - 1])).toUpperCase();
}

/** "You", the contact's name or e-mail (a former contact by initials), or "Former member". */
export function personName(accountId: string, me: string, contacts: ReadonlyMap<string, ChatContact>): string {
  if (accountId === me) return "You";
  const c = contacts.get(accountId);
  if (!c) return "Former member";
  const name = c.name && c.name.length > 0 ? c.name : (c.email ?? "");
  return c.former ? initialsOf(name) : name;
}

export function conversationName(
  conv: ChatConversation,
  me: string,
  contacts: ReadonlyMap<string, ChatContact>,
  workspaces: ReadonlyMap<string, string>,
): string {
  const others = (conv.memberIds ?? []).filter((id) => id !== me);
  if (conv.kind === "team") return (conv.workspaceId && workspaces.get(conv.workspaceId)) || "Team chat";
  if (conv.kind === "group") {
    if (conv.title) return conv.title;
    const names = others.map((id) => personName(id, me, contacts)).filter((n) => n.length > 0);
    return names.length > 0 ? names.join(", ") : "Group";
  }
  const other = others[0];
  return (other !== undefined && personName(other, me, contacts)) || "Direct message";
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

/** Today's times as "HH:MM"; other days "D Mon HH:MM" (local time). */
export function formatTime(ms: number, now: Date = new Date()): string {
  const d = new Date(ms);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? hm : `${d.getDate()} ${MONTHS[d.getMonth()]} ${hm}`;
}

export function formatSize(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

/** A failure text that means the service could not be reached (the view then shows the offline strip). */
export function isOfflineText(text: string): boolean {
  return ["error sending request", "timed out", "dns error", "connect"].some((part) => text.includes(part));
}

export type TextPiece = { kind: "text"; text: string } | { kind: "link"; text: string; url: string };

/**
 * Splits message text into plain pieces and web links. Only http and https addresses become links;
 * everything else (markup included) stays text, shown as typed.
 */
export function linkPieces(text: string): TextPiece[] {
  const out: TextPiece[] = [];
  const pattern = /\bhttps?:\/\/[^\s<>"']+/gi;
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    let raw = match[0];
    // Closing punctuation after an address belongs to the sentence.
    while (/[.,;:!?)\]]$/.test(raw)) raw = raw.slice(0, -1);
    const at = match.index ?? 0;
    const url = safeWebUrl(raw);
    if (!url) continue;
    if (at > last) out.push({ kind: "text", text: text.slice(last, at) });
    out.push({ kind: "link", text: raw, url });
    last = at + raw.length;
  }
  if (last < text.length) out.push({ kind: "text", text: text.slice(last) });
  return out;
}

/** The address when it is an http or https address with a host; null otherwise. */
export function safeWebUrl(text: string): string | null {
  try {
    const u = new URL(text);
    if ((u.protocol !== "http:" && u.protocol !== "https:") || u.hostname === "") return null;
    return u.href;
  } catch {
    return null;
  }
}

/** The file name of a file card's body "📎 name · size", or "file". */
export function cardFileName(body: string): string {
  const rest = body.startsWith("📎 ") ? body.slice("📎 ".length) : body;
  const cut = rest.lastIndexOf(" · ");
  const name = (cut >= 0 ? rest.slice(0, cut) : rest).trim();
  return name.length > 0 ? name : "file";
}

/** "Seen by all", "Seen by A, B", or null when nobody other than the user has read their newest message. */
export function seenBy(
  messages: readonly ChatMessage[],
  receipts: ReadonlyMap<string, number>,
  me: string,
  memberCount: number,
  nameOf: (id: string) => string,
): string | null {
  const mine = [...messages].reverse().find((m) => m.senderId === me && m.seq > 0);
  if (!mine) return null;
  const readers = [...receipts.entries()].filter(([id, seq]) => id !== me && seq >= mine.seq).map(([id]) => id);
  if (readers.length === 0) return null;
  return `Seen by ${readers.length === memberCount - 1 ? "all" : readers.map(nameOf).join(", ")}`;
}

/** The workspace a conversation's links and files belong to: its own for a team, else one every other member shares. */
export function conversationWorkspace(conv: ChatConversation, me: string, contacts: ReadonlyMap<string, ChatContact>): string | null {
  if (conv.kind === "team") return conv.workspaceId ?? null;
  const others = (conv.memberIds ?? []).filter((id) => id !== me);
  if (others.length === 0) return null;
  const first = contacts.get(others[0] ?? "")?.sharedWorkspaceIds ?? [];
  return first.find((ws) => others.every((id) => (contacts.get(id)?.sharedWorkspaceIds ?? []).includes(ws))) ?? null;
}

/** Whether the list shows a conversation for the search text. */
export function listed(
  conv: ChatConversation,
  search: string,
  name: string,
  me: string,
  contacts: ReadonlyMap<string, ChatContact>,
  liveWorkspaces: ReadonlySet<string> | null,
): boolean {
  const sharers = [...contacts.values()].filter((c) => conv.workspaceId && (c.sharedWorkspaceIds ?? []).includes(conv.workspaceId));
  if (conv.kind === "team") {
    if (liveWorkspaces && !(conv.workspaceId && liveWorkspaces.has(conv.workspaceId))) return false;
    if (sharers.length === 0) return false;
  }
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  const memberNames = (conv.memberIds ?? []).map((id) => personName(id, me, contacts));
  const team = conv.kind === "team" ? sharers.map((c) => c.name || c.email || "") : [];
  return [name, ...memberNames, ...team].join(" ").toLowerCase().includes(q);
}

export const EMOJI = (
  "😀 😃 😄 😁 😅 😂 🙂 😉 😊 😍 😎 🤔 😌 😢 😭 😴 😱 🤯 🥳 🎉 🙃 😬 🙄 😤 👍 👎 👌 🙏 👏 🙌 💪 👋 🤝 ✌️ 🤞 🫶 🤙 👀 🧠 💡 " +
  "❤️ 🧡 💛 💚 💙 💜 🖤 💔 ✨ 🔥 ⭐ 💯 ✅ ❌ ⚠️ ❓ ❗ 📌 📎 📅 ⏰ ☕ 🚀 🎯"
).split(" ");

/** Whether the user may write each workspace's calendar: owner, admin, or the calendar grant "rw" (assumed when absent). */
export function calendarWritable(memberships: ReadonlyArray<{ workspaceId: string; role: string; permissions?: unknown }>): Map<string, boolean> {
  const out = new Map<string, boolean>();
  for (const m of memberships) {
    const grants = typeof m.permissions === "object" && m.permissions !== null ? (m.permissions as Record<string, unknown>) : {};
    out.set(m.workspaceId, m.role === "owner" || m.role === "admin" || grants.calendar === undefined || grants.calendar === "rw");
  }
  return out;
}

/** A workspace without a membership is the user's own: its calendar is writable. */
const mayWrite = (writable: ReadonlyMap<string, boolean>, workspaceId: string) => writable.get(workspaceId) ?? true;

/** The people a meeting is found for: a team's contacts sharing its workspace, else the other members. */
export function meetingPeople(conv: ChatConversation, me: string, contacts: ReadonlyMap<string, ChatContact>): string[] {
  if (conv.kind === "team") {
    const ws = conv.workspaceId;
    if (!ws) return [];
    return [...contacts.values()].filter((c) => c.accountId !== me && (c.sharedWorkspaceIds ?? []).includes(ws)).map((c) => c.accountId);
  }
  return (conv.memberIds ?? []).filter((id) => id !== me);
}

/**
 * The workspace whose calendar a meeting goes in: a team conversation's own, else the first
 * workspace every other member shares; either only when the user may write its calendar.
 */
export function meetingWorkspace(
  conv: ChatConversation,
  me: string,
  contacts: ReadonlyMap<string, ChatContact>,
  writable: ReadonlyMap<string, boolean>,
): string | null {
  if (conv.kind === "team") return conv.workspaceId && mayWrite(writable, conv.workspaceId) ? conv.workspaceId : null;
  const others = (conv.memberIds ?? []).filter((id) => id !== me);
  if (others.length === 0) return null;
  const first = contacts.get(others[0] ?? "")?.sharedWorkspaceIds ?? [];
  return first.find((ws) => mayWrite(writable, ws) && others.every((id) => (contacts.get(id)?.sharedWorkspaceIds ?? []).includes(ws))) ?? null;
}

/** The body of the card announcing a booked meeting. */
export const bookedCardBody = (title: string, startUnix: number, now: Date = new Date()) => `📅 Booked "${title}" - ${formatTime(startUnix * 1000, now)}`;
