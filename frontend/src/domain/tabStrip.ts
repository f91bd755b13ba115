// The rules of a window's tab strip: labels, icons, order after a drag, and which tab the
// keyboard moves to. Pure functions over the tab records the back end announces.

export interface TabRecord {
  id: string;
  workspaceId: string;
  url: string;
  title: string | null;
  position: number;
  isActive: boolean;
  isPinned: boolean;
  isFocused: boolean;
  isMuted: boolean;
  isIncognito: boolean;
  isAudible: boolean;
  isAsleep: boolean;
}

export const INTERNAL_PREFIX = "tovelin://";
export const NEW_TAB_URL = "tovelin://newtab";

export function isInternal(url: string): boolean {
  return url.toLowerCase().startsWith(INTERNAL_PREFIX);
}

export function isWebAddress(url: string): boolean {
  return /^https?:\/\//i.test(url);
}

/** The internal page's name ("calendar" for "tovelin://calendar/?x"), or null for any other address. */
export function internalPageName(url: string): string | null {
  if (!isInternal(url)) return null;
  const rest = url.slice(INTERNAL_PREFIX.length).split(/[?#]/)[0] ?? "";
  return rest.replace(/\/+$/, "").toLowerCase();
}

export function isNewTabPage(url: string): boolean {
  return internalPageName(url) === "newtab";
}

/** The host of an address, or "" when it has none. */
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}

/** What a tab is called: its title, else its host, else the whole address. */
export function tabLabel(tab: Pick<TabRecord, "title" | "url">): string {
  const title = tab.title?.trim();
  if (title) return title;
  return hostOf(tab.url) || tab.url;
}

/** The tooltip of a tab in the workspace toolbar. */
export function tabTooltip(tab: TabRecord): string {
  const base = tab.isPinned ? tabLabel(tab) : tab.url;
  return tab.isIncognito ? `${base} \u00b7 Private` : base;
}

/** The strip's order: pinned tabs first, each group keeping the order it came in. */
export function stripOrder<T extends Pick<TabRecord, "isPinned">>(tabs: readonly T[]): T[] {
  return [...tabs.filter((t) => t.isPinned), ...tabs.filter((t) => !t.isPinned)];
}

/**
 * Where a dragged tab lands when dropped over the item at `itemIndex`: before it, or after it
 * when the pointer is right of the item's middle.
 */
export function dropIndexFor(itemIndex: number, pointerX: number, itemLeft: number, itemWidth: number): number {
  return pointerX > itemLeft + itemWidth / 2 ? itemIndex + 1 : itemIndex;
}

/**
 * The ids to send after a drop: the dragged id moves to the drop index (one less when it came
 * from before it), then pinned tabs go first and the others after them, each keeping its order.
 * Null when nothing would change or the dragged tab is unknown.
 */
export function orderAfterDrop(tabs: readonly TabRecord[], draggedId: string, dropIndex: number): string[] | null {
  const ids = tabs.map((t) => t.id);
  const from = ids.indexOf(draggedId);
  if (from < 0) return null;
  ids.splice(from, 1);
  const at = Math.max(0, Math.min(ids.length, from < dropIndex ? dropIndex - 1 : dropIndex));
  ids.splice(at, 0, draggedId);
  const pinned = new Set(tabs.filter((t) => t.isPinned).map((t) => t.id));
  const ordered = [...ids.filter((id) => pinned.has(id)), ...ids.filter((id) => !pinned.has(id))];
  return ordered.every((id, i) => id === tabs[i]?.id) ? null : ordered;
}

/**
 * The tab "next-tab" (+1) or "prev-tab" (-1) goes to. With two or more focus-marked tabs the
 * move stays among them; otherwise it steps through the whole list, wrapping round. Null when
 * there is nowhere to go.
 */
export function neighbourTab(tabs: readonly TabRecord[], direction: 1 | -1): TabRecord | null {
  const activeIndex = tabs.findIndex((t) => t.isActive);
  const marked = tabs.map((t, i) => ({ t, i })).filter(({ t }) => t.isFocused);
  if (marked.length >= 2) {
    const here = marked.findIndex(({ i }) => i === activeIndex);
    if (here >= 0) return marked[(here + direction + marked.length) % marked.length]!.t;
    if (direction === 1) return (marked.find(({ i }) => i > activeIndex) ?? marked[0]!).t;
    const before = marked.filter(({ i }) => i < activeIndex);
    return (before[before.length - 1] ?? marked[marked.length - 1]!).t;
  }
  if (tabs.length > 1 && activeIndex >= 0) return tabs[(activeIndex + direction + tabs.length) % tabs.length]!;
  return null;
}

/** The tab of "switch-1" .. "switch-8" (1-based place) or "switch-last"; null when there is none. */
export function tabAtPlace(tabs: readonly TabRecord[], place: number | "last"): TabRecord | null {
  if (place === "last") return tabs[tabs.length - 1] ?? null;
  return tabs[place - 1] ?? null;
}

/** The workspace toolbar switches unless the target is already the one and only active tab. */
export function shouldSwitch(tabs: readonly TabRecord[], target: TabRecord): boolean {
  return !target.isActive || tabs.filter((t) => t.isActive).length > 1;
}

export function activeTab(tabs: readonly TabRecord[]): TabRecord | null {
  return tabs.find((t) => t.isActive) ?? null;
}

export type StatusIcon =
  | { kind: "capture" }
  | { kind: "loading" }
  | { kind: "muted" }
  | { kind: "audible" }
  | { kind: "focused" }
  | { kind: "private" }
  | { kind: "internal"; page: string }
  | { kind: "favicon"; src: string }
  | { kind: "dot" };

// The public favicon service the chrome asks for a site's icon (by host, 32 pixels).
export const FAVICON_SERVICE = "https://www.google.com/s2/favicons?sz=32&domain=";

/** The first status icon that applies to a tab of the workspace toolbar. */
export function statusIcon(tab: TabRecord, capturing: boolean, loading: boolean): StatusIcon {
  if (capturing) return { kind: "capture" };
  if (loading) return { kind: "loading" };
  if (tab.isMuted) return { kind: "muted" };
  if (tab.isAudible) return { kind: "audible" };
  if (tab.isFocused) return { kind: "focused" };
  if (tab.isIncognito) return { kind: "private" };
  const page = internalPageName(tab.url);
  if (page !== null) return { kind: "internal", page };
  const host = hostOf(tab.url);
  if (isWebAddress(tab.url) && host.includes(".")) return { kind: "favicon", src: FAVICON_SERVICE + encodeURIComponent(host) };
  return { kind: "dot" };
}

/** The badge of a web-mail tab with new mail, and its tooltip; null without new mail. */
export function unreadBadge(count: number | undefined): { text: string; tooltip: string } | null {
  if (!count || count <= 0) return null;
  return { text: count > 99 ? "99+" : String(count), tooltip: count === 1 ? "1 new email" : `${count} new emails` };
}

/** "Close Other Tabs": every other unpinned tab. */
export function otherUnpinned(tabs: readonly TabRecord[], tabId: string): string[] {
  return tabs.filter((t) => t.id !== tabId && !t.isPinned).map((t) => t.id);
}

/** "Close Tabs to the Right": every unpinned tab after this one. */
export function unpinnedToTheRight(tabs: readonly TabRecord[], tabId: string): string[] {
  const at = tabs.findIndex((t) => t.id === tabId);
  if (at < 0) return [];
  return tabs.slice(at + 1).filter((t) => !t.isPinned).map((t) => t.id);
}

export type TabMenuAction =
  | "tear-out"
  | "move-to-window"
  | "send-to-workspace"
  | "new-tab"
  | "new-private-tab"
  | "toggle-focus"
  | "inspect"
  | "sticky"
  | "note"
  | "share"
  | "bookmark"
  | "duplicate"
  | "clear-site-data"
  | "toggle-pin"
  | "toggle-mute"
  | "close"
  | "close-others"
  | "close-right";

export type TabMenuEntry = { action: TabMenuAction; label: string } | { separator: true };

/**
 * The tab menu, in its fixed order. An internal page is never moved to another window; "Move Tab
 * to another Window" needs a window to move to.
 */
export function tabMenuEntries(tab: TabRecord, hasOtherWindows = false): TabMenuEntry[] {
  const entries: TabMenuEntry[] = [];
  if (!isInternal(tab.url)) {
    entries.push({ action: "tear-out", label: "Move Tab to New Window" });
    if (hasOtherWindows) entries.push({ action: "move-to-window", label: "Move Tab to another Window" });
  }
  entries.push(
    { action: "new-tab", label: "New Tab" },
    { action: "new-private-tab", label: "New Private Tab" },
    { action: "sticky", label: "Save to Stickies" },
    { action: "toggle-focus", label: tab.isFocused ? "Unfocus Tab" : "Focus Tab" },
    { action: "inspect", label: "Inspect page" },
    { action: "bookmark", label: "Bookmark this Tab" },
    { action: "send-to-workspace", label: "Send Tab to another Workspace" },
    { action: "duplicate", label: "Duplicate Tab" },
  );
  if (isWebAddress(tab.url)) entries.push({ action: "clear-site-data", label: "Clear This Site's Data" });
  entries.push(
    { separator: true },
    { action: "note", label: "Add Note to Timesheet" },
    { action: "share", label: "Share Tab With" },
    { action: "toggle-pin", label: tab.isPinned ? "Unpin Tab" : "Pin Tab" },
    { action: "toggle-mute", label: tab.isMuted ? "Unmute Tab" : "Mute Tab" },
    { separator: true },
    { action: "close", label: "Close Tab" },
    { action: "close-others", label: "Close Other Tabs" },
    { action: "close-right", label: "Close Tabs to the Right" },
  );
  return entries;
}

export function clearSiteDataText(url: string): string {
  return `Fixes a site misbehaving in this Workspace (repeat cookie prompts, dead buttons). Signs you out of ${hostOf(url) || url} here and clears its stored data - other sites are untouched.`;
}

export interface WorkspaceChoice {
  id: string;
  name: string;
  parentId?: string | null;
  archivedAt?: string | number | null;
}

/**
 * Where a tab may be sent: the other workspaces that are not archived, those nested under this
 * one first, then its parent, then the rest, each group by name.
 */
export function sendTargets(workspaces: readonly WorkspaceChoice[], currentId: string): WorkspaceChoice[] {
  const current = workspaces.find((w) => w.id === currentId);
  const group = (w: WorkspaceChoice) => (w.parentId === currentId ? 0 : current?.parentId && w.id === current.parentId ? 1 : 2);
  return workspaces
    .filter((w) => w.id !== currentId && !w.archivedAt)
    .sort((a, b) => group(a) - group(b) || a.name.localeCompare(b.name));
}

/** A chat contact a tab may be shared with. */
export interface ShareChoice {
  accountId: string;
  name?: string | null;
  email?: string | null;
  former?: boolean;
  sharedWorkspaceIds?: readonly string[];
}

/** How a contact is named in the share list: the name, else the e-mail address. */
export const shareLabel = (c: ShareChoice) => (c.name && c.name.trim() !== "" ? c.name : (c.email ?? ""));

/**
 * The contacts a tab of `workspaceId` may be shared with: those who share the workspace first,
 * then the others, each group by name or e-mail. Former teammates cannot be written to.
 */
export function shareTargets(contacts: readonly ShareChoice[], workspaceId: string): ShareChoice[] {
  const group = (c: ShareChoice) => (c.sharedWorkspaceIds?.includes(workspaceId) ? 0 : 1);
  return contacts.filter((c) => !c.former).sort((a, b) => group(a) - group(b) || shareLabel(a).localeCompare(shareLabel(b)));
}

/** The message that shares a tab: its title (when it has one) on one line, its address on the next. */
export function shareMessage(tab: Pick<TabRecord, "title" | "url">): string {
  const title = tab.title?.trim() ?? "";
  return title === "" ? tab.url : `${title}\n${tab.url}`;
}

export interface WindowChoice {
  id: string | null; // null: the workspace's main window
  title: string;
}

/** The windows a tab of `windowId` may move to: the main window first, then the torn windows. */
export function moveTargets(tornWindows: readonly { id: string; title: string }[], windowId: string | null): WindowChoice[] {
  const others: WindowChoice[] = tornWindows.filter((w) => w.id !== windowId).map((w) => ({ id: w.id, title: w.title }));
  return windowId === null ? others : [{ id: null, title: "Main window" }, ...others];
}
