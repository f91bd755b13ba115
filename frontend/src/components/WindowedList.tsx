import { type HTMLAttributes, type KeyboardEvent, type ReactNode, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

// Scroll positions by list, so a list that is shown again (a dialog closed, the screen reopened in
// the same page) opens where the person left it.
const savedScroll = new Map<string, number>();

/** Forgets every list's scroll position: a page that starts over (a test) opens its lists at the top. */
export function forgetScrollPositions(): void {
  savedScroll.clear();
}

/** Rows above and below the visible part that are drawn too, so a fast scroll shows no gap. */
const OVERSCAN = 4;
/** How many screens before the end the next page is asked for, so it is here before the edge. */
const PREFETCH_SCREENS = 3;

export interface WindowRange {
  /** First and one-past-last row drawn. */
  first: number;
  last: number;
}

/**
 * Which rows of a list are drawn at a scroll position: those that meet the viewport plus `overscan`
 * on each side. `offsets[i]` is the top of row i and `offsets[rows]` the list's height.
 */
export function windowOf(offsets: readonly number[], scrollTop: number, viewport: number, overscan = OVERSCAN): WindowRange {
  const rows = offsets.length - 1;
  const top = (i: number) => offsets[i] ?? 0;
  if (rows <= 0) return { first: 0, last: 0 };
  // The last row whose top is at or above the viewport's top.
  let lo = 0;
  let hi = rows - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (top(mid) <= scrollTop) lo = mid;
    else hi = mid - 1;
  }
  let end = lo;
  while (end < rows && top(end) < scrollTop + viewport) end++;
  return { first: Math.max(0, lo - overscan), last: Math.min(rows, Math.max(end, lo + 1) + overscan) };
}

export interface WindowedListProps<T> {
  /** Every item of the list (not only those drawn). */
  items: readonly T[];
  /** An item's stable key: keeps the focused item and measured heights with their item across reloads. */
  itemKey: (item: T) => string;
  renderItem: RenderItem<T>;
  /** Height of a row in px; with `measure` only a first guess that each drawn row corrects. */
  rowHeight: number;
  measure?: boolean;
  /** Items side by side in one row (a grid of cards); arrows left and right move within it. */
  columns?: number;
  /** The accessible name of the list. */
  label: string;
  /** "listbox" for rows that are picked as a whole, "list" for rows holding buttons of their own. */
  role?: "listbox" | "list";
  isSelected?: (item: T, index: number) => boolean;
  /** Enter on the focused item. */
  onActivate?: (item: T, index: number) => void;
  /** Space on the focused item. */
  onToggle?: (item: T, index: number) => void;
  /** The keyboard moved the focus to this item (a screen whose selection follows the focus). */
  onMove?: (item: T, index: number) => void;
  /** Attributes and handlers of an item's own element (its name, title, pointer handlers). */
  itemProps?: (item: T, index: number) => HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, unknown>;
  /** Called when the drawn rows come within three screens of the end: time to load the next page. */
  onNearEnd?: () => void;
  /** How many items the whole list holds when only the first are read (a list read in pages). */
  totalItems?: number;
  /** End was pressed before the whole list was read: read the rest; the focus goes to the end once it is here. */
  onWantAll?: () => void;
  /** Remembers the scroll position under this name for the page's life. */
  scrollKey?: string;
  className?: string;
  /** The viewport's height before it is laid out (and in a test page without layout). */
  initialHeight?: number;
}

type ItemState = { active: boolean; selected: boolean };
type RenderItem<T> = (item: T, index: number, state: ItemState) => ReactNode;

// An item's content, drawn again only when the item, its place, its state or the way items are
// drawn changed: a scroll draws the rows that came into view, not every row on screen again.
const ItemContent = memo(function ItemContent({ item, index, active, selected, render }: ItemState & { item: unknown; index: number; render: RenderItem<unknown> }) {
  return render(item, index, { active, selected });
});

function typingIn(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

/**
 * A list that draws only the rows on screen: a few dozen elements whatever its length. Keyboard:
 * arrows, Page Up/Down, Home/End move the focus (one item in the tab order, roving), Enter activates,
 * Space toggles. The focused item stays drawn while it is scrolled away, so focus is never lost.
 */
export function WindowedList<T>({
  items,
  itemKey: keyOfItem,
  renderItem,
  rowHeight,
  measure = false,
  columns = 1,
  label,
  role = "listbox",
  isSelected,
  onActivate,
  onToggle,
  onMove,
  itemProps,
  onNearEnd,
  totalItems,
  onWantAll,
  scrollKey,
  className,
  initialHeight = 600,
}: WindowedListProps<T>) {
  const count = items.length;
  // Each item's key worked out once per list: the offsets are laid out again whenever a drawn row is
  // measured (every few frames of a scroll), and a key made afresh for every item each time was
  // thousands of new strings a frame for the collector.
  const keys = useMemo(() => items.map(keyOfItem), [items, keyOfItem]);
  const itemKey = useCallback((index: number) => keys[index] ?? "", [keys]);
  const scroller = useRef<HTMLDivElement | null>(null);
  const [scrollTop, setScrollTop] = useState(() => (scrollKey ? (savedScroll.get(scrollKey) ?? 0) : 0));
  const [viewport, setViewport] = useState(initialHeight);
  const [activeKey, setActiveKey] = useState<string | null>(null);
  // Measured heights by row key. Kept in place (a long list measures thousands of rows as it is
  // scrolled); `measuredVersion` tells the offsets that one changed.
  const heights = useRef(new Map<string, number>());
  const [measuredVersion, setMeasuredVersion] = useState(0);
  const body = useRef<HTMLDivElement | null>(null);
  const focusAfterMove = useRef(false);
  const cols = Math.max(1, Math.floor(columns));
  const rows = Math.ceil(count / cols);

  const offsets = useMemo(() => {
    const out = new Array<number>(rows + 1);
    out[0] = 0;
    const measured = heights.current;
    for (let r = 0; r < rows; r++) out[r + 1] = (out[r] ?? 0) + (measure ? (measured.get(itemKey(r * cols)) ?? rowHeight) : rowHeight);
    return out;
    // measuredVersion stands for the heights held in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, cols, measure, measuredVersion, itemKey, rowHeight]);
  const total = offsets[rows] ?? 0;

  const activeIndex = useMemo(() => {
    if (activeKey === null) return -1;
    for (let i = 0; i < count; i++) if (itemKey(i) === activeKey) return i;
    return -1;
  }, [activeKey, count, itemKey]);
  // The item in the tab order: the focused one, or the first.
  const tabIndexItem = activeIndex >= 0 ? activeIndex : 0;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (scrollKey && savedScroll.has(scrollKey)) el.scrollTop = savedScroll.get(scrollKey) ?? 0;
    const size = () => {
      if (el.clientHeight > 0) setViewport(el.clientHeight);
    };
    size();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(size);
    watch.observe(el);
    return () => watch.disconnect();
  }, [scrollKey]);

  const range = windowOf(offsets, scrollTop, viewport);
  const nearEnd = rows > 0 && range.last >= rows - PREFETCH_SCREENS * Math.ceil(viewport / rowHeight);
  useEffect(() => {
    if (nearEnd) onNearEnd?.();
  }, [nearEnd, onNearEnd, count]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    setScrollTop(el.scrollTop);
    if (scrollKey) savedScroll.set(scrollKey, el.scrollTop);
  };

  // The drawn rows are measured once each commit, all together: one layout, and one more render
  // only when a height changed.
  useLayoutEffect(() => {
    const el = body.current;
    if (!measure || !el) return;
    let changed = false;
    for (const row of el.children) {
      const key = row instanceof HTMLElement ? row.dataset.rowKey : undefined;
      const h = row instanceof HTMLElement ? row.offsetHeight : 0;
      // A row as tall as the offsets already take it to be changes nothing: no layout again.
      if (key === undefined || h <= 0 || (heights.current.get(key) ?? rowHeight) === h) continue;
      heights.current.set(key, h);
      changed = true;
    }
    if (changed) setMeasuredVersion((v) => v + 1);
  }, [measure, items, renderItem, range.first, range.last, activeIndex, cols, rowHeight]);

  // Brings a row into view by moving the scroll position, then focuses its item once it is drawn.
  const moveTo = (index: number) => {
    const target = Math.max(0, Math.min(count - 1, index));
    if (count === 0) return;
    const row = Math.floor(target / cols);
    const el = scroller.current;
    if (el) {
      const top = offsets[row] ?? 0;
      const bottom = offsets[row + 1] ?? top;
      let next = el.scrollTop;
      if (top < next) next = top;
      else if (bottom > next + viewport) next = bottom - viewport;
      if (next !== el.scrollTop) {
        el.scrollTop = next;
        setScrollTop(next);
        if (scrollKey) savedScroll.set(scrollKey, next);
      }
    }
    focusAfterMove.current = true;
    setActiveKey(itemKey(target));
    onMove?.(items[target] as T, target);
  };

  useEffect(() => {
    if (!focusAfterMove.current || activeIndex < 0) return;
    focusAfterMove.current = false;
    const el = scroller.current?.querySelector<HTMLElement>(`[data-index="${activeIndex}"]`);
    el?.focus({ preventScroll: true });
  }, [activeIndex]);

  // An End pressed while the rest of the list was being read lands on the last item once it is here.
  const endWanted = useRef(false);
  const moveToRef = useRef(moveTo);
  moveToRef.current = moveTo;
  const whole = totalItems === undefined || count >= totalItems;
  useEffect(() => {
    if (!endWanted.current || !whole) return;
    endWanted.current = false;
    moveToRef.current(count - 1);
  }, [whole, count]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (typingIn(event.target) || count === 0) return;
    if (event.key === "End" && !whole && onWantAll) {
      event.preventDefault();
      endWanted.current = true;
      onWantAll();
      moveTo(count - 1);
      return;
    }
    const at = activeIndex >= 0 ? activeIndex : 0;
    const perPage = Math.max(1, Math.floor(viewport / rowHeight)) * cols;
    const moves: Record<string, number> = {
      ArrowDown: at + cols,
      ArrowUp: at - cols,
      PageDown: at + perPage,
      PageUp: at - perPage,
      Home: 0,
      End: count - 1,
    };
    if (cols > 1) {
      moves.ArrowRight = at + 1;
      moves.ArrowLeft = at - 1;
    }
    const move = moves[event.key];
    if (move !== undefined) {
      event.preventDefault();
      moveTo(move);
    } else if (event.key === "Enter" && onActivate && event.target === scroller.current?.querySelector(`[data-index="${at}"]`)) {
      event.preventDefault();
      onActivate(items[at] as T, at);
    } else if (event.key === " " && onToggle && !(event.target instanceof HTMLButtonElement)) {
      event.preventDefault();
      onToggle(items[at] as T, at);
    }
  };

  const drawnRows: number[] = [];
  for (let r = range.first; r < range.last; r++) drawnRows.push(r);
  // The focused item is kept drawn (in its place) so the focus does not fall to the page.
  const activeRow = activeIndex >= 0 ? Math.floor(activeIndex / cols) : -1;
  if (activeRow >= 0 && (activeRow < range.first || activeRow >= range.last)) drawnRows.push(activeRow);

  const itemRole = role === "listbox" ? "option" : "listitem";
  return (
    <div
      ref={scroller}
      role={role}
      aria-label={label}
      aria-multiselectable={role === "listbox" && onToggle ? true : undefined}
      className={`relative overflow-y-auto ${className ?? ""}`}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
    >
      <div ref={body} style={{ height: total, position: "relative" }}>
        {drawnRows.map((r) => {
          const cells: ReactNode[] = [];
          for (let c = 0; c < cols; c++) {
            const index = r * cols + c;
            if (index >= count) break;
            const key = itemKey(index);
            const active = index === activeIndex;
            const item = items[index] as T;
            const selected = isSelected?.(item, index) ?? false;
            const own = itemProps?.(item, index) ?? {};
            cells.push(
              <div
                {...own}
                key={key}
                data-index={index}
                role={itemRole}
                aria-posinset={index + 1}
                aria-setsize={Math.max(count, totalItems ?? 0)}
                aria-selected={role === "listbox" ? selected : own["aria-selected"]}
                tabIndex={index === tabIndexItem ? 0 : -1}
                className={`min-w-0 outline-none focus-visible:ring-2 focus-visible:ring-primary ${own.className ?? ""}`}
                onFocus={(e) => {
                  if (e.target === e.currentTarget) setActiveKey(key);
                  own.onFocus?.(e);
                }}
                onClick={(e) => {
                  setActiveKey(key);
                  own.onClick?.(e);
                }}
              >
                <ItemContent item={item} index={index} active={active} selected={selected} render={renderItem as RenderItem<unknown>} />
              </div>,
            );
          }
          return (
            <div
              key={itemKey(r * cols)}
              data-row-key={itemKey(r * cols)}
              role="presentation"
              style={{
                position: "absolute",
                top: offsets[r] ?? 0,
                left: 0,
                right: 0,
                height: measure ? undefined : rowHeight,
                display: "grid",
                gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`,
                gap: cols > 1 ? "0.5rem" : undefined,
              }}
            >
              {cells}
            </div>
          );
        })}
      </div>
    </div>
  );
}
