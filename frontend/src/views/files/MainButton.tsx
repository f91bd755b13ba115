// The right panel's main button: "Download" for one selected folder, otherwise "Upload" with its
// menu of files or a folder.
import { useCallback, useState } from "react";
import type { CloudFolderRecord } from "../../ipc/cloud_files";
import { useMenuDismiss } from "./useMenuDismiss";

export function MainButton({
  folder,
  checking,
  onDownloadFolder,
  onUploadFiles,
  onUploadFolder,
}: {
  /** The one selected folder, when exactly one folder is selected. */
  folder: CloudFolderRecord | null;
  checking: boolean;
  onDownloadFolder(folder: CloudFolderRecord): void;
  onUploadFiles(): void;
  onUploadFolder(): void;
}) {
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  useMenuDismiss(open, close);
  if (folder) {
    return (
      <button type="button" className="rounded bg-blue-600 px-3 py-1 text-white" disabled={checking} onClick={() => onDownloadFolder(folder)}>
        {checking ? "Checking size..." : "Download"}
      </button>
    );
  }
  return (
    <div className="relative">
      <button type="button" className="rounded bg-blue-600 px-3 py-1 text-white" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        Upload
      </button>
      {open && (
        <div role="menu" aria-label="Upload" className="absolute right-0 z-40 mt-1 flex min-w-[8rem] flex-col rounded border border-gray-200 bg-white p-1 shadow-lg">
          {(
            [
              ["Files…", onUploadFiles],
              ["Folder…", onUploadFolder],
            ] as const
          ).map(([label, choose]) => (
            <button
              key={label}
              type="button"
              role="menuitem"
              className="rounded px-3 py-1 text-left hover:bg-gray-100"
              onClick={() => {
                setOpen(false);
                choose();
              }}
            >
              {label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
