// The files screen's right-hand column: search and the view's choice, what can be made in the
// folder shown, the storage used, the transfers under way and what is selected.
import type { CloudFileRecord, CloudFolderRecord } from "../../ipc/cloud_files";
import { iconButton, inputClass, plainButton } from "./filesControls";
import type { Item } from "./filesPanels";
import { MainButton } from "./MainButton";
import { SelectionCard, type PreviewCache } from "./SelectionCard";
import { StorageCard } from "./StorageCard";
import type { Transfer } from "./transfers";
import { TransfersCard } from "./TransfersCard";

export function FilesDetails({
  search,
  onSearch,
  view,
  onView,
  canMake,
  oneFolder,
  checking,
  usage,
  transfers,
  selectedItems,
  holder,
  now,
  canDelete,
  previews,
  onNewFolder,
  onUpload,
  onUploadFolder,
  onCancelTransfer,
  onOpen,
  onDownloadFolder,
  onDownloadFiles,
  onDelete,
}: {
  search: string;
  onSearch(text: string): void;
  view: "list" | "grid";
  onView(view: "list" | "grid"): void;
  /** A folder of a workspace is shown in the files section: folders and uploads can go there. */
  canMake: boolean;
  oneFolder: CloudFolderRecord | null;
  checking: boolean;
  usage: { bytesStored: number; cap: number } | null;
  transfers: Transfer[];
  selectedItems: Item[];
  holder: string | null;
  now: number;
  canDelete: boolean;
  previews: PreviewCache;
  onNewFolder(): void;
  onUpload(): void;
  onUploadFolder(): void;
  onCancelTransfer(row: Transfer): void;
  onOpen(file: CloudFileRecord): void;
  onDownloadFolder(folder: CloudFolderRecord): void;
  onDownloadFiles(files: CloudFileRecord[]): void;
  onDelete(): void;
}) {
  return (
    <aside aria-label="Details" className="flex w-64 shrink-0 flex-col gap-3 overflow-y-auto">
      <div className="flex items-center gap-2">
        <input aria-label="Search files" placeholder="Search files" className={`${inputClass} min-w-0 flex-1`} value={search} onChange={(e) => onSearch(e.target.value)} />
        <button type="button" title="List view" aria-label="List view" className={iconButton} aria-pressed={view === "list"} onClick={() => onView("list")}>
          ☰
        </button>
        <button type="button" title="Grid view" aria-label="Grid view" className={iconButton} aria-pressed={view === "grid"} onClick={() => onView("grid")}>
          ▦
        </button>
      </div>
      {canMake && (
        <div className="flex gap-2">
          <button type="button" className={plainButton} onClick={onNewFolder}>
            {" New folder"}
          </button>
          <MainButton folder={oneFolder} checking={checking} onDownloadFolder={onDownloadFolder} onUploadFiles={onUpload} onUploadFolder={onUploadFolder} />
        </div>
      )}
      {usage && <StorageCard usage={usage} />}
      <TransfersCard rows={transfers} onCancel={onCancelTransfer} />
      <SelectionCard
        items={selectedItems}
        holder={holder}
        now={now}
        canDelete={canDelete}
        checking={checking}
        previews={previews}
        onOpen={onOpen}
        onDownloadFolder={onDownloadFolder}
        onDownloadFiles={onDownloadFiles}
        onDelete={onDelete}
      />
    </aside>
  );
}
