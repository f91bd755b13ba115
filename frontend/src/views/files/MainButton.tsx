// The right panel's main button: "Download" for one selected folder, otherwise "Upload" with its
// menu of files or a folder.
import { useCallback, useState } from "react";
import type { CloudFolderRecord } from "../../ipc/cloud_files";
import { primaryButton } from "../../components/controls";
import { MENU, MENU_ITEM } from "./filesControls";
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
      <button type="button" className={primaryButton} disabled={checking} onClick={() => onDownloadFolder(folder)}>
        {checking ? "Checking size..." : "Download"}
      </button>
    );
  }
  return (
    <div className="relative">
      <button type="button" className={primaryButton} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        Upload
      </button>
      {open && (
        <div role="menu" aria-label="Upload" className={`absolute right-0 z-40 mt-1 min-w-[8rem] ${MENU}`}>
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
              className={MENU_ITEM}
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
