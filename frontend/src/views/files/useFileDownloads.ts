// Downloads: a file into the folder the person picks, several files into one folder, and a folder
// whole once the person has seen how much it holds.
import { useState, type RefObject } from "react";
import { errorText } from "../../domain/format";
import {
  cfmDefaultDownloadDir,
  cfmDownloadDialog,
  cfmDownloadInto,
  cfmFolderDownload,
  cfmFolderSize,
  cfmPickDir,
  type CloudFileRecord,
  type CloudFolderRecord,
} from "../../ipc/cloud_files";
import { folderDownloadReport } from "./filesModel";
import type { ActionError, Crumb, Dialog } from "./filesTypes";
import { failureText, newProgressId, type Transfer } from "./transfers";

type TransferRun = (start: Pick<Transfer, "id" | "name" | "kind">, action: () => Promise<unknown>) => Promise<void>;

export function useFileDownloads({
  current,
  transfer,
  live,
  setActionError,
  setDialog,
}: {
  current: Crumb | null;
  transfer: TransferRun;
  live: RefObject<boolean>;
  setActionError: ActionError;
  setDialog(dialog: Dialog): void;
}) {
  // A folder's size is being read before its download is offered.
  const [checking, setChecking] = useState(false);

  const download = (file: CloudFileRecord) => {
    const id = newProgressId();
    setActionError(null);
    void transfer({ id, name: file.name, kind: "download" }, () => cfmDownloadDialog(file.id, file.name, id));
  };
  // Several files go into one chosen folder, one after another.
  const downloadFiles = async (chosen: CloudFileRecord[]) => {
    const [only] = chosen;
    if (chosen.length === 1 && only) return download(only);
    setActionError(null);
    const dir = await cfmPickDir().catch((e: unknown) => {
      setActionError(failureText(errorText(e)));
      return null;
    });
    if (!dir) return;
    for (const file of chosen) {
      const id = newProgressId();
      await transfer({ id, name: file.name, kind: "download" }, () => cfmDownloadInto(file.id, dir, file.name, id));
    }
  };

  // The folder's size first, so the user sees what the download holds before it starts.
  const downloadFolder = async (folder: CloudFolderRecord) => {
    const ws = current?.workspaceId;
    if (!ws) return;
    setActionError(null);
    setChecking(true);
    try {
      const [size, dir] = await Promise.all([cfmFolderSize(ws, folder.id), cfmDefaultDownloadDir().catch(() => "")]);
      if (size.files === 0) {
        setActionError(`"${folder.name}" has no files to download.`);
        return;
      }
      setDialog({ kind: "folder-download", workspaceId: ws, folder, files: size.files, bytes: size.bytes, dir });
    } catch (e) {
      if (live.current) setActionError(errorText(e));
    } finally {
      if (live.current) setChecking(false);
    }
  };
  const startFolderDownload = (ws: string, folder: CloudFolderRecord, dir: string) => {
    const id = newProgressId();
    void transfer({ id, name: folder.name, kind: "download" }, async () => {
      const result = await cfmFolderDownload(ws, folder.id, folder.name, dir, id);
      const report = folderDownloadReport(result.files, result.failed);
      if (report && live.current) setActionError(report);
    });
  };

  return { checking, download, downloadFiles, downloadFolder, startFolderDownload };
}
