// Passwords shown in the clear: each goes back under its dots after 30 seconds, or when hidden.
import { useState } from "react";
import { revealCredential } from "../../ipc/vault";
import type { CredRow } from "../../domain/vaultList";

/** A revealed password goes back under its dots after this long. */
export const REVEAL_HIDE_MS = 30_000;

export function useRevealed(later: (ms: number, fn: () => void) => void) {
  const [revealed, setRevealed] = useState<Map<string, string>>(new Map());

  const forget = (id: string) =>
    setRevealed((m) => {
      const next = new Map(m);
      next.delete(id);
      return next;
    });
  /** The row's password: the one shown, else read from the vault; null when it cannot be read. */
  const reveal = async (row: CredRow): Promise<string | null> => {
    const known = revealed.get(row.id);
    if (known !== undefined) return known;
    try {
      return await revealCredential(row.id);
    } catch {
      return null;
    }
  };
  const toggleReveal = async (row: CredRow) => {
    if (revealed.has(row.id)) {
      forget(row.id);
      return;
    }
    const password = await reveal(row);
    if (password === null) return;
    setRevealed((m) => new Map(m).set(row.id, password));
    later(REVEAL_HIDE_MS, () => forget(row.id));
  };

  return { revealed, reveal, toggleReveal, forget };
}
