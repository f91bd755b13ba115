// A workspace's cloud files: its folders from the root down, the recent, starred and deleted
// files, uploads and downloads with progress, and the operations on files and folders.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { errorText } from "../../domain/format";
import { useShellEvent } from "../../hooks/useShellEvent";
import {
  cfmCancelUpload,
  cfmCopyFile,
  cfmCreateFolder,
  cfmDeleteFile,
  cfmDeleteFolder,
  cfmDefaultDownloadDir,
  cfmDownloadDialog,
  cfmDownloadInto,
  cfmFolderDownload,
  cfmFolderSize,
  cfmEnsureRoot,
  cfmHolder,
  cfmListing,
  cfmListingInPages,
  cfmLock,
  cfmMoveFile,
  cfmMoveFolder,
  cfmOpen,
  cfmOpenInTab,
  cfmPickDir,
  cfmPickFiles,
  cfmPickFolder,
  cfmPurgeFile,
  cfmPurgeFolder,
  cfmRecentFiles,
  cfmRenameFile,
  cfmRenameFolder,
  cfmReplaceDialog,
  cfmRestoreFile,
  cfmRestoreFolder,
  cfmStar,
  cfmStarredFiles,
  cfmTrash,
  cfmUnlock,
  cfmUpload,
  cfmUploadBytes,
  cfmUsage,
  cfmWalkPaths,
  type CloudFileRecord,
  type CloudFolderRecord,
} from "../../ipc/cloud_files";
import { getWorkspace, listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { ConfirmDialog, CopyDialog, FolderDownloadDialog, NameDialog } from "./FilesDialogs";
import { FileViewer } from "./FileViewer";
import {
  SECTION_TITLES,
  arrange,
  dateText,
  deleteQuestion,
  emptyText,
  topLevelFolders,
  fileType,
  folderDownloadReport,
  isLocked,
  isNoAccess,
  lockedByMe,
  menuEntries,
  moveLabel,
  nextSort,
  purgeQuestion,
  sortTitle,
  type MenuEntry,
  type Section,
  type Sort,
  type SortKey,
} from "./filesModel";
import { FINISHED_ROW_MS, failureText, isCancel, newProgressId, sizeText, withProgress, withStatus, type Transfer } from "./transfers";
import { canShowInside } from "./viewerModel";
import { useMenuDismiss } from "./useMenuDismiss";
import { DROP_BYTES_LIMIT, base64Of, itemId, keyAction, tooLargeToDrop, type Item } from "./filesPanels";
import { carriesFiles, readDrop, type DropData } from "./desktopDrop";
import { WindowedList } from "../../components/WindowedList";
import { FilesGrid } from "./FilesGrid";
import { FilesSidebar } from "./FilesSidebar";
import { MainButton } from "./MainButton";
import { arrowButton, dangerSmallButton, iconButton, inputClass, MENU, MENU_ITEM, plainButton, smallButton } from "./filesControls";
import { SelectionCard, type PreviewCache } from "./SelectionCard";
import { StorageCard } from "./StorageCard";
import { TransfersCard } from "./TransfersCard";

/** A place in the folder trail; the level above every workspace has neither id nor workspace. */
interface Crumb {
  id: string | null;
  name: string;
  workspaceId: string | null;
}

const ALL_FILES: Crumb = { id: null, name: "All files", workspaceId: null };
const notArchived = (w: Workspace) => w.archivedAt === null || w.archivedAt === undefined;

/** One file of an upload batch: its name and how its content is sent into a folder. */
interface Outgoing {
  name: string;
  send(folderId: string, progressId: string): Promise<unknown>;
}
/** A folder tree to upload: folders before what they hold, each file under its folder's `rel`. */
interface OutgoingTree {
  name: string;
  entries: Array<{ rel: string; parent: string; name: string; isDir: boolean; file: Outgoing | null }>;
}

type Dialog =
  | { kind: "name"; title: string; initial: string; action: string; submit(name: string): Promise<unknown> }
  | { kind: "confirm"; message: string; action: string; confirm(): Promise<unknown> }
  | { kind: "copy"; files: CloudFileRecord[] }
  | { kind: "folder-download"; workspaceId: string; folder: CloudFolderRecord; files: number; bytes: number; dir: string };

interface Drag {
  items: Item[];
  x: number;
  y: number;
  active: boolean;
}

// The list view's columns: name, modified, size, type and the row's buttons.
const ROW_COLUMNS = "grid grid-cols-[minmax(0,1fr)_7.5rem_5rem_9rem_3.5rem] items-center gap-3 rounded px-2 py-1";
const TRASH_ROW = "flex items-center gap-3 rounded px-2 py-1";
// A list row's height before it is measured.
const FILE_ROW_HEIGHT = 34;

const QUIET_REFRESH_MS = 8000;
const QUIET_MIN_GAP_MS = 1200;
// A drag starts once the pointer has moved this far (horizontal plus vertical) from the press.
const DRAG_START_PX = 6;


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
  const [trail, setTrail] = useState<Crumb[]>([]);
  const [forward, setForward] = useState<Crumb[]>([]);
  const [section, setSection] = useState<Section>("files");
  const [folders, setFolders] = useState<CloudFolderRecord[]>([]);
  const [files, setFiles] = useState<CloudFileRecord[]>([]);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort>({ key: "name", ascending: true });
  const [usage, setUsage] = useState<{ bytesStored: number; cap: number } | null>(null);
  const [noAccess, setNoAccess] = useState(false);
  // A failed listing clears when the listing next succeeds; a failed action stays until the next.
  const [error, setError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [transfers, setTransfers] = useState<Transfer[]>([]);
  const [viewing, setViewing] = useState<{ files: CloudFileRecord[]; index: number } | null>(null);
  const [view, setView] = useState<"list" | "grid">("list");
  const [checking, setChecking] = useState(false);
  const [dropOver, setDropOver] = useState(false);
  const previews = useRef<PreviewCache>(new Map());
  const rowTimers = useRef(new Set<number>());
  const [holder, setHolder] = useState<string | null>(null);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ item: Item; x: number; y: number } | null>(null);
  const [spaceMenu, setSpaceMenu] = useState<{ x: number; y: number } | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const dragEnded = useRef(false);
  const dropRef = useRef<string | null>(null);
  const live = useRef(true);
  // Set by a cancel: the running upload batch sends no further file.
  const stopBatch = useRef(false);
  const current = trail[trail.length - 1] ?? null;
  const root = trail[0] ?? null;
  // The current folder when it belongs to a workspace: where new folders and uploads go.
  const place = current && current.id !== null && current.workspaceId !== null ? { workspaceId: current.workspaceId, folderId: current.id } : null;
  // Root folders made sure of at the start or while listing; a listing of one shows its sub-workspaces.
  const knownRoots = useRef(new Set<string>());
  const anchor = useRef<string | null>(null);
  const listingRound = useRef(0);

  useEffect(() => {
    live.current = true;
    const timers = rowTimers.current;
    return () => {
      live.current = false;
      for (const timer of timers) window.clearTimeout(timer);
    };
  }, []);

  // The workspace page starts at the workspace's root, named after the workspace when the store
  // makes it; an initial folder counts only when it is one of the root's own folders. The Home
  // window starts above every workspace, with the root of each workspace that is not archived.
  useEffect(() => {
    const startPage = async (id: string) => {
      const workspace = await getWorkspace(id);
      const made = await cfmEnsureRoot(id, workspace.name);
      knownRoots.current.add(made.id);
      const start: Crumb[] = [{ id: made.id, name: made.name ?? workspace.name, workspaceId: id }];
      if (initialFolder && initialFolder !== made.id) {
        const inRoot = await cfmListing(id, made.id).catch(() => null);
        const found = inRoot?.folders.find((f) => f.id === initialFolder);
        if (found) start.push({ id: found.id, name: found.name, workspaceId: id });
      }
      if (live.current) setTrail(start);
    };
    const startAll = async () => {
      const all = await listWorkspaces();
      if (live.current) setWorkspaces(all);
      const roots = await Promise.all(all.filter(notArchived).map((w) => cfmEnsureRoot(w.id, w.name).catch(() => null)));
      for (const made of roots) if (made) knownRoots.current.add(made.id);
      if (live.current) setTrail([ALL_FILES]);
    };
    (workspaceId === undefined ? startAll() : startPage(workspaceId)).catch((e: unknown) => live.current && setError(errorText(e)));
    cfmHolder().then(
      (id) => live.current && setHolder(id),
      () => undefined,
    );
    if (workspaceId !== undefined)
      listWorkspaces().then(
        (all) => live.current && setWorkspaces(all),
        () => undefined,
      );
  }, [workspaceId, initialFolder]);

  // `quiet`: the periodic and after-upload refresh keeps the selection and reports only a refusal.
  const load = useCallback(
    (quiet: boolean) => {
      if (!current) return;
      const fetch = async (): Promise<{ folders: CloudFolderRecord[]; files: CloudFileRecord[] }> => {
        if (section === "recent") return { folders: [], files: await cfmRecentFiles(workspaceId) };
        if (section === "starred") return { folders: [], files: await cfmStarredFiles(workspaceId) };
        if (section === "trash") return cfmTrash(workspaceId);
        // A big folder shows its first files while the rest is read (a full listing only: a quiet
        // refresh keeps what is shown until it has the whole folder).
        const listing = await cfmListingInPages(current.workspaceId, current.id, (first) => {
          if (quiet || stale()) return;
          setFolders(first.folders);
          setFiles(first.files);
          setNoAccess(false);
          setError(null);
        });
        if (current.id !== null && current.workspaceId !== null && knownRoots.current.has(current.id))
          return { folders: [...listing.folders, ...(await subRoots(current.workspaceId, listing.folders))], files: listing.files };
        return listing;
      };
      // The roots of the workspace's sub-workspaces that are not archived, made sure of and listed
      // beside its own folders; one that cannot be made is left out.
      const subRoots = async (parent: string, listed: CloudFolderRecord[]) => {
        const made = await Promise.all(
          workspaces
            .filter((w) => w.parentId === parent && notArchived(w))
            .map((w) => cfmEnsureRoot(w.id, w.name).then((f) => ({ id: f.id, name: f.name ?? w.name, workspaceId: w.id }), () => null)),
        );
        const have = new Set(listed.map((f) => f.id));
        return made.flatMap((f) => {
          if (!f) return [];
          knownRoots.current.add(f.id);
          if (have.has(f.id)) return [];
          have.add(f.id);
          return [f];
        });
      };
      if (!quiet) {
        setSelected(new Set());
        anchor.current = null;
        listingRound.current += 1;
      }
      // Only the answers of the latest full listing, or of quiet ones made since, are shown: an
      // earlier listing that answers late (another folder's, another section's) is dropped.
      const round = listingRound.current;
      const stale = () => !live.current || round !== listingRound.current;
      fetch().then(
        (listing) => {
          if (stale()) return;
          setFolders(listing.folders);
          setFiles(listing.files);
          setNoAccess(false);
          if (!quiet) setError(null);
        },
        (e: unknown) => {
          if (stale()) return;
          const text = errorText(e);
          if (isNoAccess(text)) {
            setFolders([]);
            setFiles([]);
            setNoAccess(true);
          } else if (!quiet) {
            setError(failureText(text));
          }
        },
      );
      cfmUsage().then(
        (u) => live.current && setUsage({ bytesStored: u.bytesStored, cap: u.cap }),
        () => undefined,
      );
    },
    [workspaceId, current, section, workspaces],
  );
  // Actions that end after the user has moved on list the place shown then, not the one they began in.
  const latestLoad = useRef(load);
  latestLoad.current = load;
  const reload = useCallback(() => latestLoad.current(false), []);
  // The quiet refresh runs at most once per 1,200 ms, however many uploads end.
  const lastQuiet = useRef(0);
  const quiet = useCallback(() => {
    if (Date.now() - lastQuiet.current < QUIET_MIN_GAP_MS) return;
    lastQuiet.current = Date.now();
    latestLoad.current(true);
  }, []);

  useEffect(() => load(false), [load]);
  useEffect(() => {
    const timer = window.setInterval(quiet, QUIET_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [quiet]);

  useShellEvent("cfm://upload-progress", (e) => setTransfers((rows) => withProgress(rows, e.payload.id, e.payload.pct)));
  useShellEvent("cfm://download-progress", (e) => setTransfers((rows) => withProgress(rows, e.payload.id, e.payload.pct)));
  // The tab layer asks a files page that is open already to start again from its root.
  useShellEvent(
    "cfm-reset",
    (e) => {
      if (workspaceId === undefined || e.payload.workspaceId !== workspaceId) return;
      setForward([]);
      setTrail((t) => t.slice(0, 1));
    },
    !embedded,
  );

  const run = async (action: () => Promise<unknown>) => {
    setActionError(null);
    try {
      await action();
    } catch (e) {
      if (live.current) setActionError(failureText(errorText(e)));
    }
    reload();
  };

  // A transfer's row shows its outcome for a moment after it ends; a cancel takes it away at once.
  const transfer = async (start: Pick<Transfer, "id" | "name" | "kind">, action: () => Promise<unknown>) => {
    const row: Transfer = { ...start, pct: null, status: "active" };
    setTransfers((rows) => [...rows, row]);
    let status: Transfer["status"] = "done";
    try {
      await action();
    } catch (e) {
      const text = errorText(e);
      if (isCancel(text)) {
        if (live.current) setTransfers((rows) => rows.filter((r) => r.id !== row.id));
        return;
      }
      status = "error";
      if (live.current) setActionError(`${row.name}: ${failureText(text)}`);
    }
    if (!live.current) return;
    setTransfers((rows) => withStatus(rows, row.id, status));
    const timer = window.setTimeout(() => {
      rowTimers.current.delete(timer);
      if (live.current) setTransfers((rows) => rows.filter((r) => r.id !== row.id));
    }, FINISHED_ROW_MS);
    rowTimers.current.add(timer);
  };

  // One file after another into the folder, each followed by a quiet refresh; a cancel stops the rest.
  const uploadEach = async (folderId: string, batch: Outgoing[]) => {
    for (const one of batch) {
      if (stopBatch.current) break;
      const id = newProgressId();
      await transfer({ id, name: one.name, kind: "upload" }, () => one.send(folderId, id));
      quiet();
    }
  };

  // The tree's top folder is made inside `into`, its folders before what they hold, then each file
  // goes into its folder. A folder that cannot be made ends the batch without a word.
  const uploadTree = async (ws: string, into: string, tree: OutgoingTree) => {
    const made = new Map<string, string>();
    try {
      const top = (await cfmCreateFolder(ws, into, tree.name)).id;
      made.set("", top);
      for (const entry of tree.entries) {
        if (!entry.isDir) continue;
        made.set(entry.rel, (await cfmCreateFolder(ws, made.get(entry.parent) ?? top, entry.name)).id);
      }
      for (const entry of tree.entries) {
        if (entry.isDir || !entry.file) continue;
        if (stopBatch.current) break;
        await uploadEach(made.get(entry.parent) ?? top, [entry.file]);
      }
    } catch {
      // The batch ends here; the listing that follows shows what was made.
    }
  };

  const fromPath = (ws: string, localPath: string): Outgoing => ({
    name: localPath.split(/[/\\]/).pop() || localPath,
    send: (folderId, progressId) => cfmUpload(ws, folderId, localPath, progressId),
  });
  // Content the page holds goes in one message, which bounds its size.
  const fromFile = (ws: string, file: File): Outgoing => ({
    name: file.name,
    send: async (folderId) => {
      if (file.size > DROP_BYTES_LIMIT) throw tooLargeToDrop(file.name);
      const bytes = await bytesOf(file);
      return cfmUploadBytes(ws, folderId, file.name, base64Of(bytes));
    },
  });

  const upload = async () => {
    if (!place) return;
    setActionError(null);
    const paths = await cfmPickFiles().catch((e: unknown) => {
      setActionError(failureText(errorText(e)));
      return [] as string[];
    });
    stopBatch.current = false;
    await uploadEach(place.folderId, paths.map((p) => fromPath(place.workspaceId, p)));
    if (paths.length > 0) reload();
  };

  const uploadFolder = async () => {
    if (!place) return;
    setActionError(null);
    const picked = await cfmPickFolder().catch((e: unknown) => {
      setActionError(failureText(errorText(e)));
      return null;
    });
    if (!picked) return;
    stopBatch.current = false;
    await uploadTree(place.workspaceId, place.folderId, {
      name: picked.name,
      entries: picked.entries.map((e) => ({ ...e, file: e.isDir ? null : fromPath(place.workspaceId, e.localPath) })),
    });
    reload();
  };

  // Files and folders dropped from the desktop go into the current folder, the files first.
  const canDrop = section === "files" && place !== null;
  const uploadDropped = async (data: DropData) => {
    if (!place) return;
    const { workspaceId: ws, folderId: into } = place;
    setActionError(null);
    try {
      const dropped = await readDrop(data);
      stopBatch.current = false;
      if (dropped.kind === "paths") {
        const walked = await cfmWalkPaths(dropped.paths);
        await uploadEach(into, walked.files.map((p) => fromPath(ws, p)));
        for (const folder of walked.folders) {
          if (stopBatch.current) break;
          await uploadTree(ws, into, { name: folder.name, entries: folder.entries.map((e) => ({ ...e, file: e.isDir ? null : fromPath(ws, e.localPath) })) });
        }
      } else {
        await uploadEach(into, dropped.files.map((f) => fromFile(ws, f)));
        for (const folder of dropped.folders) {
          if (stopBatch.current) break;
          await uploadTree(ws, into, { name: folder.name, entries: folder.entries.map((e) => ({ ...e, file: e.file ? fromFile(ws, e.file) : null })) });
        }
      }
    } catch (e) {
      if (live.current) setActionError(failureText(errorText(e)));
    }
    reload();
  };
  const dropHandlers = {
    onDragEnter: (e: React.DragEvent) => {
      if (!carriesFiles(e.dataTransfer)) return;
      e.preventDefault();
      if (canDrop) setDropOver(true);
    },
    onDragOver: (e: React.DragEvent) => {
      if (!carriesFiles(e.dataTransfer)) return;
      // Taken even where nothing can be dropped, so the engine does not open the file in the page.
      e.preventDefault();
      e.dataTransfer.dropEffect = canDrop ? "copy" : "none";
      if (canDrop && !dropOver) setDropOver(true);
    },
    onDragLeave: (e: React.DragEvent) => {
      if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
      setDropOver(false);
    },
    onDrop: (e: React.DragEvent) => {
      if (!carriesFiles(e.dataTransfer)) return;
      e.preventDefault();
      setDropOver(false);
      if (canDrop) void uploadDropped(e.dataTransfer);
    },
  };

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

  // Navigation ------------------------------------------------------------------------------
  // A folder opened from the sidebar or a listing; in the archived section the trail stays there.
  // A double-click on a folder's name is a click that already opened it and then the row's
  // double-click: the folder shown is not opened inside itself again.
  const openFolder = (folder: CloudFolderRecord) => {
    if (section !== "archived") setSection("files");
    setForward([]);
    const crumb = { id: folder.id, name: folder.name, workspaceId: folder.workspaceId ?? current?.workspaceId ?? null };
    setTrail((t) => (t[t.length - 1]?.id === folder.id ? t : [...t, crumb]));
  };
  const chooseSection = (next: Section) => {
    if (next === "archived") {
      setForward([]);
      setTrail((t) => t.slice(0, 1));
    }
    setSection(next);
  };
  const back = () => {
    const last = trail[trail.length - 1];
    if (!last || trail.length < 2) return;
    setForward([last, ...forward]);
    setTrail(trail.slice(0, -1));
  };
  const ahead = () => {
    const [next, ...rest] = forward;
    if (!next) return;
    setForward(rest);
    setTrail([...trail, next]);
  };

  // Selection -------------------------------------------------------------------------------
  // Above every workspace (the Home window's first level) each workspace shows as its one root.
  const allLevel = workspaceId === undefined && current !== null && current.workspaceId === null;
  const arranged = arrange(folders, files, search, sort);
  const shown = allLevel && (section === "files" || section === "archived") ? { ...arranged, folders: topLevelFolders(arranged.folders, section, workspaces) } : arranged;
  const items: Item[] = [
    ...shown.folders.map((record) => ({ kind: "folder" as const, record })),
    ...shown.files.map((record) => ({ kind: "file" as const, record })),
  ];
  const select = (item: Item, e: ReactMouseEvent) => {
    // A row's own buttons act on the row without changing the selection, and the click that
    // ends a drag selects nothing.
    if (e.target instanceof Element && e.target.closest("button")) return;
    if (dragEnded.current) {
      dragEnded.current = false;
      return;
    }
    const id = itemId(item);
    if (e.shiftKey && anchor.current) {
      const from = items.findIndex((i) => itemId(i) === anchor.current);
      const to = items.findIndex((i) => itemId(i) === id);
      if (from >= 0 && to >= 0) {
        const [a, b] = from < to ? [from, to] : [to, from];
        setSelected(new Set(items.slice(a, b + 1).map(itemId)));
        return;
      }
    }
    anchor.current = id;
    if (e.ctrlKey || e.metaKey) {
      const next = new Set(selected);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      setSelected(next);
    } else {
      setSelected(new Set([id]));
    }
  };
  // The clicked item with the rest of the selection when it belongs to one.
  const withSelection = (item: Item): Item[] =>
    selected.has(itemId(item)) && selected.size > 1 ? items.filter((i) => selected.has(itemId(i))) : [item];

  // Operations ------------------------------------------------------------------------------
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
  const copy = (item: Item) => {
    const chosen = withSelection(item).flatMap((i) => (i.kind === "file" ? [i.record] : []));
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
  const viewable = shown.files.filter((f) => canShowInside(f.name));
  // The viewer steps through the listed files it can show; another file is shown alone, where the
  // viewer says it does not open inside.
  const viewFile = (file: CloudFileRecord) => {
    const index = viewable.indexOf(file);
    setViewing(index >= 0 ? { files: viewable, index } : { files: [file], index: 0 });
  };
  // A double-click or "Open": the viewer for what it can show, outside the program otherwise.
  const openFile = (file: CloudFileRecord) => {
    if (section !== "trash" && viewable.includes(file)) viewFile(file);
    else void run(() => cfmOpen(file.id, file.name));
  };

  const act = (entry: MenuEntry, item: Item) => {
    setMenu(null);
    const file = item.kind === "file" ? item.record : null;
    if (entry === "Open" && item.kind === "folder") openFolder(item.record);
    else if (entry === "View" && file) viewFile(file);
    else if (entry === "Open outside Tovelin" && file) void run(() => cfmOpen(file.id, file.name));
    else if (entry === "Download" && file) download(file);
    else if (entry === "Download" && item.kind === "folder") void downloadFolder(item.record);
    else if ((entry === "Star" || entry === "Unstar") && file) void run(() => cfmStar(file.id, entry === "Star"));
    else if (entry === "Replace…" && file) void run(() => cfmReplaceDialog(file.id, file.name));
    else if (entry === "Lock (check out)" && file) void run(() => cfmLock(file.id));
    else if (entry === "Unlock" && file) void run(() => cfmUnlock(file.id));
    else if (entry === "Rename") rename(item);
    else if (entry === "Copy to another workspace…") copy(item);
    else if (entry === "Delete") remove(withSelection(item));
  };

  // A right-click opens the menu at the pointer; the row's "⋯" button opens it under itself. Either
  // way it stays inside the window.
  const openMenu = (item: Item, e: ReactMouseEvent) => {
    e.preventDefault();
    const under = e.type === "click" && e.currentTarget instanceof HTMLElement ? e.currentTarget.getBoundingClientRect() : null;
    const x = under ? under.left : e.clientX;
    const y = under ? under.bottom : e.clientY;
    setMenu({ item, x: Math.max(8, Math.min(x, window.innerWidth - 228)), y: Math.max(8, Math.min(y, window.innerHeight - 320)) });
  };
  const closeMenu = useCallback(() => setMenu(null), []);
  useMenuDismiss(menu !== null, closeMenu);
  // A right-click on the listing's empty space: what can be made here, and Refresh.
  const openSpaceMenu = (e: ReactMouseEvent) => {
    if (e.target instanceof Element && e.target.closest("[role=listitem], button")) return;
    e.preventDefault();
    setSpaceMenu({ x: Math.max(8, Math.min(e.clientX, window.innerWidth - 228)), y: Math.max(8, Math.min(e.clientY, window.innerHeight - 160)) });
  };
  const closeSpaceMenu = useCallback(() => setSpaceMenu(null), []);
  useMenuDismiss(spaceMenu !== null, closeSpaceMenu);

  // Moving by dragging inside the list --------------------------------------------------------
  const canMove = section === "files" && current?.workspaceId != null && view === "list";
  const pressRow = (item: Item, e: ReactMouseEvent) => {
    dragEnded.current = false;
    if (!canMove || e.button !== 0) return;
    dragRef.current = { items: withSelection(item), x: e.clientX, y: e.clientY, active: false };
  };
  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.active && Math.abs(e.clientX - d.x) + Math.abs(e.clientY - d.y) < DRAG_START_PX) return;
      dragRef.current = { ...d, active: true };
      setDrag({ ...d, active: true, x: e.clientX, y: e.clientY });
    };
    const onUp = () => {
      const d = dragRef.current;
      const target = dropRef.current;
      dragRef.current = null;
      dropRef.current = null;
      setDrag(null);
      setDropTarget(null);
      if (d?.active) dragEnded.current = true;
      if (!d?.active || !target) return;
      if (d.items.some((i) => i.kind === "folder" && i.record.id === target)) return;
      void moveInto(d.items, target);
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
    return () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
    };
  });
  const dropProps = (folderId: string) => ({
    onMouseEnter: () => {
      if (!dragRef.current?.active) return;
      dropRef.current = folderId;
      setDropTarget(folderId);
    },
    onMouseLeave: () => {
      if (dropRef.current !== folderId) return;
      dropRef.current = null;
      setDropTarget(null);
    },
  });

  // Keys --------------------------------------------------------------------------------------
  const selectedItems = items.filter((i) => selected.has(itemId(i)));
  const keyState = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyState.current = (e: KeyboardEvent) => {
    const focus = document.activeElement;
    const typing = focus instanceof HTMLElement && (focus.matches("input, textarea, select") || focus.isContentEditable);
    const action = keyAction(e, {
      typing,
      viewerOpen: viewing !== null || dialog !== null,
      trash: section === "trash",
      selectedFolders: selectedItems.filter((i) => i.kind === "folder").length,
      selectedFiles: selectedItems.filter((i) => i.kind === "file").length,
      inWorkspace: current?.workspaceId != null,
    });
    if (!action) return;
    e.preventDefault();
    const [only] = selectedItems;
    if (action === "view" && only?.kind === "file") viewFile(only.record);
    else if (action === "select-all") setSelected(new Set(items.map(itemId)));
    else if (action === "delete") remove(selectedItems);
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

  return (
    <div className="relative flex h-full gap-4 p-4" {...dropHandlers}>
      <FilesSidebar
        firstName={(workspaceCrumb ?? root)?.name ?? null}
        path={folderPath}
        allWorkspaces={current !== null && current.workspaceId === null}
        section={section}
        showArchived={embedded && workspaces.some((w) => !notArchived(w))}
        folders={section === "files" || section === "archived" ? shown.folders : []}
        onSection={chooseSection}
        onOpenFolder={openFolder}
      />
      <main className="flex min-w-0 flex-1 flex-col gap-3">
        <div className="flex items-center gap-2">
          <button type="button" title="Back" aria-label="Back" className={arrowButton} disabled={section !== "files" || trail.length < 2} onClick={back}>
            ‹
          </button>
          <button type="button" title="Forward" aria-label="Forward" className={arrowButton} disabled={section !== "files" || forward.length === 0} onClick={ahead}>
            ›
          </button>
          {section === "files" ? (
            <nav aria-label="Folder path" className="ml-1 flex min-w-0 flex-wrap items-center gap-1 text-sm">
              {trail.map((crumb, index) => (
                <button
                  key={crumb.id ?? "all"}
                  type="button"
                  className={`underline-offset-2 hover:underline ${index === trail.length - 1 ? "font-bold" : ""} ${dropTarget === crumb.id ? "ring-2" : ""}`}
                  onClick={() => {
                    setForward([]);
                    setTrail(trail.slice(0, index + 1));
                  }}
                  {...(crumb.id === null ? {} : dropProps(crumb.id))}
                >
                  {index > 0 ? "› " : ""}
                  {crumb.name}
                </button>
              ))}
            </nav>
          ) : (
            <h1 className="ml-1 text-sm font-semibold">{SECTION_TITLES[section]}</h1>
          )}
        </div>
        {noAccess && (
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
        <div
          data-testid="listing-space"
          className="min-h-0 flex-1 overflow-auto"
          onContextMenu={openSpaceMenu}
        >
          {view === "grid" && !inTrash ? (
            <FilesGrid folders={shown.folders} files={shown.files} now={now} isSub={isSub} onOpenFolder={openFolder} onOpenFile={openFile} onMenu={openMenu} />
          ) : (
            <WindowedList
              label="Files"
              role="list"
              items={items}
              itemKey={itemId}
              rowHeight={FILE_ROW_HEIGHT}
              measure
              className="h-full"
              scrollKey={`files-${current?.id ?? "all"}-${section}`}
              onMove={(item) => {
                anchor.current = itemId(item);
                setSelected(new Set([itemId(item)]));
              }}
              onToggle={(item) => {
                const next = new Set(selected);
                if (next.has(itemId(item))) next.delete(itemId(item));
                else next.add(itemId(item));
                setSelected(next);
              }}
              itemProps={(item) => {
                if (item.kind === "folder") {
                  const folder = item.record;
                  return {
                    "aria-label": folder.name,
                    "aria-selected": selected.has(itemId(item)),
                    className: `${inTrash ? TRASH_ROW : ROW_COLUMNS} ${selected.has(itemId(item)) ? "bg-blue-100" : "hover:bg-gray-50"} ${dropTarget === folder.id ? "ring-2 ring-blue-500" : ""}`,
                    onClick: (e) => select(item, e),
                    onDoubleClick: () => !inTrash && openFolder(folder),
                    onMouseDown: (e) => pressRow(item, e),
                    onContextMenu: (e) => !inTrash && openMenu(item, e),
                    ...(inTrash ? {} : dropProps(folder.id)),
                  };
                }
                const file = item.record;
                return {
                  "aria-label": file.name,
                  "aria-selected": selected.has(itemId(item)),
                  title: "Double-click to open in the default app",
                  className: `group ${inTrash ? TRASH_ROW : ROW_COLUMNS} ${selected.has(itemId(item)) ? "bg-blue-100" : "hover:bg-gray-50"}`,
                  onClick: (e) => select(item, e),
                  onDoubleClick: (e) => {
                    if (!(e.target instanceof Element && e.target.closest("button"))) openFile(file);
                  },
                  onMouseDown: (e) => pressRow(item, e),
                  onContextMenu: (e) => !inTrash && openMenu(item, e),
                };
              }}
              renderItem={(item) => {
                if (item.kind === "folder") {
                  const folder = item.record;
                  return (
                    <>
                    {inTrash ? (
                      <span>📁 {folder.name}</span>
                    ) : (
                      <span className="flex min-w-0 items-center gap-1">
                        <button type="button" className="truncate text-left font-semibold" onClick={() => openFolder(folder)}>
                          📁 {folder.name}
                        </button>
                        {isSub(folder) && <span className="rounded bg-gray-200 px-1 text-[10px] font-semibold">SUB</span>}
                      </span>
                    )}
                    <span className="text-gray-500">{inTrash ? `deleted ${dateText(folder.updatedAt)}` : dateText(folder.updatedAt)}</span>
                    {inTrash ? (
                      <TrashButtons
                        name={folder.name}
                        onRestore={() => void run(() => cfmRestoreFolder(folder.id))}
                        onPurge={() => setDialog({ kind: "confirm", ...purgeQuestion(folder.name), confirm: () => cfmPurgeFolder(folder.id) })}
                      />
                    ) : (
                      <>
                        <span className="text-gray-500">—</span>
                        <span className="text-gray-500">{isSub(folder) ? "Sub-Workspace" : "Folder"}</span>
                        <span className="text-right">
                          <button type="button" title="More" aria-label={`More for ${folder.name}`} onClick={(e) => openMenu(item, e)}>
                            ⋯
                          </button>
                        </span>
                      </>
                    )}
                    </>
                  );
                }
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
                        <button type="button" aria-label={`View ${file.name}`} onClick={() => openFile(file)}>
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
                          onClick={() => void run(() => cfmStar(file.id, !file.starred))}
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
                      <TrashButtons
                        name={file.name}
                        onRestore={() => void run(() => cfmRestoreFile(file.id))}
                        onPurge={() => setDialog({ kind: "confirm", ...purgeQuestion(file.name), confirm: () => cfmPurgeFile(file.id) })}
                      />
                    ) : (
                      <span className="flex justify-end gap-2">
                        <button type="button" title="Download" aria-label={`Download ${file.name}`} onClick={() => download(file)}>
                          ⬇
                        </button>
                        <button type="button" title="More" aria-label={`More for ${file.name}`} onClick={(e) => openMenu(item, e)}>
                          ⋯
                        </button>
                      </span>
                    )}
                  </>
                );
              }}
            />
          )}
          {(current || section !== "files") && items.length === 0 && !error && !noAccess && <p>{emptyText(section, search.trim() !== "", allLevel)}</p>}
        </div>
      </main>
      <aside aria-label="Details" className="flex w-64 shrink-0 flex-col gap-3 overflow-y-auto">
        <div className="flex items-center gap-2">
          <input aria-label="Search files" placeholder="Search files" className={`${inputClass} min-w-0 flex-1`} value={search} onChange={(e) => setSearch(e.target.value)} />
          <button type="button" title="List view" aria-label="List view" className={iconButton} aria-pressed={view === "list"} onClick={() => setView("list")}>
            ☰
          </button>
          <button type="button" title="Grid view" aria-label="Grid view" className={iconButton} aria-pressed={view === "grid"} onClick={() => setView("grid")}>
            ▦
          </button>
        </div>
        {section === "files" && place && (
          <div className="flex gap-2">
            <button type="button" className={plainButton} onClick={newFolder}>
              {" New folder"}
            </button>
            <MainButton folder={oneFolder} checking={checking} onDownloadFolder={(f) => void downloadFolder(f)} onUploadFiles={() => void upload()} onUploadFolder={() => void uploadFolder()} />
          </div>
        )}
        {usage && <StorageCard usage={usage} />}
        <TransfersCard
          rows={transfers}
          onCancel={(row) => {
            stopBatch.current = true;
            void cfmCancelUpload(row.id);
          }}
        />
        <SelectionCard
          items={selectedItems}
          holder={holder}
          now={now}
          canDelete={current?.workspaceId != null}
          checking={checking}
          previews={previews.current}
          onOpen={openFile}
          onDownloadFolder={(f) => void downloadFolder(f)}
          onDownloadFiles={(chosen) => void downloadFiles(chosen)}
          onDelete={() => remove(selectedItems)}
        />
      </aside>
      {dropOver && canDrop && (
        <div aria-label="Drop files to upload" className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center border-4 border-dashed border-blue-500 bg-blue-50/80 text-lg font-semibold">
          Drop files to upload
        </div>
      )}
      {spaceMenu && (
        <div role="menu" aria-label="Folder actions" className={`fixed z-40 min-w-[10rem] ${MENU}`} style={{ left: spaceMenu.x, top: spaceMenu.y }}>
          {place && (
            <>
              <SpaceEntry label="New folder…" onChoose={newFolder} close={closeSpaceMenu} />
              <SpaceEntry label="Upload files…" onChoose={() => void upload()} close={closeSpaceMenu} />
              <SpaceEntry label="Upload folder…" onChoose={() => void uploadFolder()} close={closeSpaceMenu} />
            </>
          )}
          <SpaceEntry label="Refresh" onChoose={reload} close={closeSpaceMenu} />
        </div>
      )}
      {menu && (
        <div role="menu" aria-label="File actions" className={`fixed z-40 min-w-[10rem] ${MENU}`} style={{ left: menu.x, top: menu.y }}>
          {menuEntries({
            kind: menu.item.kind,
            section,
            inWorkspace: current?.workspaceId != null,
            starred: menu.item.kind === "file" && menu.item.record.starred,
            locked: menu.item.kind === "file" && isLocked(menu.item.record, now),
            lockedByMe: menu.item.kind === "file" && lockedByMe(menu.item.record, holder, now),
          }).map((entry) => (
            <button key={entry} type="button" role="menuitem" className={MENU_ITEM} onClick={() => act(entry, menu.item)}>
              {entry}
            </button>
          ))}
        </div>
      )}
      {drag?.active && (
        <div aria-live="polite" className="pointer-events-none fixed z-50 bg-white px-2 shadow" style={{ left: drag.x + 14, top: drag.y + 14 }}>
          {moveLabel(drag.items.length)}
        </div>
      )}
      {dialog?.kind === "name" && (
        <NameDialog
          title={dialog.title}
          initial={dialog.initial}
          action={dialog.action}
          onClose={() => setDialog(null)}
          onSubmit={(name) => void run(() => dialog.submit(name))}
        />
      )}
      {dialog?.kind === "confirm" && (
        <ConfirmDialog message={dialog.message} action={dialog.action} onClose={() => setDialog(null)} onConfirm={() => void run(dialog.confirm)} />
      )}
      {dialog?.kind === "copy" && (
        <CopyDialog
          count={dialog.files.length}
          workspaces={workspaces.filter((w) => w.id !== current?.workspaceId && notArchived(w))}
          onClose={() => setDialog(null)}
          onCopy={(target, folder) => copyInto(dialog.files, target, folder)}
        />
      )}
      {dialog?.kind === "folder-download" && (
        <FolderDownloadDialog
          name={dialog.folder.name}
          files={dialog.files}
          bytes={dialog.bytes}
          initialDir={dialog.dir}
          onClose={() => setDialog(null)}
          onDownload={(dir) => startFolderDownload(dialog.workspaceId, dialog.folder, dir)}
        />
      )}
      {viewing !== null && (
        <FileViewer
          files={viewing.files}
          index={viewing.index}
          onIndex={(index) => setViewing({ ...viewing, index })}
          onClose={() => setViewing(null)}
          onOpenOutside={(file) => void run(() => cfmOpen(file.id, file.name))}
          onDownload={download}
          onOpenInTab={
            embedded || workspaceId === undefined
              ? undefined
              : (file) => {
                  setViewing(null);
                  void run(() => cfmOpenInTab(workspaceId, file.id, file.name));
                }
          }
        />
      )}
      {root === null && !error && <p className="sr-only">Loading…</p>}
    </div>
  );
}

function bytesOf(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(`read ${file instanceof File ? file.name : "file"}: ${reader.error?.message ?? "failed"}`);
    reader.readAsArrayBuffer(file);
  });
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
