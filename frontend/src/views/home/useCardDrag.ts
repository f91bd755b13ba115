// Dragging a workspace card: onto the middle of another card it nests there (once asked), anywhere
// else on a card it moves there in the person's own order. A press becomes a drag after 8 points.
import { useEffect, useMemo, useRef, useState } from "react";
import { accountPrefSet } from "../../ipc/account_prefs";
import type { HomeWorkspaceRecord } from "../../ipc/home";
import { inNestZone, moveInOrder, nestRefusal, type HomeMembership, type SortMode } from "../../domain/home";

const ignore = () => undefined;

interface Drag {
  id: string;
  startX: number;
  startY: number;
  started: boolean;
  x: number;
  y: number;
  /** The cards' order when the drag started: what the grid shows until the drop. */
  order?: string[];
}

export function useCardDrag({
  canStart,
  cards,
  sortMode,
  order,
  byId,
  workspaces,
  memberMap,
  defaultId,
  chooseSort,
  setOrder,
  onNest,
  onRefused,
}: {
  /** Cards are dragged in the Active view while no search narrows it. */
  canStart: boolean;
  cards: HomeWorkspaceRecord[];
  sortMode: SortMode;
  order: string[];
  byId: Map<string, HomeWorkspaceRecord>;
  workspaces: HomeWorkspaceRecord[];
  memberMap: Map<string, HomeMembership>;
  defaultId: string | null;
  chooseSort(mode: SortMode): void;
  setOrder: React.Dispatch<React.SetStateAction<string[]>>;
  /** A card dropped on another's middle that may nest there: the nesting is asked for. */
  onNest(childId: string, parentId: string): void;
  /** A card dropped where it cannot nest: why. */
  onRefused(text: string): void;
}) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const [nestTarget, setNestTarget] = useState<string | null>(null);
  const [moveMark, setMoveMark] = useState<{ id: string; side: "before" | "after" } | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const suppressClick = useRef(false);
  const pendingStep = useRef<{ timer: ReturnType<typeof setTimeout>; key: string } | null>(null);
  const pendingReorder = useRef<{ id: string; index: number } | null>(null);
  const nestRef = useRef<string | null>(null);

  // While dragging, the cards keep the order they had when the drag started. It is the drag's own
  // copy: a read of the stored preferences during the drag (a sync or a focus) brings the order
  // and sort stored before, and the target would slide from under the pointer.
  const dragOrder = drag?.started ? drag.order : undefined;
  const displayCards = useMemo(() => {
    if (!dragOrder) return cards;
    const position = new Map(dragOrder.map((id, i) => [id, i]));
    return [...cards].sort((a, b) => (position.get(a.id) ?? 1e9) - (position.get(b.id) ?? 1e9));
  }, [cards, dragOrder]);

  const clearPendingStep = () => {
    if (pendingStep.current) clearTimeout(pendingStep.current.timer);
    pendingStep.current = null;
  };

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.started) {
        if (Math.abs(e.clientX - d.startX) + Math.abs(e.clientY - d.startY) < 8) return;
        d.started = true;
        suppressClick.current = true;
        const current = cards.map((c) => c.id);
        d.order = current;
        setOrder(current);
        if (sortMode !== "custom") chooseSort("custom");
      }
      d.x = e.clientX;
      d.y = e.clientY;
      setDrag({ ...d });
      const under = document.elementFromPoint?.(e.clientX, e.clientY)?.closest<HTMLElement>("[data-workspace-id]");
      const overId = under?.dataset.workspaceId ?? null;
      if (!under || !overId || overId === d.id || !cards.some((c) => c.id === overId)) {
        clearPendingStep();
        pendingReorder.current = null;
        nestRef.current = null;
        setNestTarget(null);
        setMoveMark(null);
        return;
      }
      const rect = under.getBoundingClientRect();
      const nest = inNestZone(e.clientX - rect.left, e.clientY - rect.top, rect.width, rect.height);
      const key = `${overId}:${nest ? "nest" : "reorder"}`;
      if (pendingStep.current?.key === key) return;
      clearPendingStep();
      if (!nest && nestRef.current) {
        nestRef.current = null;
        setNestTarget(null);
      }
      setMoveMark(null);
      const shown = d.order ?? order;
      const index = shown.indexOf(overId);
      pendingStep.current = {
        key,
        timer: setTimeout(
          () => {
            pendingStep.current = null;
            if (nest) {
              nestRef.current = overId;
              setNestTarget(overId);
              setMoveMark(null);
            } else {
              // The cards stay where they are while the pointer is over them: moving them now
              // would slide the card aimed at from under the pointer. The mark shows where the
              // carried card lands on release.
              setMoveMark({ id: overId, side: shown.indexOf(d.id) < index ? "after" : "before" });
            }
          },
          nest ? 120 : 160,
        ),
      };
      pendingReorder.current = nest ? null : { id: d.id, index };
    };
    const up = () => {
      const d = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      clearPendingStep();
      if (!d?.started) return;
      const target = nestRef.current;
      nestRef.current = null;
      setNestTarget(null);
      setMoveMark(null);
      setOrder((o) => {
        let next = d.order ?? o;
        if (!target && pendingReorder.current) next = moveInOrder(o, pendingReorder.current.id, pendingReorder.current.index);
        pendingReorder.current = null;
        accountPrefSet("home_order", JSON.stringify(next)).catch(ignore);
        return next;
      });
      if (target) {
        const child = byId.get(d.id);
        const parent = byId.get(target);
        if (!child || !parent) return;
        const refusal = nestRefusal(child, parent, workspaces, memberMap, defaultId);
        if (refusal) onRefused(refusal);
        else onNest(child.id, parent.id);
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    // The listeners follow one drag; they read the latest lists through this render's closure.
  }, [drag, cards, sortMode, order, byId, workspaces, memberMap, defaultId, chooseSort, setOrder, onNest, onRefused]);

  const startDrag = (id: string) => (e: React.PointerEvent) => {
    if (e.button !== 0 || !canStart) return;
    suppressClick.current = false;
    const d = { id, startX: e.clientX, startY: e.clientY, started: false, x: e.clientX, y: e.clientY };
    dragRef.current = d;
    setDrag(d);
  };
  /** Whether the click now coming ends a drag rather than opening the card. */
  const consumeDragClick = () => {
    const was = suppressClick.current;
    suppressClick.current = false;
    return was;
  };

  return { drag, nestTarget, moveMark, displayCards, startDrag, consumeDragClick };
}
