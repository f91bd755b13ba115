// What the files screen's panels and keys decide, as plain functions: the key a person pressed,
// the mark of a transfer row, the selection card's summary, the sidebar's badge and what a drop
// from the desktop hands over.
import type { CloudFileRecord, CloudFolderRecord } from "../../ipc/cloud_files";
import { sizeText } from "./filesModel";
import type { Transfer } from "./transfers";

export type Item = { kind: "folder"; record: CloudFolderRecord } | { kind: "file"; record: CloudFileRecord };

export const itemId = (item: Item) => `${item.kind}:${item.record.id}`;

// One item for each record: a listing arranged again (another sort, the rest of a big folder, a
// refresh that kept most records) hands the list the items it had for the records kept, and the
// list draws only the rows of new ones again.
const folderItems = new WeakMap<CloudFolderRecord, Item>();
const fileItems = new WeakMap<CloudFileRecord, Item>();

export function folderItem(record: CloudFolderRecord): Item {
  let item = folderItems.get(record);
  if (!item) folderItems.set(record, (item = { kind: "folder", record }));
  return item;
}

export function fileItem(record: CloudFileRecord): Item {
  let item = fileItems.get(record);
  if (!item) fileItems.set(record, (item = { kind: "file", record }));
  return item;
}

export type KeyAction = "view" | "select-all" | "delete" | null;

export interface KeyState {
  /** A text field has the focus: its keys are its own. */
  typing: boolean;
  viewerOpen: boolean;
  trash: boolean;
  selectedFolders: number;
  selectedFiles: number;
  inWorkspace: boolean;
}

/** What a key does on the screen, or null when it does nothing there. */
export function keyAction(key: { key: string; ctrlKey: boolean; metaKey: boolean }, s: KeyState): KeyAction {
  if (s.typing || s.viewerOpen || s.trash) return null;
  if (key.key === "Enter") return s.selectedFiles === 1 && s.selectedFolders === 0 ? "view" : null;
  if ((key.ctrlKey || key.metaKey) && key.key.toLowerCase() === "a") return "select-all";
  if (key.key === "Delete") return s.selectedFiles + s.selectedFolders > 0 && s.inWorkspace ? "delete" : null;
  return null;
}

/** The mark at the end of a transfer row: done, failed, the percentage once known, else "…". */
export function transferMark(row: Pick<Transfer, "status" | "pct">): string {
  if (row.status === "done") return "✓";
  if (row.status === "error") return "✕";
  return row.pct === null ? "…" : `${row.pct}%`;
}

/** The selection card's line for several items: their count and the size of the files among them. */
export function selectionSummary(items: Item[]): string {
  const bytes = items.reduce((sum, i) => sum + (i.kind === "file" ? i.record.size : 0), 0);
  return `${items.length} items · ${sizeText(bytes)} total`;
}

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "ico"];

/** Names whose file gets a picture in the selection card. */
export function isImageName(name: string): boolean {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && IMAGE_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

/** The local paths of a dropped uri-list's file addresses; other lines and comments are skipped. */
export function droppedPaths(uriList: string): string[] {
  return uriList
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.startsWith("file://"))
    .flatMap((line) => {
      try {
        const url = new URL(line);
        return url.hostname === "" || url.hostname === "localhost" ? [decodeURIComponent(url.pathname)] : [];
      } catch {
        return [];
      }
    });
}

// A dropped file's bytes travel to the back end in one message as base64 text, which the message
// limit (16 MiB) bounds: 12,000,000 bytes become 16,000,000 characters, leaving room for the rest.
export const DROP_BYTES_LIMIT = 12_000_000;

export function tooLargeToDrop(name: string): string {
  return `${name}: too large to upload by dropping (at most ${sizeText(DROP_BYTES_LIMIT)}); use Upload › Files… instead.`;
}

/** Bytes as base64 text, built in slices so a large file does not overflow the call stack. */
export function base64Of(bytes: Uint8Array): string {
  let binary = "";
  const slice = 0x8000;
  for (let at = 0; at < bytes.length; at += slice) binary += String.fromCharCode(...bytes.subarray(at, at + slice));
  return btoa(binary);
}
