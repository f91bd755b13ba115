// The star button of the address field and the bookmarks bar under the toolbar's navigation row,
// with the menus the bar opens (a folder's contents, a bookmark's own menu) and the rename dialog.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { useReadOnChanges } from "../../hooks/useReadOnChanges";
import { keepHeld } from "../../hooks/usePagedRows";
import { childrenOf, siteIcon, type TreeNode } from "../../domain/library";
import { isWebAddress } from "../../domain/tabStrip";
import { isBookmarked } from "../../ipc/bookmarks";
import { deleteBookmark, listBookmarkLines, renameBookmark } from "../../ipc/library";

function quietly(call: Promise<unknown>): void {
  call.catch(() => undefined);
}

/** One row of a folder's menu: a node of the folder's subtree with its depth below the folder. */
export interface FolderRow {
  node: TreeNode;
  depth: number;
}

/** The subtree of a folder in reading order; a folder met twice (a cycle of parents) is not entered again. */
export function folderRows(nodes: TreeNode[], folderId: string): FolderRow[] {
  const out: FolderRow[] = [];
  const seen = new Set<string>([folderId]);
  const walk = (parent: string, depth: number) => {
    for (const node of childrenOf(nodes, parent)) {
      if (node.kind === "folder") {
        if (seen.has(node.id)) continue;
        seen.add(node.id);
        out.push({ node, depth });
        walk(node.id, depth + 1);
      } else out.push({ node, depth });
    }
  };
  walk(folderId, 0);
  return out;
}

/**
 * Lines asked for beyond the bar's lines of the reading before (200 for the first): a bar holds a
 * few dozen, a longer one is read again by its count.
 */
const BAR_LINES_MORE = 200;
/** Readings of one change at most: each opens the folders the one before found under the bar. */
const BAR_READS = 8;

/**
 * The nodes under the bar, each folder's subtree included, read as the bookmarks page reads its
 * lines: the bar's lines come first, with every folder under the bar open. The folders found are
 * opened in the next reading until none is new, so a reading after a change that added no folder
 * is one call. Of the rest of the workspace's bookmarks (thousands, filed away) a reading carries
 * at most the margin's lines after the bar's.
 */
export async function readBarNodes(workspaceId: string, known: readonly TreeNode[]): Promise<TreeNode[]> {
  let open = known.filter((n) => n.kind === "folder").map((n) => n.id);
  let limit = known.length + BAR_LINES_MORE;
  for (let reads = 1; ; reads++) {
    const page = await listBookmarkLines(workspaceId, open, "", 0, limit);
    const lines = page.rows.slice(0, page.barLines);
    const folders = lines.filter((l) => l.kind === "folder").map((l) => l.id);
    const opened = new Set(open);
    // A folder not open in this reading hides its children; a page cut short hides the bar's last lines.
    const more = folders.some((id) => !opened.has(id)) || lines.length < page.barLines;
    if (!more || reads >= BAR_READS)
      return lines.map(({ id, kind, parentId, title, url, position }) => ({ id, kind, parentId, title, url, position }));
    open = folders;
    limit = page.barLines + BAR_LINES_MORE;
  }
}

/** The bar's part of the workspace's bookmark tree, read again whenever the workspace's bookmarks change. */
export function useBookmarkTree(workspaceId: string): TreeNode[] {
  const [nodes, setNodes] = useState<TreeNode[]>([]);
  // What the bar shows: a tree read again that says the same is not handed to React at all.
  const shown = useRef(nodes);
  const seq = useRef(0);
  const load = useCallback(() => {
    const mine = ++seq.current;
    readBarNodes(workspaceId, shown.current).then(
      (list) => {
        if (mine !== seq.current) return;
        const next = keepHeld(shown.current, list);
        if (next === shown.current) return;
        shown.current = next;
        setNodes(next);
      },
      () => undefined,
    );
  }, [workspaceId]);
  useEffect(() => load(), [load]);
  useReadOnChanges([`bookmarks-changed-${workspaceId}`], load);
  return nodes;
}

/**
 * Whether the shown page is bookmarked in the workspace. Only web addresses are asked about; any
 * other page counts as not bookmarked. Asked again when the page or the workspace's bookmarks change.
 */
export function useStarred(workspaceId: string, url: string | null): boolean {
  const [starred, setStarred] = useState(false);
  const [changes, setChanges] = useState(0);
  useShellEvent(`bookmarks-changed-${workspaceId}`, () => setChanges((n) => n + 1));
  const web = url !== null && isWebAddress(url) ? url : null;
  useEffect(() => {
    let live = true;
    if (web === null) {
      setStarred(false);
      return undefined;
    }
    isBookmarked(workspaceId, web).then(
      (answer) => live && setStarred(answer),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId, web, changes]);
  return web === null ? false : starred;
}

export function StarButton({ starred, disabled, onClick }: { starred: boolean; disabled: boolean; onClick(): void }) {
  const label = starred ? "Remove this bookmark" : "Bookmark this page";
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={starred}
      title={`${label} (Ctrl+D)`}
      disabled={disabled}
      data-bookmark-star={starred ? "on" : "off"}
      onClick={onClick}
      className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-md hover:bg-raise disabled:opacity-40 disabled:hover:bg-transparent ${
        starred ? "text-brand" : "text-ink-2 hover:text-ink"
      }`}
    >
      <svg width="16" height="16" viewBox="0 0 24 24" fill={starred ? "currentColor" : "none"} stroke="currentColor" strokeWidth="2" strokeLinejoin="round" aria-hidden="true">
        <path d="M12 2.8l2.8 5.7 6.3.9-4.6 4.4 1.1 6.2L12 17l-5.6 3 1.1-6.2-4.6-4.4 6.3-.9z" />
      </svg>
    </button>
  );
}

function Favicon({ url }: { url: string }) {
  const src = siteIcon(url);
  const [failed, setFailed] = useState(false);
  if (!src || failed)
    return (
      <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true" className="shrink-0 text-ink-3">
        <circle cx="12" cy="12" r="9" />
        <path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" />
      </svg>
    );
  return <img src={src} alt="" width={14} height={14} className="shrink-0" onError={() => setFailed(true)} />;
}

function FolderIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinejoin="round" aria-hidden="true" className="shrink-0 text-ink-3">
      <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />
    </svg>
  );
}

const label = (node: TreeNode) => node.title.trim() || node.url || "";

/** What the bar asks of the toolbar when one of its items is used. */
export interface BarActions {
  /** Shows the address in the window's current tab. */
  open(url: string): void;
  /** Opens the address in a new tab of the window. */
  openInNewTab(url: string): void;
}

type BarMenu =
  | { kind: "folder"; folder: TreeNode; x: number; y: number }
  | { kind: "bookmark"; node: TreeNode; x: number; y: number }
  | { kind: "rename"; node: TreeNode };

/**
 * The bookmarks bar: the bookmarks and folders directly on the workspace's bar, in their order. It
 * is left out while the bar holds nothing. `onOpenChange` says whether one of its menus is open, so
 * that the window lets the toolbar cover the page for it; `closeSignal` closes them from outside.
 */
export function BookmarksBar({
  workspaceId,
  nodes,
  actions,
  closeSignal,
  onOpenChange,
}: {
  workspaceId: string;
  nodes: TreeNode[];
  actions: BarActions;
  closeSignal: number;
  onOpenChange(open: boolean): void;
}) {
  const [menu, setMenu] = useState<BarMenu | null>(null);
  useEffect(() => setMenu(null), [closeSignal]);
  useEffect(() => onOpenChange(menu !== null), [menu, onOpenChange]);
  const items = childrenOf(nodes, "bar");

  const openWith = (e: ReactMouseEvent, url: string) => {
    setMenu(null);
    if (e.ctrlKey || e.metaKey || e.button === 1) actions.openInNewTab(url);
    else actions.open(url);
  };
  const showMenu = (e: ReactMouseEvent, node: TreeNode) => {
    e.preventDefault();
    setMenu({ kind: "bookmark", node, x: e.clientX, y: e.clientY });
  };

  if (items.length === 0) return null;
  return (
    <>
      <div role="toolbar" aria-label="Bookmarks bar" data-bookmarks-bar className="flex h-8 items-center gap-0.5 overflow-hidden border-t border-line bg-card px-2">
        {items.map((node) =>
          node.kind === "folder" ? (
            <button
              key={node.id}
              type="button"
              title={node.title}
              data-menu-toggle
              aria-haspopup="menu"
              aria-expanded={menu?.kind === "folder" && menu.folder.id === node.id}
              onClick={(e) => {
                if (menu?.kind === "folder" && menu.folder.id === node.id) return setMenu(null);
                const box = e.currentTarget.getBoundingClientRect();
                setMenu({ kind: "folder", folder: node, x: box.left, y: box.bottom + 2 });
              }}
              className="flex h-6 max-w-[12rem] shrink-0 items-center gap-1.5 rounded px-2 text-[12px] text-ink hover:bg-raise"
            >
              <FolderIcon />
              <span className="truncate">{node.title}</span>
            </button>
          ) : (
            <button
              key={node.id}
              type="button"
              title={`${label(node)}\n${node.url ?? ""}`}
              data-bookmark-id={node.id}
              onClick={(e) => openWith(e, node.url ?? "")}
              onAuxClick={(e) => e.button === 1 && openWith(e, node.url ?? "")}
              onContextMenu={(e) => showMenu(e, node)}
              className="flex h-6 max-w-[12rem] shrink-0 items-center gap-1.5 rounded px-2 text-[12px] text-ink hover:bg-raise"
            >
              <Favicon url={node.url ?? ""} />
              <span className="truncate">{label(node)}</span>
            </button>
          ),
        )}
      </div>
      {menu?.kind === "folder" ? (
        <PlacedMenu label={`Folder ${menu.folder.title}`} x={menu.x} y={menu.y}>
          {folderRows(nodes, menu.folder.id).map(({ node, depth }) =>
            node.kind === "folder" ? (
              <div key={node.id} role="presentation" style={{ paddingLeft: 12 + depth * 14 }} className="flex items-center gap-1.5 py-1 pr-3 text-ink-2">
                <FolderIcon />
                <span className="truncate">{node.title}</span>
              </div>
            ) : (
              <button
                key={node.id}
                type="button"
                role="menuitem"
                title={node.url ?? ""}
                style={{ paddingLeft: 12 + depth * 14 }}
                onClick={(e) => openWith(e, node.url ?? "")}
                onContextMenu={(e) => showMenu(e, node)}
                className="flex w-full items-center gap-1.5 py-1 pr-3 text-left hover:bg-primary-pale"
              >
                <Favicon url={node.url ?? ""} />
                <span className="truncate">{label(node)}</span>
              </button>
            ),
          )}
          {folderRows(nodes, menu.folder.id).length === 0 ? <p className="px-3 py-1 text-ink-3">(empty)</p> : null}
        </PlacedMenu>
      ) : null}
      {menu?.kind === "bookmark" ? (
        <PlacedMenu label="Bookmark menu" x={menu.x} y={menu.y}>
          <MenuItem
            text="Open in New Tab"
            onClick={() => {
              setMenu(null);
              actions.openInNewTab(menu.node.url ?? "");
            }}
          />
          <MenuItem text="Rename…" onClick={() => setMenu({ kind: "rename", node: menu.node })} />
          <MenuItem
            text="Delete"
            onClick={() => {
              setMenu(null);
              quietly(deleteBookmark(workspaceId, menu.node.id));
            }}
          />
        </PlacedMenu>
      ) : null}
      {menu?.kind === "rename" ? (
        <RenameDialog
          title={menu.node.title}
          onCancel={() => setMenu(null)}
          onSave={(title) => {
            setMenu(null);
            quietly(renameBookmark(workspaceId, menu.node.id, title));
          }}
        />
      ) : null}
    </>
  );
}

function MenuItem({ text, onClick }: { text: string; onClick(): void }) {
  return (
    <button type="button" role="menuitem" onClick={onClick} className="block w-full px-3 py-1.5 text-left hover:bg-primary-pale">
      {text}
    </button>
  );
}

/** A menu at a point of the toolbar view, kept inside the window. */
function PlacedMenu({ label: name, x, y, children }: { label: string; x: number; y: number; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  // The view grows over the page only once the window hears that a menu is open: placed again then,
  // the menu is no longer squeezed into the toolbar's own height.
  const [viewSize, setViewSize] = useState(0);
  useEffect(() => {
    const grown = () => setViewSize(window.innerWidth * 100_000 + window.innerHeight);
    window.addEventListener("resize", grown);
    return () => window.removeEventListener("resize", grown);
  }, []);
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (!box) return;
    setPlace({ left: Math.max(4, Math.min(x, window.innerWidth - box.width - 4)), top: Math.max(4, Math.min(y, window.innerHeight - box.height - 4)) });
  }, [x, y, viewSize]);
  return (
    <div
      ref={ref}
      role="menu"
      aria-label={name}
      data-toolbar-menu
      style={{ left: place.left, top: place.top }}
      className="fixed z-50 max-h-[calc(100vh-8px)] min-w-[200px] max-w-[360px] overflow-y-auto rounded-lg border border-line bg-card py-1 text-[13px] text-ink shadow-xl"
    >
      {children}
    </div>
  );
}

/** Asks for a bookmark's new name; an empty name is not saved. */
function RenameDialog({ title, onCancel, onSave }: { title: string; onCancel(): void; onSave(title: string): void }) {
  const [text, setText] = useState(title);
  const trimmed = text.trim();
  return (
    <div role="dialog" aria-label="Rename bookmark" className="fixed left-1/2 top-24 z-50 w-[380px] -translate-x-1/2 rounded-xl border border-line bg-card p-4 shadow-xl">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (trimmed) onSave(trimmed);
        }}
      >
        <label className="block text-[13px] text-ink">
          Name
          <input
            autoFocus
            value={text}
            onChange={(e) => setText(e.target.value)}
            className="mt-1 block w-full rounded-md border border-line bg-app px-2 py-1 text-[13px] text-ink"
          />
        </label>
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" className="rounded-md border border-line px-3 py-1 text-[13px] text-ink" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" disabled={!trimmed} className="rounded-md bg-primary px-3 py-1 text-[13px] text-white disabled:opacity-50">
            Save
          </button>
        </div>
      </form>
    </div>
  );
}
