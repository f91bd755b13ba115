// What the person does to files and folders: each action runs, reports its failure under the
// listing and lists the place again; those that ask first (a name, a confirmation, a workspace to
// copy into) open their dialog.
import { useState, type RefObject } from "react";
import { errorText } from "../../domain/format";
import {
  cfmCopyFile,
  cfmCreateFolder,
  cfmDeleteFile,
  cfmDeleteFolder,
  cfmMoveFile,
  cfmMoveFolder,
  cfmRenameFile,
  cfmRenameFolder,
  type CloudFileRecord,
} from "../../ipc/cloud_files";
import { deleteQuestion } from "./filesModel";
import type { Item } from "./filesPanels";
import type { ActionError, Dialog, Place } from "./filesTypes";
import { failureText, newProgressId, type Transfer } from "./transfers";

type TransferRun = (start: Pick<Transfer, "id" | "name" | "kind">, action: () => Promise<unknown>) => Promise<void>;

export function useFileActions({
  place,
  transfer,
  reload,
  live,
  setActionError,
}: {
  place: Place | null;
  transfer: TransferRun;
  reload(): void;
  live: RefObject<boolean>;
  setActionError: ActionError;
}) {
  const [dialog, setDialog] = useState<Dialog | null>(null);

  const run = async (action: () => Promise<unknown>) => {
    setActionError(null);
    try {
      await action();
    } catch (e) {
      if (live.current) setActionError(failureText(errorText(e)));
    }
    reload();
  };

  const remove = (chosen: Item[]) => {
    const question = deleteQuestion(chosen.map((i) => ({ kind: i.kind, name: i.record.name })));
    setDialog({
      kind: "confirm",
      ...question,
      // Folders first, then files, one after another; a failure stops the rest.
      confirm: async () => {
        for (const i of chosen.filter((c) => c.kind === "folder")) await cfmDeleteFolder(i.record.id);
        for (const i of chosen.filter((c) => c.kind === "file")) await cfmDeleteFile(i.record.id);
      },
    });
  };
  const rename = (item: Item) =>
    setDialog({
      kind: "name",
      title: item.kind === "folder" ? "Rename folder" : "Rename file",
      initial: item.record.name,
      action: "Rename",
      submit: async (name) => {
        if (name === item.record.name) return;
        await (item.kind === "folder" ? cfmRenameFolder(item.record.id, name) : cfmRenameFile(item.record.id, name));
      },
    });
  const newFolder = () => {
    if (!place) return;
    setDialog({ kind: "name", title: "New folder", initial: "", action: "Create folder", submit: (name) => cfmCreateFolder(place.workspaceId, place.folderId, name) });
  };
  /** The items chosen to copy to another workspace: their files (folders cannot be copied yet). */
  const copy = (items: Item[]) => {
    const chosen = items.flatMap((i) => (i.kind === "file" ? [i.record] : []));
    if (chosen.length === 0) {
      setActionError("Only files can be copied to another workspace (folders come with Teams).");
      return;
    }
    setDialog({ kind: "copy", files: chosen });
  };
  const copyInto = async (chosen: CloudFileRecord[], target: string, folder: string) => {
    for (const file of chosen) {
      const id = newProgressId();
      await transfer({ id, name: file.name, kind: "upload" }, () => cfmCopyFile(file.id, target, folder));
    }
    reload();
  };
  const moveInto = async (moving: Item[], target: string) => {
    setActionError(null);
    try {
      for (const i of moving) {
        if (i.kind === "folder") await cfmMoveFolder(i.record.id, target);
        else await cfmMoveFile(i.record.id, target);
      }
    } catch (e) {
      if (live.current) setActionError(errorText(e));
    }
    reload();
  };

  return { dialog, setDialog, run, remove, rename, newFolder, copy, copyInto, moveInto };
}
