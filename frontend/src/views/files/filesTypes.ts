// The shapes the files screen's hooks and parts pass between them.
import type { CloudFileRecord, CloudFolderRecord } from "../../ipc/cloud_files";
import type { Workspace } from "../../ipc/workspaces";
import type { Item } from "./filesPanels";

/** A place in the folder trail; the level above every workspace has neither id nor workspace. */
export interface Crumb {
  id: string | null;
  name: string;
  workspaceId: string | null;
}

export const ALL_FILES: Crumb = { id: null, name: "All files", workspaceId: null };
export const notArchived = (w: Workspace) => w.archivedAt === null || w.archivedAt === undefined;

/** The current folder when it belongs to a workspace: where new folders and uploads go. */
export interface Place {
  workspaceId: string;
  folderId: string;
}

/** One file of an upload batch: its name and how its content is sent into a folder. */
export interface Outgoing {
  name: string;
  send(folderId: string, progressId: string): Promise<unknown>;
}
/** A folder tree to upload: folders before what they hold, each file under its folder's `rel`. */
export interface OutgoingTree {
  name: string;
  entries: Array<{ rel: string; parent: string; name: string; isDir: boolean; file: Outgoing | null }>;
}

export type Dialog =
  | { kind: "name"; title: string; initial: string; action: string; submit(name: string): Promise<unknown> }
  | { kind: "confirm"; message: string; action: string; confirm(): Promise<unknown> }
  | { kind: "copy"; files: CloudFileRecord[] }
  | { kind: "folder-download"; workspaceId: string; folder: CloudFolderRecord; files: number; bytes: number; dir: string };

export interface Drag {
  items: Item[];
  x: number;
  y: number;
  active: boolean;
}

/** Reports a failed action under the listing, or clears the last one (null). */
export type ActionError = (text: string | null) => void;
