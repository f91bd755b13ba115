import { useCallback, useEffect, useRef, useState } from "react";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { childrenOf, decideDrop, hostOf, initialOf, siteIcon, targetOverRow, type DropTarget, type TreeNode } from "../../domain/library";
import { useShellEvent } from "../../hooks/useShellEvent";
import {
  createBookmarkFolder,
  deleteBookmark,
  deleteFolder,
  listBookmarkTree,
  moveNode,
  renameBookmark,
  renameFolder,
  type BmNode,
} from "../../ipc/library";
import { openUrlHere } from "../../ipc/workspace_window";
import { BookmarkIcon, FolderIcon } from "./Icons";
import { ImportDialog } from "./ImportDialog";
import { ConfirmDialog, FallbackImage } from "./shared";

const SECTIONS = [
  { root: "bar", heading: "Bookmarks bar", hint: "Shown on the bar in every tab of this workspace" },
  { root: "other", heading: "Other bookmarks", hint: "Filed away - not on the bar" },
] as const;

const nameOf = (n: TreeNode) => n.title || (n.url ? hostOf(n.url) : null) || "Untitled";

interface Drag {
  node: TreeNode;
  x: number;
  y: number;
  target: DropTarget | null;
}

/** The bookmarks page: the two roots as trees, with renaming, deleting, new folders and dragging. */
export function BookmarksView({ workspaceId }: { workspaceId: string }) {
  const [nodes, setNodes] = useState<BmNode[]>([]);
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const [confirmFolder, setConfirmFolder] = useState<BmNode | null>(null);
  const [importing, setImporting] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const press = useRef<{ node: TreeNode; x: number; y: number } | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const swallowClick = useRef(false);
  const clickTimer = useRef<number | null>(null);

  const load = useCallback(() => {
    listBookmarkTree(workspaceId).then(setNodes, () => undefined);
  }, [workspaceId]);
  useEffect(() => load(), [load]);
  useShellEvent(`bookmarks-changed-${workspaceId}`, load);
  useShellEvent("sync-applied", load);

  const setDragState = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  // Finds the drop target under the pointer from the data attributes of rows and sections.
  const targetAt = (x: number, y: number, current: DropTarget | null, dragged: TreeNode): DropTarget | null => {
    const el = document.elementFromPoint?.(x, y) as HTMLElement | null;
    const row = el?.closest<HTMLElement>("[data-node]");
    if (row) {
      const id = row.dataset.node!;
      if (id === dragged.id) return current;
      const node = nodes.find((n) => n.id === id);
      if (!node) return null;
      const rect = row.getBoundingClientRect();
      const r = rect.height > 0 ? (y - rect.top) / rect.height : 0.5;
      const index = childrenOf(nodes, node.parentId).findIndex((n) => n.id === id);
      return targetOverRow(node, index, r);
    }
    const section = el?.closest<HTMLElement>("[data-section]");
    if (section) {
      const root = section.dataset.section!;
      return { parentId: root, index: childrenOf(nodes, root).length };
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
        const decided = decideDrop(nodes, d.node, d.target);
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

  const onNameClick = (node: TreeNode) => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    if (clickTimer.current !== null) return;
    clickTimer.current = window.setTimeout(() => {
      clickTimer.current = null;
      if (node.kind === "folder")
        setExpanded((s) => {
          const next = new Set(s);
          if (next.has(node.id)) next.delete(node.id);
          else next.add(node.id);
          return next;
        });
      else if (node.url) openUrlHere(workspaceId, node.url).catch(() => undefined);
    }, 200);
  };
  const startRename = (node: TreeNode) => {
    if (clickTimer.current !== null) {
      window.clearTimeout(clickTimer.current);
      clickTimer.current = null;
    }
    setRenaming({ id: node.id, text: node.title });
  };
  const saveRename = (node: TreeNode) => {
    const text = renaming?.text.trim() ?? "";
    setRenaming(null);
    if (!text) return;
    (node.kind === "folder" ? renameFolder : renameBookmark)(workspaceId, node.id, text).catch(() => undefined);
  };

  const isSlot = (parentId: string, index: number) =>
    !!drag?.target && !("into" in drag.target) && drag.target.parentId === parentId && drag.target.index === index;

  const renderLevel = (parentId: string, depth: number): React.ReactNode[] => {
    const kids = childrenOf(nodes, parentId);
    const out: React.ReactNode[] = [];
    kids.forEach((node, i) => {
      out.push(<Slot key={`slot-${parentId}-${i}`} shown={isSlot(parentId, i)} depth={depth} />);
      out.push(
        <Row
          key={node.id}
          node={node}
          depth={depth}
          childCount={childrenOf(nodes, node.id).length}
          expanded={expanded.has(node.id)}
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
          onToggle={() =>
            setExpanded((s) => {
              const next = new Set(s);
              if (next.has(node.id)) next.delete(node.id);
              else next.add(node.id);
              return next;
            })
          }
        />,
      );
      if (node.kind === "folder" && expanded.has(node.id)) out.push(...renderLevel(node.id, depth + 1));
    });
    out.push(<Slot key={`slot-${parentId}-end`} shown={isSlot(parentId, kids.length)} depth={depth} />);
    return out;
  };

  const q = search.trim().toLowerCase();
  const matches = q
    ? nodes.filter((n) => n.kind === "bookmark" && (n.title.toLowerCase().includes(q) || (n.url ?? "").toLowerCase().includes(q)))
    : [];

  return (
    <div className="min-h-screen bg-neutral-50 text-neutral-900">
      <div className="mx-auto max-w-[940px] px-6 py-6">
        <header className="mb-4 flex items-center gap-3">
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
        {q ? (
          matches.length === 0 ? (
            <p className="text-neutral-500">No bookmarks match “{search}”.</p>
          ) : (
            <div data-section="search">
              {matches.map((node) => (
                <Row
                  key={node.id}
                  node={node}
                  depth={0}
                  childCount={0}
                  expanded={false}
                  dragged={drag?.node.id === node.id}
                  dropInto={false}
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
                  onDelete={() => deleteBookmark(workspaceId, node.id).catch(() => undefined)}
                  onToggle={() => undefined}
                />
              ))}
            </div>
          )
        ) : (
          SECTIONS.map((section) => {
            const empty = childrenOf(nodes, section.root).length === 0;
            const isTarget = !!drag?.target && !("into" in drag.target) && drag.target.parentId === section.root;
            const highlight = drag && section.root === "bar";
            return (
              <section
                key={section.root}
                data-section={section.root}
                className={`mb-6 rounded-lg bg-white p-4 shadow-sm ${highlight ? "border-2 border-dashed border-blue-400" : "border border-transparent"}`}
              >
                <div className="mb-2 flex items-center">
                  <div className="flex-1">
                    <h2 className="font-semibold">{section.heading}</h2>
                    <p className="text-xs text-neutral-500">{highlight ? "Drop here to pin to the bar" : section.hint}</p>
                  </div>
                  <button
                    type="button"
                    title={`New folder in ${section.heading}`}
                    className="rounded border px-2 py-1 text-xs"
                    onClick={async () => {
                      try {
                        const made = await createBookmarkFolder(workspaceId, section.root, "New folder");
                        setRenaming({ id: made.id, text: made.title });
                      } catch {
                        // the tree stays as fetched
                      }
                    }}
                  >
                    + New folder
                  </button>
                </div>
                {empty ? (
                  <div className={`rounded border border-dashed p-4 text-center text-sm text-neutral-500 ${isTarget ? "bg-blue-50" : ""}`}>
                    {drag
                      ? section.root === "bar"
                        ? "Drop here to pin to the bar"
                        : "Drop here to file it away"
                      : section.root === "bar"
                        ? "Empty - star a page or drag bookmarks here to put them on the bar."
                        : "Empty - drag bookmarks here to file them away."}
                  </div>
                ) : (
                  renderLevel(section.root, 0)
                )}
              </section>
            );
          })
        )}
      </div>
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

function Slot({ shown, depth }: { shown: boolean; depth: number }) {
  if (!shown) return <div className="h-0.5" />;
  return (
    <div className="flex items-center gap-1 py-0.5 text-[10px] font-semibold text-blue-600" style={{ paddingLeft: depth * 24 }} data-testid="insert-slot">
      <span className="h-1.5 w-1.5 rounded-full bg-blue-600" />
      <span className="h-0.5 flex-1 bg-blue-600" />
      INSERT HERE
    </div>
  );
}

function Row(props: {
  node: TreeNode;
  depth: number;
  childCount: number;
  expanded: boolean;
  dragged: boolean;
  dropInto: boolean;
  renaming: string | null;
  onRenameText: (text: string) => void;
  onRenameSave: () => void;
  onRenameCancel: () => void;
  onPointerDown: (e: React.PointerEvent) => void;
  onNameClick: () => void;
  onRename: () => void;
  onDelete: () => void;
  onToggle: () => void;
}) {
  const { node } = props;
  const folder = node.kind === "folder";
  const icon = node.url ? siteIcon(node.url) : null;
  const name = nameOf(node);
  return (
    <div
      data-node={node.id}
      onPointerDown={props.onPointerDown}
      className={`group flex items-center gap-2 rounded px-2 py-1 ${props.dropInto ? "bg-blue-100" : "hover:bg-neutral-100"}`}
      style={{ marginLeft: props.depth * 24, opacity: props.dragged ? 0.4 : 1 }}
    >
      <span title="Drag to move" className="cursor-grab text-neutral-400">
        ⋮⋮
      </span>
      {folder ? (
        <>
          <button type="button" title={props.expanded ? "Collapse" : "Expand"} onClick={props.onToggle} className="w-4 text-neutral-500">
            {props.expanded ? "▾" : "▸"}
          </button>
          <FolderIcon />
        </>
      ) : (
        <FallbackImage sources={icon ? [icon] : []} size={16} fallback={<span className="w-4 text-center text-xs">{initialOf(name)}</span>} />
      )}
      {props.renaming !== null ? (
        <span className="flex flex-1 items-center gap-1">
          <input
            autoFocus
            className="flex-1 rounded border px-1 text-sm"
            value={props.renaming}
            onChange={(e) => props.onRenameText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") props.onRenameSave();
              if (e.key === "Escape") props.onRenameCancel();
            }}
          />
          <button type="button" className="text-xs" onClick={props.onRenameSave}>
            Save
          </button>
          <button type="button" className="text-xs" onClick={props.onRenameCancel}>
            Cancel
          </button>
        </span>
      ) : (
        <span
          className={`flex-1 cursor-pointer truncate text-sm ${folder ? "font-semibold" : ""} ${props.dragged ? "italic" : ""}`}
          title={shownText(folder ? node.title : (node.url ?? ""))}
          onClick={props.onNameClick}
          onDoubleClick={props.onRename}
        >
          <OthersText text={name} />
          {props.dragged ? " - moving…" : ""}
        </span>
      )}
      {folder ? (
        <span className="rounded bg-neutral-100 px-1.5 text-xs text-neutral-600">{props.childCount}</span>
      ) : (
        <span className="hidden text-xs text-neutral-500 sm:inline">{node.url ? hostOf(node.url) : ""}</span>
      )}
      <span className="invisible flex gap-1 group-hover:visible">
        <button type="button" className="text-xs" onClick={props.onRename}>
          Rename
        </button>
        <button type="button" className="text-xs text-red-600" onClick={props.onDelete}>
          Delete
        </button>
      </span>
    </div>
  );
}
