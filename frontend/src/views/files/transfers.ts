// The rows of transfers in flight on the files screen and how a failure reads to the user.

export interface Transfer {
  id: string;
  name: string;
  kind: "upload" | "download";
  /** Null until the first progress event arrives. */
  pct: number | null;
  status: "active" | "done" | "error";
}

// A finished row stays this long with its mark, whatever the outcome.
export const FINISHED_ROW_MS = 2500;

/** The rows with one row's status set; an unknown id changes nothing. */
export function withStatus(rows: Transfer[], id: string, status: Transfer["status"]): Transfer[] {
  return rows.map((row) => (row.id === id ? { ...row, status } : row));
}

/** The rows with one row's percentage replaced; an unknown id changes nothing. */
export function withProgress(rows: Transfer[], id: string, pct: number): Transfer[] {
  return rows.map((row) => (row.id === id ? { ...row, pct: Math.min(100, Math.max(0, Math.floor(pct))) } : row));
}

/** Any text that mentions a cancel is the user's own stop, not an error. */
export function isCancel(text: string): boolean {
  return /cancel/i.test(text);
}

/** What a refusal of the file store reads as; other texts pass as they came. */
export function failureText(text: string): string {
  if (/no_files_access|forbidden|\b403\b/.test(text)) return "You don't have access to this workspace's files.";
  if (/no_write_access/.test(text)) return "You can look at these files but not change them.";
  if (/copy_disabled/i.test(text))
    return "The Workspace owner has switched off copying and downloading files for you, so this file can't be opened or saved.";
  if (/too_big_to_view/i.test(text)) return "This file is too large to show here. Open it outside Tovelin instead.";
  if (text === "not signed in") return "Sign in to use Files.";
  return text;
}

export { sizeText } from "./filesModel";

export function newProgressId(): string {
  return crypto.randomUUID();
}
