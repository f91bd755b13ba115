import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { moveCard, type BoardCard } from "../../ipc/board";
import { dropSortOrder } from "../../domain/board";

const DRAG_START_PX = 5;

interface Drag {
  id: string;
  pointerId: number;
  x: number;
  y: number;
  active: boolean;
}

interface DropTarget {
  statusId: string;
  index: number;
}

/**
 * Where a dragged card would land: the column under the point and the place among its cards. The
 * carried card itself follows the pointer, so it is looked through.
 */
function dropTargetAt(x: number, y: number, draggedId: string): DropTarget | null {
  const stack = typeof document.elementsFromPoint === "function" ? document.elementsFromPoint(x, y) : [document.elementFromPoint(x, y)];
  const below = stack.find((el) => el !== null && el.closest(`[data-card-id="${CSS.escape(draggedId)}"]`) === null);
  const column = below?.closest<HTMLElement>("[data-column-id]");
  const statusId = column?.dataset.columnId;
  if (!column || !statusId) return null;
  const cards = [...column.querySelectorAll<HTMLElement>("[data-card-id]")].filter((c) => c.dataset.cardId !== draggedId);
  const index = cards.findIndex((c) => {
    const r = c.getBoundingClientRect();
    return y < r.top + r.height / 2;
  });
  return { statusId, index: index === -1 ? cards.length : index };
}

/** Where a carried card is drawn: its id and how far it has moved from where it was picked up. */
export type Carried = { id: string; dx: number; dy: number };

/**
 * Dragging a card between and within columns; a press that never moves opens the card instead.
 * Pointer events, so a real pointer (mouse, pen or touch) works the same way.
 */
export function useCardDrag(columns: Map<string, BoardCard[]>, act: (work: Promise<unknown>) => Promise<unknown>, open: (id: string) => void) {
  const drag = useRef<Drag | null>(null);
  const [dragging, setDragging] = useState<Carried | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);

  function onCardDown(e: ReactPointerEvent<HTMLElement>, id: string) {
    if (e.button !== 0) return;
    // No text selection starts under a carried card.
    e.preventDefault();
    drag.current = { id, pointerId: e.pointerId, x: e.clientX, y: e.clientY, active: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  }
  function onCardMove(e: ReactPointerEvent<HTMLElement>) {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.active && Math.hypot(dx, dy) < DRAG_START_PX) return;
    d.active = true;
    setDragging({ id: d.id, dx, dy });
    setTarget(dropTargetAt(e.clientX, e.clientY, d.id));
  }
  function onCardUp(e: ReactPointerEvent<HTMLElement>) {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    setDragging(null);
    setTarget(null);
    if (!d.active) {
      open(d.id);
      return;
    }
    const to = dropTargetAt(e.clientX, e.clientY, d.id);
    if (!to) return;
    const order = dropSortOrder(columns.get(to.statusId) ?? [], d.id, to.index);
    void act(moveCard(d.id, to.statusId, order));
  }
  function onCardCancel() {
    drag.current = null;
    setDragging(null);
    setTarget(null);
  }
  return { dragging, target, onCardDown, onCardMove, onCardUp, onCardCancel };
}
