// Dragging ticked rows (or the one pressed) onto the side bar's workspace entries, which moves
// them there. A press becomes a drag after 8 points of travel.
import { useEffect, useRef, useState } from "react";
import { DRAG_START_DISTANCE, type MoveScope } from "../../domain/vaultList";

export interface DropTarget {
  key: string;
  scope: MoveScope;
  workspaceId: string | null;
}

export interface Drag {
  ids: string[];
  x: number;
  y: number;
}

export function useRowDrag(ticked: Set<string>, move: (ids: string[], scope: MoveScope, workspaceId: string | null) => Promise<void>) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const [dropOver, setDropOver] = useState<string | null>(null);
  const press = useRef<{ id: string; x: number; y: number } | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const endedDrag = useRef(false);
  const tickedRef = useRef(ticked);
  tickedRef.current = ticked;
  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const start = press.current;
      if (!start) return;
      if (dragRef.current) {
        dragRef.current = { ...dragRef.current, x: e.clientX, y: e.clientY };
        setDrag(dragRef.current);
        return;
      }
      if (Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) < DRAG_START_DISTANCE) return;
      const ids = tickedRef.current.has(start.id) ? [...tickedRef.current] : [start.id];
      dragRef.current = { ids, x: e.clientX, y: e.clientY };
      setDrag(dragRef.current);
    };
    const onUp = () => {
      press.current = null;
      if (dragRef.current) {
        endedDrag.current = true;
        // The click that ends the drag comes right after this event.
        setTimeout(() => (endedDrag.current = false), 0);
      }
      dragRef.current = null;
      setDrag(null);
      setDropOver(null);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, []);

  /** A row pressed with the main button may become a drag. */
  const pressRow = (id: string, x: number, y: number) => {
    press.current = { id, x, y };
  };
  /** Whether the click now coming ends a drag rather than choosing a row. */
  const endingDrag = () => endedDrag.current;
  const dropProps = (target: DropTarget) => ({
    "data-drop-target": target.key,
    "data-drop-over": dropOver === target.key || undefined,
    onMouseEnter: () => dragRef.current && setDropOver(target.key),
    onMouseLeave: () => setDropOver((k) => (k === target.key ? null : k)),
    onMouseUp: () => {
      const active = dragRef.current;
      if (active) void move(active.ids, target.scope, target.workspaceId);
    },
  });

  return { drag, dropOver, pressRow, endingDrag, dropProps };
}
