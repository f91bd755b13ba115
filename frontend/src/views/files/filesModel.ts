import { dateTimeText } from "../../domain/intlFormats";
// What the files screen shows and offers, as plain functions of its state: type labels and
// badges, sizes, the context menu's entries, the texts of its dialogs and the folder download.

export type Section = "files" | "recent" | "shared" | "starred" | "trash" | "archived";

export const SECTION_TITLES: Record<Section, string> = {
  files: "All files",
  recent: "Recent",
  shared: "Shared",
  starred: "Starred",
  trash: "Trash",
  archived: "Archived",
};

interface TypeRow {
  label: string;
  badge: string;
  colour: string;
}

const TYPES: Record<string, TypeRow> = {};
function add(extensions: string[], label: string, colour: string, badge?: string) {
  for (const extension of extensions) TYPES[extension] = { label, badge: badge ?? extension.toUpperCase(), colour };
}
add(["pdf"], "PDF document", "#c94342");
add(["doc", "docx"], "Word document", "#3b6fd4", "DOC");
add(["rtf"], "Rich text", "#3b6fd4");
add(["odt"], "Document", "#3b6fd4");
add(["xls", "xlsx"], "Excel spreadsheet", "#1a8248", "XLS");
add(["csv"], "CSV file", "#1a8248");
add(["ods"], "Spreadsheet", "#1a8248");
add(["ppt", "pptx"], "Presentation", "#aa5d23", "PPT");
add(["jpg", "jpeg"], "JPEG image", "#8055e2", "JPG");
add(["png"], "PNG image", "#0b7d8b");
add(["gif"], "GIF image", "#8055e2");
add(["webp"], "WebP image", "#8055e2");
add(["svg"], "SVG image", "#8055e2");
add(["heic"], "Image", "#0b7d8b");
add(["mp4"], "MP4 video", "#c53f73");
add(["mov", "avi", "mkv", "webm"], "Video", "#c53f73");
add(["mp3", "wav"], "Audio", "#0b7d8b");
add(["zip", "rar", "7z"], "Archive", "#8a6d34");
add(["txt"], "Text file", "#61617a");
add(["md"], "Markdown", "#61617a");
add(["json"], "JSON file", "#61617a");
add(["fig"], "Figma file", "#8f4ee0");
add(["exe"], "Application", "#61617a");
add(["msi"], "Installer", "#61617a");

/** The text after the last "." in lower case; a name without one is its own extension. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

/** The "File Type" label, the badge's abbreviation and its colour. */
export function fileType(name: string): TypeRow {
  const extension = extensionOf(name);
  if (extension === "") return { label: "File", badge: "?", colour: "#707086" };
  return TYPES[extension] ?? { label: `${extension.toUpperCase()} file`, badge: extension.slice(0, 4).toUpperCase(), colour: "#707086" };
}

/** Bytes as people read them: one decimal below 10 of a unit, none from 10 up. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // A value that rounds to ten reads as ten, not "10.0".
  const oneDecimal = value.toFixed(1);
  return `${Number(oneDecimal) < 10 ? oneDecimal : Math.round(value).toString()} ${units[unit]}`;
}

/** A record's date, or "—" when it is missing or unreadable. */
export function dateText(text: string | null | undefined, locale?: string): string {
  if (!text) return "—";
  const when = new Date(text);
  if (Number.isNaN(when.getTime())) return "—";
  return dateTimeText(when, locale, { day: "2-digit", month: "short", year: "numeric" });
}

export interface LockFields {
  lockExpiresAt?: string | null;
  lockOwner?: string | null;
}

/** Locked while the lock's end lies in the future. */
export function isLocked(file: LockFields, now: number): boolean {
  if (!file.lockExpiresAt) return false;
  const until = new Date(file.lockExpiresAt).getTime();
  return !Number.isNaN(until) && until > now;
}

export function lockedByMe(file: LockFields, holder: string | null, now: number): boolean {
  return isLocked(file, now) && holder !== null && file.lockOwner === holder;
}

export type MenuEntry =
  | "Open"
  | "View"
  | "Open outside Tovelin"
  | "Download"
  | "Star"
  | "Unstar"
  | "Replace…"
  | "Lock (check out)"
  | "Unlock"
  | "Rename"
  | "Copy to another workspace…"
  | "Delete";

export interface MenuContext {
  kind: "folder" | "file";
  section: Section;
  /** False at the level above every workspace, where nothing can be changed. */
  inWorkspace: boolean;
  starred: boolean;
  locked: boolean;
  lockedByMe: boolean;
}

/** The context menu of a folder or a file, in its order. */
export function menuEntries(c: MenuContext): MenuEntry[] {
  const out: MenuEntry[] = [];
  const file = c.kind === "file";
  if (!file) out.push("Open");
  if (file && c.section !== "trash") out.push("View");
  if (file) out.push("Open outside Tovelin");
  out.push("Download");
  if (file) out.push(c.starred ? "Unstar" : "Star");
  if (file && c.inWorkspace) out.push("Replace…");
  if (file && !c.locked && c.inWorkspace) out.push("Lock (check out)");
  if (file && c.lockedByMe) out.push("Unlock");
  if (c.inWorkspace) out.push("Rename");
  if (file && c.inWorkspace) out.push("Copy to another workspace…");
  if (c.inWorkspace) out.push("Delete");
  return out;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The question before a deletion, and the button that confirms it. */
export function deleteQuestion(items: Array<{ kind: "folder" | "file"; name: string }>): { message: string; action: string } {
  const [only] = items;
  if (items.length === 1 && only) {
    return only.kind === "folder"
      ? { message: `Delete folder "${only.name}" and everything in it?`, action: "Delete folder" }
      : { message: `Delete "${only.name}"?`, action: "Delete" };
  }
  return { message: `Delete ${plural(items.length, "item")}?`, action: "Delete" };
}

export function purgeQuestion(name: string): { message: string; action: string } {
  return { message: `Permanently delete "${name}"? This can't be undone.`, action: "Delete forever" };
}

export function copyTitle(count: number): string {
  return `Copy ${plural(count, "file")} to another workspace`;
}

export function moveLabel(count: number): string {
  return `Move ${plural(count, "item")}`;
}

/** What the copy dialog's footer says about where the files would go. */
export function copyFooter(workspaceName: string | null, folderName: string | null): string {
  if (workspaceName === null) return "Pick a destination workspace";
  if (folderName === null) return "Open a folder to copy into";
  return `Into ${workspaceName} / "${folderName}"`;
}

/** What a folder download reports when some of its files could not be fetched; null when all came. */
export function folderDownloadReport(files: number, failed: string[]): string | null {
  if (failed.length === 0) return null;
  const named = failed.slice(0, 3).join(", ");
  const more = failed.length > 3 ? ` and ${failed.length - 3} more` : "";
  return `Downloaded ${files - failed.length} of ${files} files. Couldn't fetch: ${named}${more}.`;
}

/** A refusal of access by the server's codes, the status or the back end's sentence, in any case. */
export function isNoAccess(text: string): boolean {
  return /no_files_access|no_write_access|no_grant|forbidden|403|don't have access to this workspace's files/i.test(text);
}

/** The text shown when the listing is empty, by section and state. */
export function emptyText(section: Section, searching: boolean, allWorkspaces = false): string {
  if (section === "recent") return "No recent files.";
  if (section === "shared") return "No workspace is shared with you, or none lets you see its files.";
  if (section === "starred") return "No starred files yet — ⭐ a file to find it here.";
  if (section === "trash") return "Trash is empty.";
  if (section === "archived") return "No files belong to an archived Workspace.";
  if (allWorkspaces) return "No Workspace files yet.";
  if (searching) return "No files match your search.";
  return "This folder is empty — drop files here, or use Upload.";
}

export type SortKey = "name" | "modified" | "size" | "type";
export interface Sort {
  key: SortKey;
  ascending: boolean;
}

export const SORT_TITLES: Record<SortKey, string> = { name: "Name", modified: "Modified", size: "Size", type: "File Type" };

/** A header click: the current key flips its direction, another key sorts by it ascending. */
export function nextSort(sort: Sort, key: SortKey): Sort {
  return sort.key === key ? { key, ascending: !sort.ascending } : { key, ascending: true };
}

/** A header's title with the arrow of the current sort. */
export function sortTitle(sort: Sort, key: SortKey): string {
  return sort.key === key ? `${SORT_TITLES[key]}${sort.ascending ? " ↑" : " ↓"}` : SORT_TITLES[key];
}

interface Named {
  name: string;
  updatedAt?: string | null;
}

function stableSort<T>(items: T[], value: (item: T) => string | number, ascending: boolean): T[] {
  return items
    .map((item, index) => ({ item, index, v: value(item) }))
    .sort((a, b) => {
      if (a.v === b.v) return a.index - b.index;
      const order = a.v < b.v ? -1 : 1;
      return ascending ? order : -order;
    })
    .map((e) => e.item);
}

/**
 * What is listed: names holding the trimmed search text (any case), folders sorted by date for
 * "modified" and by name otherwise, files by the sort's key; equal values keep their order.
 */
export function arrange<F extends Named, G extends Named & { size: number }>(folders: F[], files: G[], search: string, sort: Sort): { folders: F[]; files: G[] } {
  const needle = search.trim().toLowerCase();
  const keep = (item: Named) => needle === "" || item.name.toLowerCase().includes(needle);
  const date = (item: Named) => item.updatedAt ?? "";
  const shownFolders = stableSort(folders.filter(keep), (f) => (sort.key === "modified" ? date(f) : f.name.toLowerCase()), sort.ascending);
  const fileValue = (f: G): string | number =>
    sort.key === "size" ? f.size : sort.key === "modified" ? date(f) : sort.key === "type" ? fileType(f.name).label : f.name.toLowerCase();
  return { folders: shownFolders, files: stableSort(files.filter(keep), fileValue, sort.ascending) };
}

interface WorkspaceFields {
  id: string;
  parentId?: string | null;
  archivedAt?: string | number | null;
}

/**
 * The folders above every workspace, in their order: those of archived workspaces in "archived";
 * in "files" those of workspaces neither archived nor under another. One folder per workspace
 * stays, the one whose id comes first in text order.
 */
export function topLevelFolders<F extends { id: string; workspaceId?: string | null }>(folders: F[], section: "files" | "archived", workspaces: WorkspaceFields[]): F[] {
  const byId = new Map(workspaces.map((w) => [w.id, w]));
  const archived = (f: F) => {
    const w = f.workspaceId ? byId.get(f.workspaceId) : undefined;
    return w !== undefined && w.archivedAt !== null && w.archivedAt !== undefined;
  };
  const sub = (f: F) => {
    const w = f.workspaceId ? byId.get(f.workspaceId) : undefined;
    return w !== undefined && !!w.parentId;
  };
  const kept = folders.filter((f) => (section === "archived" ? archived(f) : !archived(f) && !sub(f)));
  const first = new Map<string, string>();
  for (const f of kept) {
    const key = f.workspaceId ?? `folder:${f.id}`;
    const seen = first.get(key);
    if (seen === undefined || f.id < seen) first.set(key, f.id);
  }
  return kept.filter((f) => first.get(f.workspaceId ?? `folder:${f.id}`) === f.id);
}
