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
  const asked = useRef({ workspaceId, ids: new Set<string>(), looked: [] as readonly Contact[] });
  useEffect(() => {
    if (asked.current.workspaceId !== workspaceId) {
      asked.current = { workspaceId, ids: new Set<string>(), looked: [] };
      setMet({});
    }
    const seen = asked.current.ids;
    // A list that grew by a page holds the contacts looked at before in their places: only the
    // page's own are looked at (a page costs its rows, not the list).
    const looked = asked.current.looked;
    let from = looked.length <= contacts.length ? looked.length : 0;
    for (let i = 0; i < from; i++) if (contacts[i] !== looked[i]) from = 0;
    asked.current.looked = contacts;
    const fresh: string[] = [];
    for (let i = from; i < contacts.length; i++) {
      const c = contacts[i] as Contact;
      if (c.email !== null && c.email !== "" && !seen.has(c.id)) fresh.push(c.id);
    }
    for (const id of fresh) seen.add(id);
    // An answer for another workspace than the one now shown is dropped.
    for (let at = 0; at < fresh.length; at += TOUCH_BATCH) {
      contactsLastTouch(workspaceId, fresh.slice(at, at + TOUCH_BATCH)).then(
        (found) => {
          // An answer that finds no meeting not held keeps the held object: the cards on screen
          // are not looked at again for it (most contacts of a long list have none).
          if (asked.current.ids === seen) setMet((old) => (Object.keys(found).every((id) => old[id] === found[id]) ? old : { ...old, ...found }));
        },
        () => undefined,
      );
    }
  }, [workspaceId, contacts]);
  return met;
}
