// Pure pieces shared by the library screens and the workspace side strip: colours, site names,
// favicon addresses, day labels, tree ordering and the two drag-and-drop decisions.

export const DEFAULT_COLOUR = "#534AB7";

/** The favicon service's base address, a build setting; empty turns site pictures off. */
export const FAVICON_BASE: string = (import.meta.env.VITE_TOVELIN_FAVICON_BASE ?? "").replace(/\/+$/, "");

const COMMON_SUFFIXES = new Set(["co", "com", "org", "net", "gov", "edu", "ac", "io", "uk", "us"]);
const COMMON_PREFIXES = new Set(["www", "app", "my", "portal", "mail", "web", "login", "secure", "go"]);

function hexColour(colour: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim());
  const digits = m?.[1];
  if (!digits) return null;
  const hex = digits.length === 3 ? [...digits].map((c) => c + c).join("") : digits;
  return [parseInt(hex.slice(0, 2), 16), parseInt(hex.slice(2, 4), 16), parseInt(hex.slice(4, 6), 16)];
}

function hslToHex(h: number, s: number, l: number): string {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] =
    h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  return "#" + [r, g, b].map((v) => Math.round((v + m) * 255).toString(16).padStart(2, "0")).join("");
}

/** The header colours of a workspace colour: "top" (lightness 0.27) and "strip" (0.37). */
export function headerColours(colour: string): { top: string; strip: string } {
  const rgb = hexColour(colour);
  if (!rgb) return { top: "#2e2860", strip: "#3c3489" };
  const [r, g, b] = [rgb[0] / 255, rgb[1] / 255, rgb[2] / 255];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  let h = 0;
  let s = 0;
  if (d !== 0) {
    s = d / (1 - Math.abs(2 * l - 1));
    h = max === r ? 60 * (((g - b) / d) % 6) : max === g ? 60 * ((b - r) / d + 2) : 60 * ((r - g) / d + 4);
    if (h < 0) h += 360;
  }
  const clamped = Math.min(0.55, Math.max(0.3, s));
  return { top: hslToHex(h, clamped, 0.27), strip: hslToHex(h, clamped, 0.37) };
}

/** Host and port of an address; tries "https://" in front of text that is not one; else null. */
export function hostOf(address: string): string | null {
  for (const candidate of [address, "https://" + address]) {
    try {
      const host = new URL(candidate).host;
      if (host) return host;
    } catch {
      // try the next form
    }
  }
  return null;
}

/** The host without its port and without a leading "www.". */
export function bareHost(address: string): string {
  const host = hostOf(address) ?? "";
  return host.replace(/:\d+$/, "").replace(/^www\./i, "");
}

/** The favicon address of a host, or null when the service is not configured. */
export function faviconUrl(host: string): string | null {
  if (!FAVICON_BASE || !host) return null;
  return `${FAVICON_BASE}/s2/favicons?domain=${encodeURIComponent(host)}&sz=64`;
}

export function siteIcon(address: string): string | null {
  const host = hostOf(address);
  return host ? faviconUrl(host) : null;
}

/** Pictures to try for a pinned link without its own icon, in order. */
export function stickyIconCandidates(address: string): string[] {
  const host = hostOf(address);
  if (!host) return [];
  const out: string[] = [];
  const first = faviconUrl(host);
  if (first) out.push(first);
  const labels = host.replace(/:\d+$/, "").split(".");
  if (labels.length >= 3) {
    const keep = COMMON_SUFFIXES.has(labels[labels.length - 2] ?? "") ? 3 : 2;
    const root = labels.slice(-keep).join(".");
    const icon = faviconUrl(root);
    if (root !== host && icon) out.push(icon);
  }
  return out;
}

export function initialOf(text: string): string {
  const t = text.trim();
  return ([...t][0] ?? "?").toUpperCase();
}

/** Initials of a workspace name: two characters of one word, or the first letters of two. */
export function workspaceInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  const [first = "", second = ""] = words;
  if (words.length === 1) return [...first].slice(0, 2).join("").toUpperCase();
  return (([...first][0] ?? "") + ([...second][0] ?? "")).toUpperCase();
}

const BARE_DOMAIN = /^[\w.-]+\.[a-z]{2,}$/i;

/** A short name for a site: the page title when it is a real title, else a word of the host. */
export function siteName(address: string, title?: string | null): string {
  const t = (title ?? "").trim();
  if (t && !/^https?:\/\//i.test(t) && !(!/\s/.test(t) && BARE_DOMAIN.test(t))) return t;
  const host = hostOf(address);
  if (!host) return address;
  const parts = host.replace(/:\d+$/, "").split(".").filter(Boolean);
  while (parts.length > 1 && COMMON_SUFFIXES.has((parts[parts.length - 1] ?? "").toLowerCase())) parts.pop();
  while (parts.length > 1 && COMMON_PREFIXES.has((parts[0] ?? "").toLowerCase())) parts.shift();
  const last = parts[parts.length - 1] ?? host;
  return last.charAt(0).toUpperCase() + last.slice(1);
}

/** Whether an address may be opened from a pinned link: only web addresses. */
export function isOpenableLink(address: string): boolean {
  return /^https?:\/\//i.test(address.trim());
}

/** "Today", "Yesterday" or the written local date of a visit. */
export function dayLabel(visitedAt: number, now: Date, locale?: string): string {
  const day = new Date(visitedAt);
  const startOf = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const today = startOf(now);
  const yesterday = startOf(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const start = startOf(day);
  if (start === today) return "Today";
  if (start === yesterday) return "Yesterday";
  return day.toLocaleDateString(locale, { weekday: "short", day: "numeric", month: "short" });
}

export interface Group<T> {
  label: string;
  items: T[];
}

/** Consecutive entries (newest first) grouped by day label. */
export function groupByDay<T extends { visitedAt: number }>(entries: T[], now: Date, locale?: string): Array<Group<T>> {
  const groups: Array<Group<T>> = [];
  // A day's visits follow one another, so the day's bounds and its label (a date in the
  // locale's words, costly to make) are found once a day, not once a visit: the history
  // groups every visit it has read each time a page of them arrives.
  let from = Infinity;
  let to = -Infinity;
  for (const entry of entries) {
    const last = groups[groups.length - 1];
    const at = entry.visitedAt;
    if (last && at >= from && at < to) {
      last.items.push(entry);
      continue;
    }
    const day = new Date(at);
    from = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
    to = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime();
    const label = dayLabel(at, now, locale);
    if (last && last.label === label) last.items.push(entry);
    else groups.push({ label, items: [entry] });
  }
  return groups;
}

/** Entries whose title or address contains the search text (trimmed, any case). */
export function filterByText<T extends { title: string; url: string }>(entries: T[], search: string): T[] {
  const q = search.trim().toLowerCase();
  if (!q) return entries;
  return entries.filter((e) => e.title.toLowerCase().includes(q) || e.url.toLowerCase().includes(q));
}

/** The first visit of each host among web addresses, newest first, at most 12. */
export function recentSites<T extends { url: string }>(history: T[], limit = 12): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const entry of history) {
    if (!/^https?:/i.test(entry.url)) continue;
    const host = hostOf(entry.url) ?? "";
    if (seen.has(host)) continue;
    seen.add(host);
    out.push(entry);
    if (out.length >= limit) break;
  }
  return out;
}

export interface TreeNode {
  id: string;
  kind: "folder" | "bookmark";
  parentId: string;
  title: string;
  url: string | null;
  position: number;
}

/** A parent's children by position; the stable sort keeps folders before bookmarks at ties. */
export function childrenOf(nodes: TreeNode[], parentId: string): TreeNode[] {
  return nodes.filter((n) => n.parentId === parentId).sort((a, b) => a.position - b.position);
}

/** Whether `target` is the folder `id` itself or lies below it. */
export function isWithin(nodes: TreeNode[], id: string, target: string): boolean {
  const seen = new Set<string>();
  let current: string | undefined = target;
  while (current && !seen.has(current)) {
    if (current === id) return true;
    seen.add(current);
    current = nodes.find((n) => n.id === current && n.kind === "folder")?.parentId;
  }
  return false;
}

export type DropTarget = { into: string } | { parentId: string; index: number };

/** Where a row hover puts the dragged node: r is the pointer's height within the row (0..1). */
export function targetOverRow(node: TreeNode, indexAmongSiblings: number, r: number): DropTarget {
  if (node.kind === "folder") {
    if (r < 0.3) return { parentId: node.parentId, index: indexAmongSiblings };
    if (r > 0.7) return { parentId: node.parentId, index: indexAmongSiblings + 1 };
    return { into: node.id };
  }
  return { parentId: node.parentId, index: r < 0.5 ? indexAmongSiblings : indexAmongSiblings + 1 };
}

/** A node as the paged tree lists it: its index among its siblings and, for a folder, how many children it has. */
export interface TreeLine extends TreeNode {
  index: number;
  childCount: number;
}

/**
 * The move_node arguments of a drop on a tree read in pages, or null when it must not happen.
 * `lines` are those read (each shown line's folders above it among them); `childCount` tells how
 * many children a folder or root holds, read or not.
 */
export function decideLineDrop(
  lines: readonly TreeLine[],
  dragged: TreeLine,
  target: DropTarget | null,
  childCount: (parentId: string) => number,
): { parentId: string; index: number } | null {
  if (!target) return null;
  const parentId = "into" in target ? target.into : target.parentId;
  let index = "into" in target ? childCount(parentId) : target.index;
  if (dragged.kind === "folder" && isWithin([...lines], dragged.id, parentId)) return null;
  if (!("into" in target) && dragged.parentId === parentId && dragged.index < index) index -= 1;
  return { parentId, index };
}

/** The insertion index for a pointer at `y` over tiles whose vertical middles are given. */
export function insertionIndex(middles: number[], y: number): number {
  const i = middles.findIndex((m) => m > y);
  return i === -1 ? middles.length : i;
}

/** The ids after dropping the dragged id at insertion index k. */
export function reorderIds(ids: string[], dragged: string, k: number): string[] {
  const j = ids.indexOf(dragged);
  if (j < 0) return ids;
  const rest = ids.filter((id) => id !== dragged);
  const at = Math.max(0, Math.min(rest.length, j < k ? k - 1 : k));
  rest.splice(at, 0, dragged);
  return rest;
}

/** The badge text of an alert count. */
export function badgeText(count: number): string {
  return count > 9 ? "9+" : String(count);
}

/** The URL field of the sticky editor as stored: "https://" in front unless it has a web scheme. */
export function normaliseStickyUrl(text: string): string {
  const t = text.trim();
  return /^https?:\/\//i.test(t) ? t : "https://" + t;
}

/** "Imported 3 bookmarks in 2 folders." */
export function importSummaryText(bookmarks: number, folders: number): string {
  const b = `Imported ${bookmarks} bookmark${bookmarks === 1 ? "" : "s"}`;
  const f = folders > 0 ? ` in ${folders} folder${folders === 1 ? "" : "s"}` : "";
  return `${b}${f}.`;
}
