// Uploads into the current folder: files and folders picked in the system's dialog or dropped from
// the desktop, one file after another; a cancel stops the rest of the batch.
import { useRef, type RefObject } from "react";
import { errorText } from "../../domain/format";
import { cfmCreateFolder, cfmPickFiles, cfmPickFolder, cfmUpload, cfmUploadBytes, cfmWalkPaths } from "../../ipc/cloud_files";
import { readDrop, type DropData } from "./desktopDrop";
import { DROP_BYTES_LIMIT, base64Of, tooLargeToDrop } from "./filesPanels";
import type { ActionError, Outgoing, OutgoingTree, Place } from "./filesTypes";
import { failureText, newProgressId, type Transfer } from "./transfers";

type TransferRun = (start: Pick<Transfer, "id" | "name" | "kind">, action: () => Promise<unknown>) => Promise<void>;

export function useUploads({
  place,
  transfer,
  quiet,
  reload,
  live,
  setActionError,
}: {
  place: Place | null;
  transfer: TransferRun;
  quiet(): void;
  reload(): void;
  live: RefObject<boolean>;
  setActionError: ActionError;
}) {
  // Set by a cancel: the running upload batch sends no further file.
  const stopBatch = useRef(false);

  // One file after another into the folder, each followed by a quiet refresh; a cancel stops the rest.
  const uploadEach = async (folderId: string, batch: Outgoing[]) => {
    for (const one of batch) {
      if (stopBatch.current) break;
      const id = newProgressId();
      await transfer({ id, name: one.name, kind: "upload" }, () => one.send(folderId, id));
      quiet();
    }
  };

  // The tree's top folder is made inside `into`, its folders before what they hold, then each file
  // goes into its folder. A folder that cannot be made ends the batch without a word.
  const uploadTree = async (ws: string, into: string, tree: OutgoingTree) => {
    const made = new Map<string, string>();
    try {
      const top = (await cfmCreateFolder(ws, into, tree.name)).id;
      made.set("", top);
      for (const entry of tree.entries) {
        if (!entry.isDir) continue;
        made.set(entry.rel, (await cfmCreateFolder(ws, made.get(entry.parent) ?? top, entry.name)).id);
      }
      for (const entry of tree.entries) {
        if (entry.isDir || !entry.file) continue;
        if (stopBatch.current) break;
        await uploadEach(made.get(entry.parent) ?? top, [entry.file]);
      }
    } catch {
      // The batch ends here; the listing that follows shows what was made.
    }
  };

  const fromPath = (ws: string, localPath: string): Outgoing => ({
    name: localPath.split(/[/\\]/).pop() || localPath,
    send: (folderId, progressId) => cfmUpload(ws, folderId, localPath, progressId),
  });
  // Content the page holds goes in one message, which bounds its size.
  const fromFile = (ws: string, file: File): Outgoing => ({
    name: file.name,
    send: async (folderId) => {
      if (file.size > DROP_BYTES_LIMIT) throw tooLargeToDrop(file.name);
      const bytes = await bytesOf(file);
      return cfmUploadBytes(ws, folderId, file.name, base64Of(bytes));
    },
  });

  const upload = async () => {
    if (!place) return;
    setActionError(null);
    const paths = await cfmPickFiles().catch((e: unknown) => {
      setActionError(failureText(errorText(e)));
      return [] as string[];
    });
    stopBatch.current = false;
    await uploadEach(place.folderId, paths.map((p) => fromPath(place.workspaceId, p)));
    if (paths.length > 0) reload();
  };

  const uploadFolder = async () => {
    if (!place) return;
    setActionError(null);
    const picked = await cfmPickFolder().catch((e: unknown) => {
      setActionError(failureText(errorText(e)));
      return null;
    });
    if (!picked) return;
    stopBatch.current = false;
    await uploadTree(place.workspaceId, place.folderId, {
      name: picked.name,
      entries: picked.entries.map((e) => ({ ...e, file: e.isDir ? null : fromPath(place.workspaceId, e.localPath) })),
    });
    reload();
  };

  // Files and folders dropped from the desktop go into the current folder, the files first.
  const uploadDropped = async (data: DropData) => {
    if (!place) return;
    const { workspaceId: ws, folderId: into } = place;
    setActionError(null);
    try {
      const dropped = await readDrop(data);
      stopBatch.current = false;
      if (dropped.kind === "paths") {
        const walked = await cfmWalkPaths(dropped.paths);
        await uploadEach(into, walked.files.map((p) => fromPath(ws, p)));
        for (const folder of walked.folders) {
          if (stopBatch.current) break;
          await uploadTree(ws, into, { name: folder.name, entries: folder.entries.map((e) => ({ ...e, file: e.isDir ? null : fromPath(ws, e.localPath) })) });
        }
      } else {
        await uploadEach(into, dropped.files.map((f) => fromFile(ws, f)));
        for (const folder of dropped.folders) {
          if (stopBatch.current) break;
          await uploadTree(ws, into, { name: folder.name, entries: folder.entries.map((e) => ({ ...e, file: e.file ? fromFile(ws, e.file) : null })) });
        }
      }
    } catch (e) {
      if (live.current) setActionError(failureText(errorText(e)));
    }
    reload();
  };

  /** A cancel of one row: the batch it belongs to sends nothing more. */
  const stop = () => {
    stopBatch.current = true;
  };

  return { upload, uploadFolder, uploadDropped, stop };
}

function bytesOf(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(`read ${file instanceof File ? file.name : "file"}: ${reader.error?.message ?? "failed"}`);
    reader.readAsArrayBuffer(file);
  });
}
