// The files screen's open dialog, if any: a name to give, a question to confirm, a workspace to
// copy into, or a folder download to start.
import type { CloudFileRecord, CloudFolderRecord } from "../../ipc/cloud_files";
import type { Workspace } from "../../ipc/workspaces";
import { ConfirmDialog, CopyDialog, FolderDownloadDialog, NameDialog } from "./FilesDialogs";
import type { Dialog } from "./filesTypes";

export function FilesDialogHost({
  dialog,
  copyTargets,
  onClose,
  run,
  onCopy,
  onFolderDownload,
}: {
  dialog: Dialog | null;
  /** The workspaces files can be copied into. */
  copyTargets: Workspace[];
  onClose(): void;
  run(action: () => Promise<unknown>): void;
  onCopy(files: CloudFileRecord[], target: string, folder: string): Promise<void>;
  onFolderDownload(workspaceId: string, folder: CloudFolderRecord, dir: string): void;
}) {
  if (dialog?.kind === "name")
    return <NameDialog title={dialog.title} initial={dialog.initial} action={dialog.action} onClose={onClose} onSubmit={(name) => run(() => dialog.submit(name))} />;
  if (dialog?.kind === "confirm") return <ConfirmDialog message={dialog.message} action={dialog.action} onClose={onClose} onConfirm={() => run(dialog.confirm)} />;
  if (dialog?.kind === "copy")
    return <CopyDialog count={dialog.files.length} workspaces={copyTargets} onClose={onClose} onCopy={(target, folder) => onCopy(dialog.files, target, folder)} />;
  if (dialog?.kind === "folder-download")
    return (
      <FolderDownloadDialog
        name={dialog.folder.name}
        files={dialog.files}
        bytes={dialog.bytes}
        initialDir={dialog.dir}
        onClose={onClose}
        onDownload={(dir) => onFolderDownload(dialog.workspaceId, dialog.folder, dir)}
      />
    );
  return null;
}
