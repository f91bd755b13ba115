// The grid view of a listing: a tile per folder and per file. Tiles open on a double-click and
// have the context menu; they are not selected by a click and are not dragged.
import type { MouseEvent as ReactMouseEvent } from "react";
import { OthersText } from "../../components/OthersText";
import type { CloudFileRecord, CloudFolderRecord } from "../../ipc/cloud_files";
import { fileType, isLocked, sizeText } from "./filesModel";
import type { Item } from "./filesPanels";

export function FilesGrid({
  folders,
  files,
  now,
  isSub,
  onOpenFolder,
  onOpenFile,
  onMenu,
}: {
  folders: CloudFolderRecord[];
  files: CloudFileRecord[];
  now: number;
  /** A folder that is another workspace's root, listed under its parent workspace. */
  isSub(folder: CloudFolderRecord): boolean;
  onOpenFolder(folder: CloudFolderRecord): void;
  onOpenFile(file: CloudFileRecord): void;
  onMenu(item: Item, e: ReactMouseEvent): void;
}) {
  return (
    <ul aria-label="Files" className="grid grid-cols-[repeat(auto-fill,minmax(8rem,1fr))] gap-3">
      {folders.map((folder) => (
        <li
          key={folder.id}
          aria-label={folder.name}
          className="flex cursor-default select-none flex-col items-center gap-1 rounded border border-gray-200 p-3 hover:bg-gray-50 text-center text-sm"
          onDoubleClick={() => onOpenFolder(folder)}
          onContextMenu={(e) => onMenu({ kind: "folder", record: folder }, e)}
        >
          <span aria-hidden="true" className="text-3xl">
            📁
          </span>
          <span className="w-full truncate"><OthersText text={folder.name} /></span>
          {isSub(folder) && <span className="rounded bg-gray-200 px-1 text-[10px] font-semibold">SUB</span>}
        </li>
      ))}
      {files.map((file) => {
        const type = fileType(file.name);
        return (
          <li
            key={file.id}
            aria-label={file.name}
            title="Double-click to view"
            className="flex cursor-default select-none flex-col items-center gap-1 rounded border border-gray-200 p-3 hover:bg-gray-50 text-center text-sm"
            onDoubleClick={() => onOpenFile(file)}
            onContextMenu={(e) => onMenu({ kind: "file", record: file }, e)}
          >
            <span aria-hidden="true" className="flex h-10 w-10 items-center justify-center rounded text-xs font-bold text-white" style={{ background: type.colour }}>
              {type.badge}
            </span>
            <span className="w-full truncate"><OthersText text={file.name} /></span>
            <span className="text-xs text-gray-500">
              {isLocked(file, now) ? "🔒 " : ""}
              {sizeText(file.size)}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
