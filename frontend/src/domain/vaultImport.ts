// Reading a password manager's CSV export on this device: records, the column guess from the header,
// the rows that can be imported, folders filed into workspaces, and the dialog's result lines.
import { counted } from "./vault";
import type { WorkspaceChoice } from "./vaultList";

/**
 * Records of comma-separated text: double quotes enclose a field ("" inside stands for one), a comma
 * ends a field, LF, CR or CR LF ends a record. Records whose fields are all blank are dropped. A
 * leading byte-order mark is not part of the first header name.
 */
export function parseCsvRecords(text: string): string[][] {
  const src = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const records: string[][] = [];
  let record: string[] = [];
  let field = "";
  let quoted = false;
  const endRecord = () => {
    record.push(field);
    if (record.some((f) => f.trim() !== "")) records.push(record);
    record = [];
    field = "";
  };
  for (let i = 0; i < src.length; i++) {
    const ch = src[i];
    if (quoted) {
      if (ch === '"') {
        if (src[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ",") {
      record.push(field);
      field = "";
    } else if (ch === "\r" || ch === "\n") {
      if (ch === "\r" && src[i + 1] === "\n") i++;
      endRecord();
    } else field += ch;
  }
  if (field !== "" || record.length > 0) endRecord();
  return records;
}

export type ColumnName = "name" | "website" | "username" | "password" | "notes" | "folder";
export type Columns = Record<ColumnName, number | null>;

export const COLUMN_ALIASES: Record<ColumnName, readonly string[]> = {
  name: ["name", "title", "login_name"],
  website: ["url", "login_uri", "website", "web site", "origin", "uri", "web address"],
  username: ["username", "login_username", "user name", "email", "login", "user"],
  password: ["password", "login_password", "pass"],
  notes: ["notes", "note", "extra", "comments"],
  folder: ["grouping", "folder", "vault", "group", "category", "collection"],
};

/** Each column's guess from the header: the first alias (in the list's order) that names a column. */
export function detectColumns(header: string[]): Columns {
  const names = header.map((h) => h.trim().toLowerCase());
  const find = (column: ColumnName) => {
    for (const alias of COLUMN_ALIASES[column]) {
      const at = names.indexOf(alias);
      if (at >= 0) return at;
    }
    return null;
  };
  return {
    name: find("name"),
    website: find("website"),
    username: find("username"),
    password: find("password"),
    notes: find("notes"),
    folder: find("folder"),
  };
}

/** A header name as the column chooser lists it. */
export const columnLabel = (header: string[], index: number) => (header[index]?.trim() ? header[index].trim() : `Column ${index + 1}`);

/** The origin (scheme, host and port) of a typed website, or null when it is none. */
export function originOf(website: string): string | null {
  const text = website.trim();
  if (text === "") return null;
  const full = /^https?:\/\//i.test(text) ? text : `https://${text}`;
  try {
    const origin = new URL(full).origin;
    return origin === "null" ? null : origin;
  } catch {
    return null;
  }
}

const originHost = (origin: string) => {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
};

/** Where a folder's rows go: "" follows "Save them to"; "scope:personal", "scope:personal_xteam" or "ws:<id>". */
export type FolderTarget = string;

export interface FolderCount {
  name: string;
  count: number;
}

const cell = (record: string[], index: number | null) => (index === null ? "" : (record[index] ?? "").trim());

/** The distinct non-empty folder names of the data rows with their counts, most frequent first. */
export function folderCounts(records: string[][], folder: number | null): FolderCount[] {
  if (folder === null) return [];
  const counts = new Map<string, number>();
  for (const record of records.slice(1)) {
    const name = cell(record, folder);
    if (name !== "") counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  // Array.prototype.sort is stable: equally frequent folders keep the file's order.
  return [...counts.entries()].map(([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count);
}

/** The workspace proposed for a folder: same name ignoring case, else one containing or contained in it. */
export function proposeFolderTarget(folder: string, workspaces: WorkspaceChoice[]): FolderTarget {
  const key = (folder.toLowerCase().split("\\")[0] ?? "").trim();
  if (key === "") return "";
  const sorted = [...workspaces].sort((a, b) => a.name.localeCompare(b.name));
  const exact = sorted.find((w) => w.name.toLowerCase() === key);
  if (exact) return `ws:${exact.id}`;
  const near = sorted.find((w) => {
    const name = w.name.toLowerCase();
    return name !== "" && (name.includes(key) || key.includes(name));
  });
  return near ? `ws:${near.id}` : "";
}

/** The longest title a login keeps, in characters; the back end refuses longer ones. */
export const MAX_NAME_CHARS = 200;

export interface ImportItem {
  /** The file's title of the login, when it has one. */
  name?: string;
  origin: string;
  username: string;
  password: string;
  notes: string;
  scope?: "personal" | "personal_xteam" | "workspace";
  workspaceId?: string;
}

export interface PreparedImport {
  items: ImportItem[];
  /** Rows without a usable website or password. */
  skipped: number;
  /** Items that carry their own destination from their folder. */
  filed: number;
}

/** The items to send for the data rows, with the folders' targets applied when filing is on. */
export function prepareImport(records: string[][], columns: Columns, folderTargets: Record<string, FolderTarget> | null): PreparedImport {
  const out: PreparedImport = { items: [], skipped: 0, filed: 0 };
  if (columns.website === null || columns.password === null) return out;
  for (const record of records.slice(1)) {
    const origin = originOf(cell(record, columns.website));
    const password = cell(record, columns.password);
    if (origin === null || password === "") {
      out.skipped++;
      continue;
    }
    const item: ImportItem = { origin, username: cell(record, columns.username), password, notes: cell(record, columns.notes) };
    // A title that only repeats the site says nothing more; a longer one than a login keeps is cut
    // at a character, never inside one.
    const name = [...cell(record, columns.name)].slice(0, MAX_NAME_CHARS).join("");
    if (name !== "" && name !== originHost(origin)) item.name = name;
    const target = folderTargets === null ? "" : (folderTargets[cell(record, columns.folder)] ?? "");
    if (target === "scope:personal" || target === "scope:personal_xteam") item.scope = target === "scope:personal" ? "personal" : "personal_xteam";
    else if (target.startsWith("ws:")) {
      item.scope = "workspace";
      item.workspaceId = target.slice(3);
    }
    if (item.scope) out.filed++;
    out.items.push(item);
  }
  return out;
}

export function readyLine(prepared: PreparedImport): string {
  const filed = prepared.filed > 0 ? ` - ${prepared.filed} filed by folder` : "";
  const skipped = prepared.skipped > 0 ? ` - ${prepared.skipped} skipped (no website or password)` : "";
  return `${counted(prepared.items.length, "row")} ready${filed}${skipped}. Anything already in your vault is skipped automatically.`;
}

export function importResultLine(imported: number, skipped: number): string {
  const tail = skipped > 0 ? ` - ${skipped} skipped (already saved, or rows missing a website or password)` : "";
  return `${counted(imported, "password")} imported${tail}.`;
}

export interface V1Result {
  imported: number;
  duplicates: number;
  rehomed: number;
  rehomedToPersonal: boolean;
  unmatched: number;
  needsMigration: boolean;
}

export function v1ResultLine(r: V1Result): string {
  const parts = [`${counted(r.imported, "password")} brought across`];
  if (r.duplicates > 0) parts.push(`${r.duplicates} already saved`);
  if (r.rehomed > 0)
    parts.push(`${r.rehomed} went to your ${r.rehomedToPersonal ? "Personal vault" : "Default Workspace"} (their Tovelin 1 Workspace isn't here)`);
  if (r.unmatched > 0) parts.push(`${r.unmatched} couldn't be read`);
  let line = `${parts.join(" - ")}.`;
  if (r.needsMigration)
    line +=
      " Your Tovelin 1 Workspaces haven't been brought across yet, which is why nothing could go back where it belonged. If you migrate your Workspaces first (Home screen), you can run this again and each login will be filed in its own Workspace.";
  else if (r.imported > 0) line += " Switch the manager to Everywhere to see them all, workspace by workspace.";
  return line;
}
