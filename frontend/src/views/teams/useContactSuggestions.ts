import { useEffect, useState } from "react";
import { teamContacts, type TeamContact } from "../../ipc/teams";
import { suggestions, wantsSuggestions } from "../../domain/teams";

const SUGGEST_AFTER_MS = 150;

/** The team contacts offered for an address being typed, asked for once typing pauses. */
export function useContactSuggestions(email: string): TeamContact[] {
  const [offered, setOffered] = useState<TeamContact[]>([]);
  useEffect(() => {
    if (!wantsSuggestions(email)) {
      setOffered([]);
      return;
    }
    let live = true;
    const timer = window.setTimeout(() => {
      teamContacts(email.trim()).then(
        (found) => live && setOffered(suggestions(found, [email])),
        () => live && setOffered([]),
      );
    }, SUGGEST_AFTER_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [email]);
  return offered;
}
