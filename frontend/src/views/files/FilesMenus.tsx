// The listing's context menus: what can be made in the folder shown, and what can be done to an item.
import type { CloudFileRecord } from "../../ipc/cloud_files";
import { isLocked, lockedByMe, menuEntries, type MenuEntry, type Section } from "./filesModel";
import { MENU, MENU_ITEM } from "./filesControls";
import type { Item } from "./filesPanels";

export function SpaceMenu({
  at,
  canMake,
  close,
  onNewFolder,
  onUpload,
  onUploadFolder,
  onRefresh,
}: {
  at: { x: number; y: number };
  canMake: boolean;
  close(): void;
  onNewFolder(): void;
  onUpload(): void;
  onUploadFolder(): void;
  onRefresh(): void;
}) {
  return (
    <div role="menu" aria-label="Folder actions" className={`fixed z-40 min-w-[10rem] ${MENU}`} style={{ left: at.x, top: at.y }}>
      {canMake && (
        <>
          <SpaceEntry label="New folder…" onChoose={onNewFolder} close={close} />
          <SpaceEntry label="Upload files…" onChoose={onUpload} close={close} />
          <SpaceEntry label="Upload folder…" onChoose={onUploadFolder} close={close} />
        </>
      )}
      <SpaceEntry label="Refresh" onChoose={onRefresh} close={close} />
    </div>
  );
}

function SpaceEntry({ label, onChoose, close }: { label: string; onChoose(): void; close(): void }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={MENU_ITEM}
      onClick={() => {
        close();
        onChoose();
      }}
    >
      {label}
    </button>
  );
}

export function ItemMenu({
  menu,
  section,
  inWorkspace,
  holder,
  now,
  onChoose,
}: {
  menu: { item: Item; x: number; y: number };
  section: Section;
  inWorkspace: boolean;
  holder: string | null;
  now: number;
  onChoose(entry: MenuEntry, item: Item): void;
}) {
  const file: CloudFileRecord | null = menu.item.kind === "file" ? menu.item.record : null;
  return (
    <div role="menu" aria-label="File actions" className={`fixed z-40 min-w-[10rem] ${MENU}`} style={{ left: menu.x, top: menu.y }}>
      {menuEntries({
        kind: menu.item.kind,
        section,
        inWorkspace,
        starred: file !== null && file.starred,
        locked: file !== null && isLocked(file, now),
        lockedByMe: file !== null && lockedByMe(file, holder, now),
      }).map((entry) => (
        <button key={entry} type="button" role="menuitem" className={MENU_ITEM} onClick={() => onChoose(entry, menu.item)}>
          {entry}
        </button>
      ))}
    </div>
  );
}
