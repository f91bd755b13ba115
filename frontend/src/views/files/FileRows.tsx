// The listing as rows (the list view, and the trash): a folder's or file's name, dates, size and
// type, with the row's own buttons.
import type { MouseEvent as ReactMouseEvent } from "react";
import { WindowedList } from "../../components/WindowedList";
import type { CloudFileRecord, CloudFolderRecord } from "../../ipc/cloud_files";
import { dateText, fileType, isLocked, lockedByMe } from "./filesModel";
import { dangerSmallButton, smallButton } from "./filesControls";
import { itemId, type Item } from "./filesPanels";
import { sizeText } from "./transfers";
import { canShowInside } from "./viewerModel";

// The list view's columns: name, modified, size, type and the row's buttons.
export const ROW_COLUMNS = "grid grid-cols-[minmax(0,1fr)_7.5rem_5rem_9rem_3.5rem] items-center gap-3 rounded px-2 py-1";
const TRASH_ROW = "flex items-center gap-3 rounded px-2 py-1";
// A list row's height before it is measured.
const FILE_ROW_HEIGHT = 32;

type DropProps = (folderId: string) => { onMouseEnter(): void; onMouseLeave(): void };

export interface FileRowsProps {
  items: Item[];
  inTrash: boolean;
  scrollKey: string;
  selected: Set<string>;
  dropTarget: string | null;
  holder: string | null;
  now: number;
  isSub(folder: CloudFolderRecord): boolean;
  dropProps: DropProps;
  onMove(item: Item): void;
  onToggle(item: Item): void;
  onSelect(item: Item, e: ReactMouseEvent): void;
  onPress(item: Item, e: ReactMouseEvent): void;
  onMenu(item: Item, e: ReactMouseEvent): void;
  onOpenFolder(folder: CloudFolderRecord): void;
  onOpenFile(file: CloudFileRecord): void;
  onStar(file: CloudFileRecord): void;
  onDownload(file: CloudFileRecord): void;
  onRestore(item: Item): void;
  onPurge(item: Item): void;
}

export function FileRows(props: FileRowsProps) {
  const { items, inTrash, selected, dropTarget, onSelect, onPress, onMenu } = props;
  return (
    <WindowedList
      label="Files"
      role="list"
      items={items}
      itemKey={itemId}
      rowHeight={FILE_ROW_HEIGHT}
      measure
      className="h-full"
      scrollKey={props.scrollKey}
      onMove={props.onMove}
      onToggle={props.onToggle}
      itemProps={(item) => {
        if (item.kind === "folder") {
          const folder = item.record;
          return {
            "aria-label": folder.name,
            "aria-selected": selected.has(itemId(item)),
            className: `${inTrash ? TRASH_ROW : ROW_COLUMNS} ${selected.has(itemId(item)) ? "bg-blue-100" : "hover:bg-gray-50"} ${dropTarget === folder.id ? "ring-2 ring-blue-500" : ""}`,
            onClick: (e) => onSelect(item, e),
            // The name's own button opens on the first click; the second click of a double click
            // would land in the folder just opened and open one more.
            onDoubleClick: (e) => !inTrash && !(e.target instanceof Element && e.target.closest("button")) && props.onOpenFolder(folder),
            onMouseDown: (e) => onPress(item, e),
            onContextMenu: (e) => !inTrash && onMenu(item, e),
            ...(inTrash ? {} : props.dropProps(folder.id)),
          };
        }
        const file = item.record;
        return {
          "aria-label": file.name,
          "aria-selected": selected.has(itemId(item)),
          title: "Double-click to view",
          className: `group ${inTrash ? TRASH_ROW : ROW_COLUMNS} ${selected.has(itemId(item)) ? "bg-blue-100" : "hover:bg-gray-50"}`,
          onClick: (e) => onSelect(item, e),
          onDoubleClick: (e) => {
            if (!(e.target instanceof Element && e.target.closest("button"))) props.onOpenFile(file);
          },
          onMouseDown: (e) => onPress(item, e),
          onContextMenu: (e) => !inTrash && onMenu(item, e),
        };
      }}
      renderItem={(item) => (item.kind === "folder" ? <FolderRow item={item} {...props} /> : <FileRow item={item} {...props} />)}
    />
  );
}

function FolderRow({ item, inTrash, isSub, onOpenFolder, onMenu, onRestore, onPurge }: FileRowsProps & { item: Extract<Item, { kind: "folder" }> }) {
  const folder = item.record;
  return (
    <>
      {inTrash ? (
        <span>📁 {folder.name}</span>
      ) : (
        <span className="flex min-w-0 items-center gap-1">
          <button type="button" className="truncate text-left font-semibold" onClick={(e) => e.detail < 2 && onOpenFolder(folder)}>
            📁 {folder.name}
          </button>
          {isSub(folder) && <span className="rounded bg-gray-200 px-1 text-[10px] font-semibold">SUB</span>}
        </span>
      )}
      <span className="text-gray-500">{inTrash ? `deleted ${dateText(folder.updatedAt)}` : dateText(folder.updatedAt)}</span>
      {inTrash ? (
        <TrashButtons name={folder.name} onRestore={() => onRestore(item)} onPurge={() => onPurge(item)} />
      ) : (
        <>
          <span className="text-gray-500">—</span>
          <span className="text-gray-500">{isSub(folder) ? "Sub-Workspace" : "Folder"}</span>
          <span className="text-right">
            <button type="button" title="More" aria-label={`More for ${folder.name}`} onClick={(e) => onMenu(item, e)}>
              ⋯
            </button>
          </span>
        </>
      )}
    </>
  );
}

function FileRow({ item, inTrash, holder, now, onOpenFile, onStar, onDownload, onMenu, onRestore, onPurge }: FileRowsProps & { item: Extract<Item, { kind: "file" }> }) {
  const file = item.record;
  const type = fileType(file.name);
  const locked = isLocked(file, now);
  const mine = lockedByMe(file, holder, now);
  return (
    <>
      <span className={inTrash ? "contents" : "flex min-w-0 items-center gap-1"}>
        <span aria-hidden="true" className="px-1 text-xs text-white" style={{ background: type.colour }}>
          {type.badge}
        </span>
        {!inTrash && canShowInside(file.name) ? (
          <button type="button" aria-label={`View ${file.name}`} onClick={() => onOpenFile(file)}>
            {file.name}
          </button>
        ) : (
          <span>{file.name}</span>
        )}
        {!inTrash && (
          <button
            type="button"
            title={file.starred ? "Unstar" : "Star"}
            aria-label={`${file.starred ? "Unstar" : "Star"} ${file.name}`}
            aria-pressed={file.starred}
            className={file.starred ? "" : "opacity-0 group-hover:opacity-100 focus:opacity-100"}
            onClick={() => onStar(file)}
          >
            {file.starred ? "⭐" : "☆"}
          </button>
        )}
        {locked && <span title={mine ? "Checked out by you" : "Locked on another device"}>🔒</span>}
        {file.version > 1 && <span title={`Version ${file.version}`}>v{file.version}</span>}
      </span>
      <span className="text-gray-500">{inTrash ? `deleted ${dateText(file.updatedAt)}` : dateText(file.updatedAt)}</span>
      <span className="text-gray-500">{sizeText(file.size)}</span>
      {!inTrash && <span className="text-gray-500">{type.label}</span>}
      {inTrash ? (
        <TrashButtons name={file.name} onRestore={() => onRestore(item)} onPurge={() => onPurge(item)} />
      ) : (
        <span className="flex justify-end gap-2">
          <button type="button" title="Download" aria-label={`Download ${file.name}`} onClick={() => onDownload(file)}>
            ⬇
          </button>
          <button type="button" title="More" aria-label={`More for ${file.name}`} onClick={(e) => onMenu(item, e)}>
            ⋯
          </button>
        </span>
      )}
    </>
  );
}

function TrashButtons({ name, onRestore, onPurge }: { name: string; onRestore(): void; onPurge(): void }) {
  return (
    <>
      <button type="button" aria-label={`Restore ${name}`} className={smallButton} onClick={onRestore}>
        Restore
      </button>
      <button type="button" aria-label={`Delete ${name} forever`} className={dangerSmallButton} onClick={onPurge}>
        Delete forever
      </button>
    </>
  );
}
