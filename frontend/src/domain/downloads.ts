// How the downloads list shows its entries.

export interface DownloadEntry {
  id: string;
  url: string;
  filename: string;
  path: string;
  totalBytes: number;
  receivedBytes: number;
  state: string;
  startedAt: number;
}

const UNITS = ["KB", "MB", "GB", "TB"];

/** A byte count as people read it: "512 bytes", "1.5 MB". */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} bytes`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${UNITS[unit]}`;
}

/** The status line of an entry; `missing` when opening or revealing its file failed. */
export function downloadStatus(entry: DownloadEntry, missing: boolean): string {
  if (missing) return "Moved or deleted";
  switch (entry.state) {
    case "in_progress":
      return "Downloading\u2026";
    case "completed":
      return formatBytes(entry.totalBytes || entry.receivedBytes);
    case "interrupted":
      return "Failed";
    default:
      return entry.state;
  }
}

export function downloadHost(url: string): string {
  try {
    return new URL(url).hostname || url.slice(0, 40);
  } catch {
    return url.slice(0, 40);
  }
}

// The downloads window reads the list again this often while it is open.
export const DOWNLOADS_REFRESH_MS = 700;

/**
 * What the toolbar says about a change of the list: the newest entry that started, ended or
 * failed since `before` (entry id to state, read at the previous look), or null when nothing a
 * person did changed (the first read, or entries removed).
 */
export function downloadChangeNote(before: ReadonlyMap<string, string> | null, list: readonly DownloadEntry[]): string | null {
  if (before === null) return null;
  const changed = list
    .filter((entry) => before.get(entry.id) !== entry.state)
    .sort((a, b) => b.startedAt - a.startedAt)[0];
  if (!changed) return null;
  const name = changed.filename || downloadHost(changed.url);
  switch (changed.state) {
    case "in_progress":
      return `Downloading ${name}`;
    case "completed":
      return `Downloaded ${name}`;
    case "interrupted":
      return `Download failed: ${name}`;
    default:
      return null;
  }
}
