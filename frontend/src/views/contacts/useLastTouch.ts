import { useEffect, useRef, useState } from "react";
import { contactsLastTouch, type Contact } from "../../ipc/contacts";

/** Contacts asked for in one call at most (the back end takes up to 5,000). */
export const TOUCH_BATCH = 1000;

/**
 * The last meeting of each listed contact with an address, asked for as pages of the list arrive:
 * each contact once while the view is open, in calls of at most TOUCH_BATCH contacts. A failed read
 * leaves those contacts without a last meeting.
 */
export function useLastTouch(workspaceId: string, contacts: readonly Contact[]): Record<string, number> {
  const [met, setMet] = useState<Record<string, number>>({});
  const asked = useRef({ workspaceId, ids: new Set<string>() });
  useEffect(() => {
    if (asked.current.workspaceId !== workspaceId) {
      asked.current = { workspaceId, ids: new Set<string>() };
      setMet({});
    }
    const seen = asked.current.ids;
    const fresh = contacts.filter((c) => c.email !== null && c.email !== "" && !seen.has(c.id)).map((c) => c.id);
    for (const id of fresh) seen.add(id);
    // An answer for another workspace than the one now shown is dropped.
    for (let at = 0; at < fresh.length; at += TOUCH_BATCH) {
      contactsLastTouch(workspaceId, fresh.slice(at, at + TOUCH_BATCH)).then(
        (found) => {
          if (asked.current.ids === seen) setMet((old) => ({ ...old, ...found }));
        },
        () => undefined,
      );
    }
  }, [workspaceId, contacts]);
  return met;
}
