// Moving items by dragging them inside the list onto a folder (or a crumb of the trail).
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import type { Item } from "./filesPanels";
import type { Drag } from "./filesTypes";

// A drag starts once the pointer has moved this far (horizontal plus vertical) from the press.
const DRAG_START_PX = 6;

export function useDragMove({
  canMove,
  dragEnded,
  withSelection,
  moveInto,
}: {
  canMove: boolean;
  /** Set when a drag ends, so the click that ends it selects nothing. */
  dragEnded: RefObject<boolean>;
  withSelection(item: Item): Item[];
  moveInto(moving: Item[], target: string): Promise<void>;
}) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const dropRef = useRef<string | null>(null);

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

  return { drag, dropTarget, pressRow, dropProps };
}
