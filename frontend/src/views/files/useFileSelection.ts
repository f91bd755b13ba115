// Which listed items are chosen: a click chooses one, Shift a run from the last one chosen, Ctrl
// (or Cmd) adds or takes one away.
import { useCallback, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { itemId, type Item } from "./filesPanels";

export function useFileSelection(dragEnded: RefObject<boolean>) {
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const anchor = useRef<string | null>(null);

  /** A new listing: nothing is chosen. */
  const clear = useCallback(() => {
    setSelected(new Set());
    anchor.current = null;
  }, []);

  /** The choosing among the items listed now. */
  const among = (items: Item[]) => {
    const toggle = (item: Item) => {
      const next = new Set(selected);
      if (next.has(itemId(item))) next.delete(itemId(item));
      else next.add(itemId(item));
      setSelected(next);
    };
    const select = (item: Item, e: ReactMouseEvent) => {
      // A row's own buttons act on the row without changing the selection, and the click that
      // ends a drag selects nothing.
      if (e.target instanceof Element && e.target.closest("button")) return;
      if (dragEnded.current) {
        dragEnded.current = false;
        return;
      }
      const id = itemId(item);
      if (e.shiftKey && anchor.current) {
        const from = items.findIndex((i) => itemId(i) === anchor.current);
        const to = items.findIndex((i) => itemId(i) === id);
        if (from >= 0 && to >= 0) {
          const [a, b] = from < to ? [from, to] : [to, from];
          setSelected(new Set(items.slice(a, b + 1).map(itemId)));
          return;
        }
      }
      anchor.current = id;
      if (e.ctrlKey || e.metaKey) toggle(item);
      else setSelected(new Set([id]));
    };
    /** The keyboard moved to an item: it alone is chosen. */
    const moveTo = (item: Item) => {
      anchor.current = itemId(item);
      setSelected(new Set([itemId(item)]));
    };
    const selectAll = () => setSelected(new Set(items.map(itemId)));
    // The clicked item with the rest of the selection when it belongs to one.
    const withSelection = (item: Item): Item[] =>
      selected.has(itemId(item)) && selected.size > 1 ? items.filter((i) => selected.has(itemId(i))) : [item];
    // Worked out on every render of the screen: with nothing chosen, no walk over thousands of items.
    const selectedItems = selected.size === 0 ? [] : items.filter((i) => selected.has(itemId(i)));
    return { selectedItems, select, moveTo, toggle, selectAll, withSelection };
  };

  return { selected, clear, among };
}
