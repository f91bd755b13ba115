import { useEffect, useMemo, useRef, useState } from "react";
import { contactsNamed } from "../../ipc/contacts";

/** Contacts asked for in one call at most (the back end takes up to 5,000). */
export const NAMES_BATCH = 1000;

/**
 * The names of the contacts the shown cards link to, read for those contacts alone: a contact is
 * asked for once it first appears, and every shown one again when `generation` moves (the board was
 * read again, so a rename is seen). A contact nobody could read has no name.
 */
export function useContactNames(ids: readonly (string | null)[], generation: number): ReadonlyMap<string, string> {
  const [names, setNames] = useState<ReadonlyMap<string, string>>(new Map());
  const wanted = useMemo(() => [...new Set(ids.filter((id): id is string => id !== null && id !== ""))].sort(), [ids]);
  const key = wanted.join("\n");
  const asked = useRef({ generation: -1, ids: new Set<string>() });
  useEffect(() => {
    const list = key === "" ? [] : key.split("\n");
    if (asked.current.generation !== generation) asked.current = { generation, ids: new Set<string>() };
    const seen = asked.current.ids;
    const fresh = list.filter((id) => !seen.has(id));
    for (const id of fresh) seen.add(id);
    for (let at = 0; at < fresh.length; at += NAMES_BATCH) {
      const batch = fresh.slice(at, at + NAMES_BATCH);
      contactsNamed(batch).then(
        (found) =>
          setNames((old) => {
            const next = new Map(old);
            for (const id of batch) next.delete(id);
            for (const c of found) next.set(c.id, c.name);
            return next;
          }),
        () => undefined,
      );
    }
  }, [key, generation]);
  return names;
}
