import { useState, type PointerEvent as ReactPointerEvent } from "react";
import { inputClass } from "../../components/controls";
import type { BoardCard, BoardStatus, Tag } from "../../ipc/board";
import type { Carried } from "./useCardDrag";

interface ColumnProps {
  status: BoardStatus;
  cards: BoardCard[];
  tags: Tag[];
  first: boolean;
  last: boolean;
  highlighted: boolean;
  dragging: Carried | null;
  onMove: (step: number) => void;
  onRename: (name: string) => void;
  onRemove: () => void;
  onAddCard: (title: string) => Promise<unknown>;
  onCardDown: (e: ReactPointerEvent<HTMLElement>, id: string) => void;
  onCardMove: (e: ReactPointerEvent<HTMLElement>) => void;
  onCardUp: (e: ReactPointerEvent<HTMLElement>) => void;
  onCardCancel: () => void;
}
/** One status column: its name with rename, move and delete, its cards, and the field that adds a task. */
export function BoardColumn(p: ColumnProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const tagById = new Map(p.tags.map((t) => [t.id, t]));
  return (
    <section
      data-column-id={p.status.id}
      aria-label={p.status.name}
      className={`flex w-64 shrink-0 flex-col rounded bg-gray-100 p-2 dark:bg-neutral-800 ${p.highlighted ? "ring-2 ring-indigo-500" : ""}`}
    >
      <div className="mb-2 flex items-center gap-1">
        {editing === null ? (
          <h2 className="flex-1 truncate font-semibold" onDoubleClick={() => setEditing(p.status.name)} title="Double-click to rename">
            {p.status.name}
            {p.status.isDone ? " ✓" : ""}
            <span className="ml-1 text-xs text-gray-500">{p.cards.length}</span>
          </h2>
        ) : (
          <form
            className="flex-1"
            onSubmit={(e) => {
              e.preventDefault();
              p.onRename(editing);
              setEditing(null);
            }}
          >
            <input aria-label="Column name" autoFocus className={inputClass + " w-full"} value={editing} onChange={(e) => setEditing(e.target.value)} onBlur={() => setEditing(null)} />
          </form>
        )}
        <button type="button" aria-label={`Rename ${p.status.name}`} className="px-1" onClick={() => setEditing(p.status.name)}>
          ✎
        </button>
        <button type="button" aria-label={`Move ${p.status.name} left`} className="px-1" disabled={p.first} onClick={() => p.onMove(-1)}>
          ‹
        </button>
        <button type="button" aria-label={`Move ${p.status.name} right`} className="px-1" disabled={p.last} onClick={() => p.onMove(1)}>
          ›
        </button>
        <button type="button" aria-label={`Delete ${p.status.name}`} className="px-1 text-red-700" onClick={p.onRemove}>
          ×
        </button>
      </div>
      <ul className="flex min-h-16 flex-1 flex-col gap-2">
        {p.cards.map((card) => {
          const carried = p.dragging?.id === card.id ? p.dragging : null;
          return (
            <li
              key={card.id}
              data-card-id={card.id}
              role="button"
              tabIndex={0}
              aria-label={card.title}
              className={`cursor-grab touch-none select-none rounded bg-white p-2 shadow dark:bg-neutral-700 ${carried ? "relative z-10 opacity-80" : ""}`}
              style={carried ? { transform: `translate(${carried.dx}px, ${carried.dy}px)` } : undefined}
              onPointerDown={(e) => p.onCardDown(e, card.id)}
              onPointerMove={p.onCardMove}
              onPointerUp={p.onCardUp}
              onPointerCancel={p.onCardCancel}
            >
              <span className={card.completedAt !== null ? "line-through" : ""}>{card.title}</span>
              {card.tagIds.length > 0 && (
                <span className="mt-1 flex flex-wrap gap-1">
                  {card.tagIds.map((id) => {
                    const tag = tagById.get(id);
                    return tag ? (
                      <span key={id} className="rounded px-1 text-xs text-white" style={{ backgroundColor: tag.colour }}>
                        {tag.name}
                      </span>
                    ) : null;
                  })}
                </span>
              )}
            </li>
          );
        })}
      </ul>
      <form
        className="mt-2"
        onSubmit={(e) => {
          e.preventDefault();
          void p.onAddCard(title).then(() => setTitle(""));
        }}
      >
        <input aria-label={`New task in ${p.status.name}`} placeholder="Add a task" className={inputClass + " w-full"} value={title} onChange={(e) => setTitle(e.target.value)} />
      </form>
    </section>
  );
}
