import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { WindowedList } from "../../components/WindowedList";
import { usePagedRows } from "../../hooks/usePagedRows";
import { decideLineDrop, initialOf, targetOverRow, type DropTarget } from "../../domain/library";
import { useReadOnChanges } from "../../hooks/useReadOnChanges";
import {
  createBookmarkFolder,
  deleteBookmark,
  deleteFolder,
  listBookmarkLines,
  moveNode,
  renameBookmark,
  renameFolder,
  type BmLine,
} from "../../ipc/library";
import { openUrlHere } from "../../ipc/workspace_window";
import { BookmarkIcon, FolderIcon } from "./Icons";
import { ImportDialog } from "./ImportDialog";
import { ConfirmDialog } from "./shared";

import { nameOf, Row, Slot } from "./BookmarkRows";
const SECTIONS = [
  { root: "bar", heading: "Bookmarks bar", hint: "Shown on the bar in every tab of this workspace" },
  { root: "other", heading: "Other bookmarks", hint: "Filed away - not on the bar" },
] as const;
type Section = (typeof SECTIONS)[number];

/** Lines read at a time; the next page is read as the list's end comes into view. */
const PAGE_LINES = 300;
/** A search is asked of the back end once typing pauses this long. */
const SEARCH_PAUSE_MS = 150;

// The list as drawn: a root's heading, its empty note, and the tree's lines.
type PageLine = { kind: "section"; key: string; section: Section } | { kind: "empty"; key: string; section: Section } | { kind: "node"; key: string; line: BmLine };
const lineKey = (line: PageLine) => line.key;

interface Drag {
  node: BmLine;
  x: number;
  y: number;
  target: DropTarget | null;
}

/**
 * The bookmarks page: the two roots as trees, with renaming, deleting, new folders and dragging.
 * The back end answers a page of the lines shown (the open folders' children among them) and only
 * the lines on screen are drawn.
 */
export function BookmarksView({ workspaceId }: { workspaceId: string }) {
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  // A folder just made names its root: it is named in the root's heading while its line is not read yet.
  const [renaming, setRenaming] = useState<{ id: string; text: string; root?: string } | null>(null);
  const [confirmFolder, setConfirmFolder] = useState<BmLine | null>(null);
  const [importing, setImporting] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const press = useRef<{ node: BmLine; x: number; y: number } | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const swallowClick = useRef(false);
  const clickTimer = useRef<number | null>(null);

  useEffect(() => {
    const t = setTimeout(() => setQuery(search.trim()), SEARCH_PAUSE_MS);
    return () => clearTimeout(t);
  }, [search]);
  // The open folders are read at the time of each page, so opening one reads the lines already
  // loaded again (the scroll position stays) instead of starting the list over.
  const open = useRef(expanded);
  open.current = expanded;
  const fetchPage = useCallback((offset: number, limit: number) => listBookmarkLines(workspaceId, [...open.current], query, offset, limit), [workspaceId, query]);
  const paged = usePagedRows(fetchPage, PAGE_LINES);
  const { reload } = paged;
  // A folder opened or closed reads the lines again (a new search starts the list over by itself).
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) first.current = false;
    else reloadRef.current();
  }, [expanded]);
  // A sync round announces both at once: one read answers them.
  useReadOnChanges([`bookmarks-changed-${workspaceId}`, "sync-applied"], reload);

  const nodes = paged.rows;
  const last = paged.last;
  const childCount = useCallback(
    (parentId: string) =>
      parentId === "bar" ? (last?.barChildren ?? 0) : parentId === "other" ? (last?.otherChildren ?? 0) : (nodes.find((n) => n.id === parentId)?.childCount ?? 0),
    [last, nodes],
  );

  const toggleFolder = (id: string) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const setDragState = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  // Finds the drop target under the pointer from the data attributes of rows and sections.
  const targetAt = (x: number, y: number, current: DropTarget | null, dragged: BmLine): DropTarget | null => {
    const el = document.elementFromPoint?.(x, y) as HTMLElement | null;
    const row = el?.closest<HTMLElement>("[data-node]");
    if (row) {
      const id = row.dataset.node!;
      if (id === dragged.id) return current;
      const node = nodes.find((n) => n.id === id);
      if (!node) return null;
      const rect = row.getBoundingClientRect();
      const r = rect.height > 0 ? (y - rect.top) / rect.height : 0.5;
      return targetOverRow(node, node.index, r);
    }
    const section = el?.closest<HTMLElement>("[data-section]");
    if (section) {
      const root = section.dataset.section!;
      return { parentId: root, index: childCount(root) };
    }
    return null;
  };

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      const d = dragRef.current;
      if (!d) {
        if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < 6) return;
        document.body.style.userSelect = "none";
        setDragState({ node: p.node, x: e.clientX, y: e.clientY, target: null });
        return;
      }
      setDragState({ ...d, x: e.clientX, y: e.clientY, target: targetAt(e.clientX, e.clientY, d.target, d.node) });
    };
    const up = () => {
      const d = dragRef.current;
      press.current = null;
      if (d) {
        swallowClick.current = true;
        const decided = decideLineDrop(nodes, d.node, d.target, childCount);
        if (decided) moveNode(workspaceId, d.node.id, d.node.kind, decided.parentId, decided.index).catch(() => undefined);
      }
      document.body.style.userSelect = "";
      setDragState(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  });

  const onNameClick = (node: BmLine) => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    if (clickTimer.current !== null) return;
    clickTimer.current = window.setTimeout(() => {
      clickTimer.current = null;
      if (node.kind === "folder") toggleFolder(node.id);
      else if (node.url) openUrlHere(workspaceId, node.url).catch(() => undefined);
    }, 200);
  };
  const startRename = (node: BmLine) => {
    if (clickTimer.current !== null) {
      window.clearTimeout(clickTimer.current);
      clickTimer.current = null;
    }
    setRenaming({ id: node.id, text: node.title });
  };
  const saveRename = (node: BmLine) => {
    const text = renaming?.text.trim() ?? "";
    setRenaming(null);
    if (!text) return;
    (node.kind === "folder" ? renameFolder : renameBookmark)(workspaceId, node.id, text).catch(() => undefined);
  };

  // The name of a folder just made whose line is further down than the lines read.
  const saveFolderName = (pending: { id: string; text: string }) => {
    const text = pending.text.trim();
    setRenaming(null);
    if (text) renameFolder(workspaceId, pending.id, text).catch(() => undefined);
  };

  const isSlot = (parentId: string, index: number) =>
    !!drag?.target && !("into" in drag.target) && drag.target.parentId === parentId && drag.target.index === index;

  const searching = query !== "";
  const barLines = last?.barLines ?? 0;
  // The headings and empty notes go between the lines read: the other root's heading once the bar's lines are all here.
  const lines = useMemo((): PageLine[] => {
    const asNode = (line: BmLine): PageLine => ({ kind: "node", key: line.id, line });
    if (searching) return nodes.map(asNode);
    if (!last) return [];
    const [bar, other] = SECTIONS;
    const out: PageLine[] = [{ kind: "section", key: "section:bar", section: bar }];
    if (last.barChildren === 0) out.push({ kind: "empty", key: "empty:bar", section: bar });
    out.push(...nodes.slice(0, barLines).map(asNode));
    if (nodes.length >= barLines) {
      out.push({ kind: "section", key: "section:other", section: other });
      if (last.otherChildren === 0) out.push({ kind: "empty", key: "empty:other", section: other });
      out.push(...nodes.slice(barLines).map(asNode));
    }
    return out;
  }, [nodes, last, barLines, searching]);
  const unread = Math.max(0, (paged.total ?? 0) - nodes.length) + (!searching && nodes.length < barLines ? 1 : 0);

  const newFolder = async (root: string) => {
    try {
      const made = await createBookmarkFolder(workspaceId, root, "New folder");
      setRenaming({ id: made.id, text: made.title, root });
    } catch {
      // the tree stays as fetched
    }
  };

  const renderLine = (item: PageLine) => {
    if (item.kind === "section") {
      const { section } = item;
      const highlight = drag && section.root === "bar";
      return (
        <div data-section={section.root} className={`mx-auto flex max-w-[940px] items-center px-6 pt-5 pb-2 ${highlight ? "rounded bg-blue-50" : ""}`}>
          <div className="flex-1">
            <h2 className="font-semibold">{section.heading}</h2>
            <p className="text-xs text-neutral-500">{highlight ? "Drop here to pin to the bar" : section.hint}</p>
          </div>
          {renaming?.root === section.root && !nodes.some((n) => n.id === renaming.id) ? (
            <span className="flex items-center gap-1">
              <input
                autoFocus
                aria-label="New folder's name"
                className="rounded border px-1 text-sm"
                value={renaming.text}
                onChange={(e) => setRenaming({ ...renaming, text: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter") saveFolderName(renaming);
                  if (e.key === "Escape") setRenaming(null);
                }}
              />
              <button type="button" className="text-xs" onClick={() => saveFolderName(renaming)}>
                Save
              </button>
              <button type="button" className="text-xs" onClick={() => setRenaming(null)}>
                Cancel
              </button>
            </span>
          ) : (
            <button type="button" title={`New folder in ${section.heading}`} className="rounded border bg-white px-2 py-1 text-xs" onClick={() => void newFolder(section.root)}>
              + New folder
            </button>
          )}
        </div>
      );
    }
    if (item.kind === "empty") {
      const root = item.section.root;
      const isTarget = isSlot(root, 0);
      return (
        <div data-section={root} className="mx-auto max-w-[940px] px-6">
          <div className={`rounded border border-dashed bg-white p-4 text-center text-sm text-neutral-500 ${isTarget ? "bg-blue-50" : ""}`}>
            {drag
              ? root === "bar"
                ? "Drop here to pin to the bar"
                : "Drop here to file it away"
              : root === "bar"
                ? "Empty - star a page or drag bookmarks here to put them on the bar."
                : "Empty - drag bookmarks here to file them away."}
          </div>
        </div>
      );
    }
    const node = item.line;
    const siblings = childCount(node.parentId);
    return (
      <div className="mx-auto max-w-[940px] px-6">
        {!searching && isSlot(node.parentId, node.index) ? <Slot depth={node.depth} /> : null}
        <Row
          node={node}
          depth={searching ? 0 : node.depth}
          childCount={node.childCount}
          expanded={!searching && expanded.has(node.id)}
          dragged={drag?.node.id === node.id}
          dropInto={!!drag?.target && "into" in drag.target && drag.target.into === node.id}
          renaming={renaming?.id === node.id ? renaming.text : null}
          onRenameText={(text) => setRenaming({ id: node.id, text })}
          onRenameSave={() => saveRename(node)}
          onRenameCancel={() => setRenaming(null)}
          onPointerDown={(e) => {
            if (e.button !== 0 || renaming) return;
            press.current = { node, x: e.clientX, y: e.clientY };
          }}
          onNameClick={() => onNameClick(node)}
          onRename={() => startRename(node)}
          onDelete={() => (node.kind === "folder" ? setConfirmFolder(node) : deleteBookmark(workspaceId, node.id).catch(() => undefined))}
          onToggle={() => toggleFolder(node.id)}
        />
        {!searching && node.index === siblings - 1 && isSlot(node.parentId, siblings) ? <Slot depth={node.depth} /> : null}
      </div>
    );
  };

  return (
    <div className="flex h-screen flex-col bg-neutral-50 text-neutral-900">
      <header className="mx-auto flex w-full max-w-[940px] items-center gap-3 px-6 pt-6 pb-2">
        <BookmarkIcon size={22} />
        <div className="flex-1">
          <h1 className="text-xl font-semibold">Bookmarks</h1>
          <p className="text-sm text-neutral-500">
            {drag ? `Moving “${nameOf(drag.node)}” - release over the bar to pin it` : "Drag to reorder · move items between the bar and folders"}
          </p>
        </div>
        <input
          className="w-56 rounded-full border border-neutral-300 bg-white px-3 py-1 text-sm"
          placeholder="Search bookmarks"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <button
          type="button"
          title="Import bookmarks from Chrome or Edge"
          className="rounded border bg-white px-3 py-1 text-sm"
          onClick={() => setImporting(true)}
        >
          ⤓ Import
        </button>
      </header>
      <main className="flex min-h-0 flex-1 flex-col" data-section={searching ? "search" : undefined}>
        {searching && paged.total === 0 ? <p className="mx-auto w-full max-w-[940px] px-6 text-neutral-500">No bookmarks match “{query}”.</p> : null}
        {lines.length > 0 && (
          <WindowedList
            label="Bookmarks"
            role="list"
            className="min-h-0 flex-1 pb-6"
            items={lines}
            itemKey={lineKey}
            rowHeight={32}
            measure
            scrollKey={`bookmarks-${workspaceId}-${searching ? "search" : "tree"}`}
            onNearEnd={paged.loadMore}
            totalItems={lines.length + unread}
            onWantAll={paged.loadAll}
            onActivate={(item) => item.kind === "node" && onNameClick(item.line)}
            renderItem={renderLine}
          />
        )}
      </main>
      {drag && (
        <div className="pointer-events-none fixed z-50 flex items-center gap-2 rounded bg-white px-2 py-1 text-sm shadow-lg" style={{ left: drag.x + 12, top: drag.y + 10 }}>
          <span>{drag.node.kind === "folder" ? <FolderIcon /> : initialOf(nameOf(drag.node))}</span>
          <span>{nameOf(drag.node)}</span>
          <span className="rounded bg-blue-100 px-1 text-[10px] font-semibold text-blue-700">MOVING</span>
        </div>
      )}
      {confirmFolder && (
        <ConfirmDialog
          title="Delete folder?"
          message={`“${confirmFolder.title}” and everything inside it will be permanently deleted.`}
          confirmLabel="Delete"
          onCancel={() => setConfirmFolder(null)}
          onConfirm={() => {
            const id = confirmFolder.id;
            setConfirmFolder(null);
            deleteFolder(workspaceId, id).catch(() => undefined);
          }}
        />
      )}
      {importing && <ImportDialog workspaceId={workspaceId} onClose={() => setImporting(false)} />}
    </div>
  );
}
