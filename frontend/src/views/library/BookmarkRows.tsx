// A bookmark's row in the bookmarks page, and the slot a drag would insert at.
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { hostOf, initialOf, siteIcon, type TreeNode } from "../../domain/library";
import { FolderIcon } from "../../components/library/Icons";
import { FallbackImage } from "../../components/library/shared";


/** A bookmark's name as shown: its title, else its site, else "Untitled". */
export const nameOf = (n: TreeNode) => n.title || (n.url ? hostOf(n.url) : null) || "Untitled";

export function Slot({ depth }: { depth: number }) {
  return (
    <div className="flex items-center gap-1 py-0.5 text-[10px] font-semibold text-blue-600" style={{ paddingLeft: depth * 24 }} data-testid="insert-slot">
      <span className="h-1.5 w-1.5 rounded-full bg-blue-600" />
      <span className="h-0.5 flex-1 bg-blue-600" />
      INSERT HERE
    </div>
  );
}

export function Row(props: {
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
