import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { listTags, type Tag } from "../../ipc/board";
import { errorText } from "./boardError";

/** The tags cards can carry, asked again when they change. */
export function useTags(setError: (error: string | null) => void) {
  const [tags, setTags] = useState<Tag[]>([]);
  const loadTags = useCallback(() => {
    listTags().then(setTags, (e: unknown) => setError(errorText(e)));
  }, [setError]);
  useEffect(() => loadTags(), [loadTags]);
  useShellEvent("calendar-tags-changed", () => loadTags());
  return tags;
}
