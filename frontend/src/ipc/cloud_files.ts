import { z } from "zod/mini";
import { invoke } from "./bridge";
import { wellFormedRows } from "./rows";
import { getWorkspace } from "./workspaces";

const FileItem = z.looseObject({ id: z.string() });
const FolderItem = z.looseObject({ id: z.string(), name: z.optional(z.string()) });
export type CloudFile = z.infer<typeof FileItem>;
export type CloudFolder = z.infer<typeof FolderItem>;

export async function cfmRecent(): Promise<CloudFile[]> {
  return (await invoke("cfm_recent", {}, z.looseObject({ files: z.array(FileItem) }))).files;
}

export async function cfmStarred(): Promise<CloudFile[]> {
  return (await invoke("cfm_starred", {}, z.looseObject({ files: z.array(FileItem) }))).files;
}

export async function cfmEnsureRoot(workspaceId: string, name: string): Promise<CloudFolder> {
  return (await invoke("cfm_ensure_root", { workspaceId, name }, z.looseObject({ folder: FolderItem }))).folder;
}

export async function cfmList(workspaceId: string, parentId: string | null) {
  return invoke(
    "cfm_list",
    { workspaceId, parentId },
    z.looseObject({ folders: z.catch(z.array(FolderItem), []), files: z.catch(z.array(FileItem), []) }),
  );
}

export async function cfmCreateFolder(workspaceId: string, parentId: string | null, name: string): Promise<CloudFolder> {
  return (await invoke("cfm_create_folder", { workspaceId, parentId, name }, z.looseObject({ folder: FolderItem }))).folder;
}

/** The workspace's cloud root and its "Contracts" folder, created when missing. */
export async function cfmEnsureContracts(workspaceId: string): Promise<{ rootId: string; folderId: string }> {
  const workspace = await getWorkspace(workspaceId);
  const root = await cfmEnsureRoot(workspaceId, workspace.name);
  // The folders come whole with a page of the files; the files themselves are not wanted (a root
  // of thousands of files would be read, sent and checked for one folder's id).
  const listing = await invoke(
    "cfm_list",
    { workspaceId, parentId: root.id, offset: 0, limit: 1 },
    z.looseObject({ folders: z.catch(z.array(FolderItem), []) }),
  );
  const existing = listing.folders.find((f) => f.name === "Contracts");
  const folder = existing ?? (await cfmCreateFolder(workspaceId, root.id, "Contracts"));
  return { rootId: root.id, folderId: folder.id };
}

const FileRecord = z.looseObject({
  id: z.string(),
  name: z.string(),
  size: z.catch(z.number(), 0),
  updatedAt: z.nullish(z.string()),
  lockOwner: z.nullish(z.string()),
  lockExpiresAt: z.nullish(z.string()),
  starred: z.catch(z.boolean(), false),
  version: z.catch(z.number(), 1),
});
const FolderRecord = z.looseObject({ id: z.string(), name: z.string(), updatedAt: z.nullish(z.string()), workspaceId: z.nullish(z.string()) });
export type CloudFileRecord = z.infer<typeof FileRecord>;
export type CloudFolderRecord = z.infer<typeof FolderRecord>;

/**
 * One folder's listing with the members the files screen shows; malformed entries are left out.
 * Without a workspace and a folder it lists the top folders of every workspace.
 */
export async function cfmListing(workspaceId: string | null, parentId: string | null): Promise<{ folders: CloudFolderRecord[]; files: CloudFileRecord[] }> {
  const { folders, files } = await listingPage(workspaceId, parentId, null);
  return { folders, files };
}

export type FolderListing = { folders: CloudFolderRecord[]; files: CloudFileRecord[] };

/** Files read first, then at a time, when a folder is read in pages. */
const FIRST_FILES = 200;
const MORE_FILES = 1000;

/**
 * One folder's listing read in pages of its files: the first page is handed to `onFirst` while
 * the rest is read (not called when one page holds them all), the whole listing is the answer.
 * A service that answers whole (no count) is taken as it is.
 */
export async function cfmListingInPages(workspaceId: string | null, parentId: string | null, onFirst?: (first: FolderListing) => void): Promise<FolderListing> {
  const first = await listingPage(workspaceId, parentId, { offset: 0, limit: FIRST_FILES });
  if (first.totalFiles === null || first.received >= first.totalFiles) return { folders: first.folders, files: first.files };
  onFirst?.({ folders: first.folders, files: first.files });
  const files = [...first.files];
  const seen = new Set(files.map((f) => f.id));
  // The next offset counts the records the service sent, kept or not, so none is read twice or skipped.
  let read = first.received;
  while (read < first.totalFiles) {
    const next = await listingPage(workspaceId, parentId, { offset: read, limit: MORE_FILES });
    if (next.received === 0) break; // the folder shrank meanwhile
    // A file added or removed meanwhile moves the rest by one: a file seen already is not listed twice.
    for (const file of next.files) {
      if (seen.has(file.id)) continue;
      seen.add(file.id);
      files.push(file);
    }
    read += next.received;
  }
  return { folders: first.folders, files };
}

async function listingPage(
  workspaceId: string | null,
  parentId: string | null,
  page: { offset: number; limit: number } | null,
): Promise<FolderListing & { totalFiles: number | null; received: number }> {
  const args = { ...(workspaceId === null ? {} : { workspaceId }), ...(parentId === null ? {} : { parentId }), ...(page ?? {}) };
  const listing = await invoke(
    "cfm_list",
    args,
    z.looseObject({ folders: z.catch(z.array(z.unknown()), []), files: z.catch(z.array(z.unknown()), []), totalFiles: z.catch(z.optional(z.int().check(z.nonnegative())), undefined) }),
  );
  const folders = listing.folders.flatMap((f) => {
    const read = FolderRecord.safeParse(f);
    return read.success ? [read.data] : [];
  });
  // A page behind the first (up to a thousand files) is checked a slice at a time, so a scroll
  // goes on while the rest of a big folder, or its quiet refresh, is read; the first page is
  // what the screen waits for, and is checked in the task it came in.
  const files = await wellFormedRows(listing.files, FileRecord, { atOnce: page === null || page.offset === 0 });
  return { folders, files, totalFiles: listing.totalFiles ?? null, received: listing.files.length };
}

export const cfmUpload = (workspaceId: string, folderId: string, localPath: string, progressId: string) =>
  invoke("cfm_upload", { workspaceId, folderId, localPath, progressId }, z.unknown());
export const cfmCancelUpload = (progressId: string) => invoke("cfm_cancel_upload", { progressId }, z.null());
export const cfmPickFiles = () => invoke("cfm_pick_files", {}, z.array(z.string()));
export const cfmDownloadDialog = (fileId: string, name: string, progressId: string) =>
  invoke("cfm_download_dialog", { fileId, name, progressId }, z.boolean());
export const cfmRenameFile = (id: string, name: string) => invoke("cfm_rename_file", { id, name }, z.unknown());
export const cfmRenameFolder = (id: string, name: string) => invoke("cfm_rename_folder", { id, name }, z.unknown());
export const cfmDeleteFile = (id: string) => invoke("cfm_delete_file", { id }, z.unknown());
export const cfmDeleteFolder = (id: string) => invoke("cfm_delete_folder", { id }, z.unknown());
export const cfmOpen = (fileId: string, name: string) => invoke("cfm_open", { fileId, name }, z.null());

const FolderEntry = z.object({ rel: z.string(), parent: z.string(), name: z.string(), isDir: z.boolean(), localPath: z.string() });
const PickedFolder = z.object({ name: z.string(), entries: z.array(FolderEntry) });
export type PickedFolderTree = z.infer<typeof PickedFolder>;
/** A folder chosen in the chooser with its whole tree, or null when cancelled. */
export const cfmPickFolder = () => invoke("cfm_pick_folder", {}, z.nullable(PickedFolder));
/** Dropped local paths read on disk: the plain files, and each folder with its whole tree. */
export const cfmWalkPaths = (paths: string[]) =>
  invoke("cfm_walk_paths", { paths }, z.object({ files: z.array(z.string()), folders: z.array(PickedFolder) }));
/** Stores content the page holds (sent whole, as base64) as a new file in the folder. */
export const cfmUploadBytes = (workspaceId: string, folderId: string, name: string, dataBase64: string) =>
  invoke("cfm_upload_bytes", { workspaceId, folderId, name, dataBase64 }, z.unknown());

/** The file's bytes for the viewer (at most 100 MiB), sent as base64 text. */
export async function cfmViewBytes(fileId: string): Promise<Uint8Array> {
  const text = await invoke("cfm_view_bytes", { fileId }, z.string());
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return bytes;
}
/** The storage address a picture, recording or video loads from. */
export const cfmImageUrl = (fileId: string) => invoke("cfm_image_url", { fileId }, z.string());

/** The file records of a listing the screens read, whatever else the server sends. */
function filesOf(items: unknown[]): CloudFileRecord[] {
  return items.flatMap((f) => {
    const read = FileRecord.safeParse(f);
    return read.success ? [read.data] : [];
  });
}
function foldersOf(items: unknown[]): CloudFolderRecord[] {
  return items.flatMap((f) => {
    const read = FolderRecord.safeParse(f);
    return read.success ? [read.data] : [];
  });
}
const Loose = z.looseObject({ folders: z.catch(z.array(z.unknown()), []), files: z.catch(z.array(z.unknown()), []) });

/** The deleted items of a workspace (all workspaces without an id). */
export async function cfmTrash(workspaceId?: string): Promise<{ folders: CloudFolderRecord[]; files: CloudFileRecord[] }> {
  const listing = await invoke("cfm_trash", workspaceId === undefined ? {} : { workspaceId }, Loose);
  return { folders: foldersOf(listing.folders), files: filesOf(listing.files) };
}
export async function cfmStarredFiles(workspaceId?: string): Promise<CloudFileRecord[]> {
  return filesOf((await invoke("cfm_starred", workspaceId === undefined ? {} : { workspaceId }, Loose)).files);
}
export async function cfmRecentFiles(workspaceId?: string): Promise<CloudFileRecord[]> {
  return filesOf((await invoke("cfm_recent", workspaceId === undefined ? {} : { workspaceId }, Loose)).files);
}
/** The usage of the store a workspace's files are in (a shared workspace's owner's), or without one the account's own. */
export const cfmUsage = (workspaceId?: string | null) =>
  invoke("cfm_usage", workspaceId ? { workspaceId } : {}, z.looseObject({ bytesStored: z.number(), cap: z.number() }));
export const cfmHolder = () => invoke("cfm_holder", {}, z.string());
export const cfmRestoreFile = (fileId: string) => invoke("cfm_restore_file", { fileId }, z.unknown());
export const cfmRestoreFolder = (folderId: string) => invoke("cfm_restore_folder", { folderId }, z.unknown());
export const cfmPurgeFile = (fileId: string) => invoke("cfm_purge_file", { fileId }, z.unknown());
export const cfmPurgeFolder = (folderId: string) => invoke("cfm_purge_folder", { folderId }, z.unknown());
export const cfmStar = (fileId: string, starred: boolean) => invoke("cfm_star", { fileId, starred }, z.unknown());
export const cfmLock = (fileId: string) => invoke("cfm_lock", { fileId }, z.unknown());
export const cfmUnlock = (fileId: string) => invoke("cfm_unlock", { fileId }, z.unknown());
export const cfmMoveFile = (fileId: string, folderId: string) => invoke("cfm_move_file", { fileId, folderId }, z.unknown());
export const cfmMoveFolder = (folderId: string, parentId: string) => invoke("cfm_move_folder", { folderId, parentId }, z.unknown());
export const cfmCopyFile = (fileId: string, workspaceId: string, folderId: string) =>
  invoke("cfm_copy_file", { fileId, workspaceId, folderId }, z.unknown());
export const cfmReplaceDialog = (fileId: string, name: string) => invoke("cfm_replace_dialog", { fileId, name }, z.unknown());
export const cfmOpenInTab = (workspaceId: string, fileId: string, name: string) =>
  invoke("cfm_open_in_tab", { workspaceId, fileId, name }, z.null());
export const cfmDownloadInto = (fileId: string, dir: string, name: string, progressId: string) =>
  invoke("cfm_download_into", { fileId, dir, name, progressId }, z.unknown());
export const cfmDefaultDownloadDir = () => invoke("cfm_default_download_dir", {}, z.string());
export const cfmFolderSize = (workspaceId: string, folderId: string) =>
  invoke("cfm_folder_size", { workspaceId, folderId }, z.looseObject({ bytes: z.number(), files: z.number(), folders: z.number() }));
export const cfmPickDir = () => invoke("cfm_pick_dir", {}, z.nullable(z.string()));
export const cfmFolderDownload = (workspaceId: string, folderId: string, folderName: string, dir: string, progressId: string) =>
  invoke(
    "cfm_folder_download",
    { workspaceId, folderId, folderName, dir, progressId },
    z.looseObject({ path: z.string(), files: z.number(), failed: z.array(z.string()) }),
  );
