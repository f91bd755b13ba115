import { useMemo, useRef } from "react";
import { SearchIndex } from "../domain/searchIndex";

/**
 * The search index of a list that grows page by page: each new list makes the texts of its new or
 * replaced rows alone (see SearchIndex.update). `textOf` is read once per row made.
 */
export function useSearchIndex<T>(rows: readonly T[], textOf: (row: T) => string): SearchIndex<T> {
  const last = useRef<SearchIndex<T> | null>(null);
  return useMemo(() => {
    const next = last.current ? last.current.update(rows, textOf) : SearchIndex.over(rows, textOf);
    last.current = next;
    return next;
    // textOf is read with the rows it indexes; a new function alone changes no text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows]);
}
