// A workspace's cloud files: its folders from the root down, the recent, starred and deleted
// files, uploads and downloads with progress, and the operations on files and folders.
import { useEffect, useMemo, useRef, useState } from "react";
import { useMounted } from "../../hooks/useMounted";
import {
  cfmCancelUpload,
  cfmLock,
  cfmOpen,
  cfmOpenInTab,
  cfmPurgeFile,
  cfmPurgeFolder,
  cfmReplaceDialog,
  cfmRestoreFile,
  cfmRestoreFolder,
  cfmStar,
  cfmUnlock,
  type CloudFileRecord,
  type CloudFolderRecord,
} from "../../ipc/cloud_files";
import { FileRows, ROW_COLUMNS } from "./FileRows";
import { FilesDetails } from "./FilesDetails";
import { FilesDialogHost } from "./FilesDialogHost";
import { FilesGrid } from "./FilesGrid";
import { ItemMenu, SpaceMenu } from "./FilesMenus";
import { FilesSidebar } from "./FilesSidebar";
import { FileViewer } from "./FileViewer";
import { FolderTrail } from "./FolderTrail";
import { arrange, emptyText, moveLabel, nextSort, purgeQuestion, sortTitle, topLevelFolders, type MenuEntry, type Sort, type SortKey } from "./filesModel";
import { fileItem, folderItem, keyAction, type Item } from "./filesPanels";
import { notArchived } from "./filesTypes";
import type { PreviewCache } from "./SelectionCard";
import { useContextMenus } from "./useContextMenus";
import { useDesktopDrop } from "./useDesktopDrop";
import { useDragMove } from "./useDragMove";
import { useFileActions } from "./useFileActions";
import { useFileDownloads } from "./useFileDownloads";
import { useFileSelection } from "./useFileSelection";
import { useFilesPlace } from "./useFilesPlace";
import { useFolderListing } from "./useFolderListing";
import { useLockRunOut } from "./useLockRunOut";
import { useTransfers } from "./useTransfers";
import { useUploads } from "./useUploads";
import { canShowInside } from "./viewerModel";

export function FilesScreen({
  workspaceId,
  initialFolder = null,
  embedded = false,
}: {
  /** Absent in the Home window, which shows the files of every workspace. */
  workspaceId?: string;
  initialFolder?: string | null;
  /** Shown inside the Home window, where the workspace's page features (tabs, reset) do not apply. */
  embedded?: boolean;
}) {
  const live = useMounted();
  // A failed listing clears when the listing next succeeds; a failed action stays until the next.
  const [error, setError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort>({ key: "name", ascending: true });
  const [viewing, setViewing] = useState<{ files: CloudFileRecord[]; index: number } | null>(null);
  const [view, setView] = useState<"list" | "grid">("list");
  const previews = useRef<PreviewCache>(new Map());
  const dragEnded = useRef(false);

  const at = useFilesPlace({ workspaceId, initialFolder, embedded, live, setError });
  const { trail, section, current, place, workspaces, holder } = at;
  const selection = useFileSelection(dragEnded);
  const listing = useFolderListing({ workspaceId, current, section, workspaces, knownRoots: at.knownRoots, firstListing: at.firstListing, live, setError, onFullListing: selection.clear });
  const { reload } = listing;
  useLockRunOut(listing.files);
  const { transfers, transfer } = useTransfers(live, setActionError);
  const actions = useFileActions({ place, transfer, reload, live, setActionError });
  const run = (action: () => Promise<unknown>) => void actions.run(action);
  const uploads = useUploads({ place, transfer, quiet: listing.quiet, reload, live, setActionError });
  const canDrop = section === "files" && place !== null;
  const { dropOver, dropHandlers } = useDesktopDrop(canDrop, (data) => void uploads.uploadDropped(data));
  const downloads = useFileDownloads({ current, transfer, live, setActionError, setDialog: actions.setDialog });

  // Above every workspace (the Home window's first level) each workspace shows as its one root.
  const allLevel = workspaceId === undefined && current !== null && current.workspaceId === null;
  // Arranged once for each listing, search and sort: the screen renders again for much else (the
  // storage figures, a transfer's progress, a selection), and a list of thousands of rows arranged
  // and its row objects made anew each time cost the frame it happened in, and handed the list new
  // items to lay out again.
  const { shown, items, viewable } = useMemo(() => {
    const arranged = arrange(listing.folders, listing.files, search, sort);
    const shown = allLevel && (section === "files" || section === "archived") ? { ...arranged, folders: topLevelFolders(arranged.folders, section, workspaces) } : arranged;
    const items: Item[] = [...shown.folders.map(folderItem), ...shown.files.map(fileItem)];
    return { shown, items, viewable: shown.files.filter((f) => canShowInside(f.name)) };
  }, [listing.folders, listing.files, search, sort, allLevel, section, workspaces]);
  const chosen = selection.among(items);
  const { selectedItems, withSelection } = chosen;

  // The viewer steps through the listed files it can show; another file is shown alone, where the
  // viewer says it does not open inside.
  const viewFile = (file: CloudFileRecord) => {
    const index = viewable.indexOf(file);
    setViewing(index >= 0 ? { files: viewable, index } : { files: [file], index: 0 });
  };
  // A double-click or "Open": the viewer for what it can show, outside the program otherwise.
  const openFile = (file: CloudFileRecord) => {
    if (section !== "trash" && viewable.includes(file)) viewFile(file);
    else run(() => cfmOpen(file.id, file.name));
  };

  const menus = useContextMenus();
  const act = (entry: MenuEntry, item: Item) => {
    menus.closeMenu();
    const file = item.kind === "file" ? item.record : null;
    if (entry === "Open" && item.kind === "folder") at.openFolder(item.record);
    else if (entry === "View" && file) viewFile(file);
    else if (entry === "Open outside Tovelin" && file) run(() => cfmOpen(file.id, file.name));
    else if (entry === "Download" && file) downloads.download(file);
    else if (entry === "Download" && item.kind === "folder") void downloads.downloadFolder(item.record);
    else if ((entry === "Star" || entry === "Unstar") && file) run(() => cfmStar(file.id, entry === "Star"));
    else if (entry === "Replace…" && file) run(() => cfmReplaceDialog(file.id, file.name));
    else if (entry === "Lock (check out)" && file) run(() => cfmLock(file.id));
    else if (entry === "Unlock" && file) run(() => cfmUnlock(file.id));
    else if (entry === "Rename") actions.rename(item);
    else if (entry === "Copy to another workspace…") actions.copy(withSelection(item));
    else if (entry === "Delete") actions.remove(withSelection(item));
  };

  const canMove = section === "files" && current?.workspaceId != null && view === "list";
  const { drag, dropTarget, pressRow, dropProps } = useDragMove({ canMove, dragEnded, withSelection, moveInto: actions.moveInto });

  // Keys: the listing's own (view, select all, delete) while no dialog or viewer is open.
  const keyState = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyState.current = (e: KeyboardEvent) => {
    const focus = document.activeElement;
    const typing = focus instanceof HTMLElement && (focus.matches("input, textarea, select") || focus.isContentEditable);
    const action = keyAction(e, {
      typing,
      viewerOpen: viewing !== null || actions.dialog !== null,
      trash: section === "trash",
      selectedFolders: selectedItems.filter((i) => i.kind === "folder").length,
      selectedFiles: selectedItems.filter((i) => i.kind === "file").length,
      inWorkspace: current?.workspaceId != null,
    });
    if (!action) return;
    e.preventDefault();
    const [only] = selectedItems;
    if (action === "view" && only?.kind === "file") viewFile(only.record);
    else if (action === "select-all") chosen.selectAll();
    else if (action === "delete") actions.remove(selectedItems);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keyState.current(e);
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const now = Date.now();
  const inTrash = section === "trash";
  // The sidebar names the workspace the person is in and, below its root, the folder's path.
  const workspaceCrumb = trail.find((c) => c.workspaceId !== null) ?? null;
  const below = workspaceCrumb ? trail.slice(trail.indexOf(workspaceCrumb)) : [];
  const folderPath = below.length > 1 ? below.map((c) => c.name).join(" / ") : null;
  const [oneSelected] = selectedItems;
  const oneFolder = selectedItems.length === 1 && oneSelected?.kind === "folder" ? oneSelected.record : null;
  // Another workspace's root listed under its parent workspace; above every workspace none is.
  const isSub = (folder: CloudFolderRecord) => !!folder.workspaceId && !!current?.workspaceId && folder.workspaceId !== current.workspaceId;
  const restore = (item: Item) => run(() => (item.kind === "folder" ? cfmRestoreFolder(item.record.id) : cfmRestoreFile(item.record.id)));
  const purge = (item: Item) =>
    actions.setDialog({
      kind: "confirm",
      ...purgeQuestion(item.record.name),
      confirm: () => (item.kind === "folder" ? cfmPurgeFolder(item.record.id) : cfmPurgeFile(item.record.id)),
    });

  return (
    <div className="relative flex h-full gap-4 p-4" {...dropHandlers}>
      <FilesSidebar
        firstName={(workspaceCrumb ?? at.root)?.name ?? null}
        inWorkspace={workspaceCrumb !== null}
        path={folderPath}
        allWorkspaces={current !== null && current.workspaceId === null}
        withShared={embedded}
        section={section}
        showArchived={embedded && workspaces.some((w) => !notArchived(w))}
        folders={section === "files" || section === "archived" ? shown.folders : []}
        onSection={at.chooseSection}
        onOpenFolder={at.openFolder}
      />
      <main className="flex min-w-0 flex-1 flex-col gap-3">
        <FolderTrail
          trail={trail}
          canGoForward={at.forward.length > 0}
          section={section}
          dropTarget={dropTarget}
          dropProps={dropProps}
          onBack={at.back}
          onForward={at.ahead}
          onCrumb={at.backTo}
        />
        {listing.noAccess && (
          <div role="alert" aria-label="No access">
            <p aria-hidden="true">🔒</p>
            <p>Sorry, you don&apos;t have access</p>
            <p>If you need access, please contact the Team admin.</p>
          </div>
        )}
        {(error || actionError) && (
          <p role="alert" className="rounded border border-red-300 bg-red-50 p-2 text-red-700">
            {[error, actionError].filter(Boolean).join(" ")}
          </p>
        )}
        {view === "list" && !inTrash && items.length > 0 && (
          <div className={`${ROW_COLUMNS} text-xs text-gray-500`}>
            {(["name", "modified", "size", "type"] as SortKey[]).map((key) => (
              <button key={key} type="button" className="text-left" onClick={() => setSort(nextSort(sort, key))}>
                {sortTitle(sort, key)}
              </button>
            ))}
          </div>
        )}
        <div data-testid="listing-space" className="min-h-0 flex-1 overflow-auto" onContextMenu={menus.openSpaceMenu}>
          {view === "grid" && !inTrash ? (
            <FilesGrid folders={shown.folders} files={shown.files} now={now} isSub={isSub} onOpenFolder={at.openFolder} onOpenFile={openFile} onMenu={menus.openMenu} />
          ) : (
            <FileRows
              items={items}
              inTrash={inTrash}
              scrollKey={`files-${current?.id ?? "all"}-${section}`}
              selected={selection.selected}
              dropTarget={dropTarget}
              holder={holder}
              now={now}
              isSub={isSub}
              dropProps={dropProps}
              onMove={chosen.moveTo}
              onToggle={chosen.toggle}
              onSelect={chosen.select}
              onPress={pressRow}
              onMenu={menus.openMenu}
              onOpenFolder={at.openFolder}
              onOpenFile={openFile}
              onStar={(file) => run(() => cfmStar(file.id, !file.starred))}
              onDownload={downloads.download}
              onRestore={restore}
              onPurge={purge}
            />
          )}
          {(current || section !== "files") && items.length === 0 && !error && !listing.noAccess && <p>{emptyText(section, search.trim() !== "", allLevel)}</p>}
        </div>
      </main>
      <FilesDetails
        search={search}
        onSearch={setSearch}
        view={view}
        onView={setView}
        canMake={section === "files" && place !== null}
        oneFolder={oneFolder}
        checking={downloads.checking}
        usage={listing.usage}
        transfers={transfers}
        selectedItems={selectedItems}
        holder={holder}
        now={now}
        canDelete={current?.workspaceId != null}
        previews={previews.current}
        onNewFolder={actions.newFolder}
        onUpload={() => void uploads.upload()}
        onUploadFolder={() => void uploads.uploadFolder()}
        onCancelTransfer={(row) => {
          uploads.stop();
          void cfmCancelUpload(row.id);
        }}
        onOpen={openFile}
        onDownloadFolder={(f) => void downloads.downloadFolder(f)}
        onDownloadFiles={(files) => void downloads.downloadFiles(files)}
        onDelete={() => actions.remove(selectedItems)}
      />
      {dropOver && (
        <div aria-label="Drop files to upload" className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center border-4 border-dashed border-blue-500 bg-blue-50/80 text-lg font-semibold">
          Drop files to upload
        </div>
      )}
      {menus.spaceMenu && (
        <SpaceMenu
          at={menus.spaceMenu}
          canMake={place !== null}
          close={menus.closeSpaceMenu}
          onNewFolder={actions.newFolder}
          onUpload={() => void uploads.upload()}
          onUploadFolder={() => void uploads.uploadFolder()}
          onRefresh={reload}
        />
      )}
      {menus.menu && <ItemMenu menu={menus.menu} section={section} inWorkspace={current?.workspaceId != null} holder={holder} now={now} onChoose={act} />}
      {drag?.active && (
        <div aria-live="polite" className="pointer-events-none fixed z-50 bg-white px-2 shadow" style={{ left: drag.x + 14, top: drag.y + 14 }}>
          {moveLabel(drag.items.length)}
        </div>
      )}
      <FilesDialogHost
        dialog={actions.dialog}
        copyTargets={workspaces.filter((w) => w.id !== current?.workspaceId && notArchived(w))}
        onClose={() => actions.setDialog(null)}
        run={run}
        onCopy={actions.copyInto}
        onFolderDownload={downloads.startFolderDownload}
      />
      {viewing !== null && (
        <FileViewer
          files={viewing.files}
          index={viewing.index}
          onIndex={(index) => setViewing({ ...viewing, index })}
          onClose={() => setViewing(null)}
          onOpenOutside={(file) => run(() => cfmOpen(file.id, file.name))}
          onDownload={downloads.download}
          onOpenInTab={
            embedded || workspaceId === undefined
              ? undefined
              : (file) => {
                  setViewing(null);
                  run(() => cfmOpenInTab(workspaceId, file.id, file.name));
                }
          }
        />
      )}
      {at.root === null && !error && <p className="sr-only">Loading…</p>}
    </div>
  );
}
