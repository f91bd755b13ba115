import { useEffect, useState } from "react";
import { contactsSearch, type Contact } from "../ipc/contacts";

/** How many names a picker offers for what is typed; typing more narrows it to anyone in the list. */
export const CONTACT_SUGGESTIONS = 50;

export interface ContactSearch {
  /** The text these rows answer; they lag the text typed until its answer comes. */
  text: string;
  rows: Contact[];
}

/**
 * The workspace's unarchived contacts whose name holds `text`, a small page at a time: a workspace
 * may hold tens of thousands, and reading them all holds the database for everyone else.
 * None without a workspace or when unreadable.
 */
export function useContactSearch(workspaceId: string | null, text: string): ContactSearch {
  const [found, setFound] = useState<ContactSearch>({ text: "", rows: [] });
  useEffect(() => {
    if (!workspaceId) {
      setFound({ text, rows: [] });
      return undefined;
    }
    let live = true;
    contactsSearch(workspaceId, text.trim(), CONTACT_SUGGESTIONS).then(
      (page) => live && setFound({ text, rows: page.rows }),
      () => live && setFound({ text, rows: [] }),
    );
    // An answer to an older text never replaces a newer one.
    return () => {
      live = false;
    };
  }, [workspaceId, text]);
  return found;
}
