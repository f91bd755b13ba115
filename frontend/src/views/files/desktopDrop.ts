// Files and folders dropped onto the screen from the desktop. When the engine tells the page the
// dropped files' addresses, their local paths go to the back end's own walk; when it hands over
// only the files' contents (WebKitGTK keeps paths from pages), the files and folder trees are read
// here and their bytes are sent.
import { droppedPaths } from "./filesPanels";

export interface DroppedEntry {
  rel: string;
  parent: string;
  name: string;
  isDir: boolean;
  file: File | null;
}
export interface DroppedFolder {
  name: string;
  entries: DroppedEntry[];
}
export type Dropped = { kind: "paths"; paths: string[] } | { kind: "contents"; files: File[]; folders: DroppedFolder[] };

/** The part of a drop event's data the screen reads (a DataTransfer in the engine). */
export interface DropData {
  types: readonly string[];
  getData(format: string): string;
  files: ArrayLike<File>;
  items?: ArrayLike<{ kind: string; webkitGetAsEntry?(): FileSystemEntry | null }>;
}

/** Whether a drag over the screen carries files from outside rather than something of the page. */
export function carriesFiles(data: Pick<DropData, "types"> | null): boolean {
  return !!data && Array.from(data.types).includes("Files");
}

export async function readDrop(data: DropData): Promise<Dropped> {
  const paths = droppedPaths(data.types.includes("text/uri-list") ? data.getData("text/uri-list") : "");
  if (paths.length > 0) return { kind: "paths", paths };
  // The entries must be taken while the drop event runs: the engine empties them afterwards. A
  // folder is read through its entry; a file is taken as the drop lists it.
  const plain = Array.from(data.files);
  const entries = Array.from(data.items ?? [])
    .filter((item) => item.kind === "file")
    .map((item) => item.webkitGetAsEntry?.() ?? null);
  const files: File[] = [];
  const folders: DroppedFolder[] = [];
  if (entries.length === 0) files.push(...plain);
  for (const [index, entry] of entries.entries()) {
    if (entry?.isDirectory) {
      folders.push({ name: entry.name, entries: await walk(entry as FileSystemDirectoryEntry, "") });
    } else {
      const file = plain[index];
      if (file) files.push(file);
    }
  }
  return { kind: "contents", files, folders };
}

// A folder's entries, each folder listed before what it holds, like the folder chooser's walk.
async function walk(dir: FileSystemDirectoryEntry, rel: string): Promise<DroppedEntry[]> {
  const out: DroppedEntry[] = [];
  for (const entry of await children(dir)) {
    const path = rel === "" ? entry.name : `${rel}/${entry.name}`;
    if (entry.isDirectory) {
      out.push({ rel: path, parent: rel, name: entry.name, isDir: true, file: null });
      out.push(...(await walk(entry as FileSystemDirectoryEntry, path)));
    } else {
      out.push({ rel: path, parent: rel, name: entry.name, isDir: false, file: await fileOf(entry as FileSystemFileEntry) });
    }
  }
  return out;
}

// A directory reader hands its entries over in batches until it answers an empty one.
async function children(dir: FileSystemDirectoryEntry): Promise<FileSystemEntry[]> {
  const reader = dir.createReader();
  const all: FileSystemEntry[] = [];
  for (;;) {
    const batch = await new Promise<FileSystemEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    all.push(...batch);
  }
  return all.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

const fileOf = (entry: FileSystemFileEntry) => new Promise<File>((resolve, reject) => entry.file(resolve, reject));
