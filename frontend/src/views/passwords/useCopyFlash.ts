// Copying a login's username or password: the button says "Copied" for a moment, and a copied
// password is cleared from the clipboard after a while.
import { useState } from "react";
import { CLIPBOARD_CLEAR_MS, COPIED_MS, type CredRow } from "../../domain/vaultList";
import { copyText } from "./fields";

/** Writes a password to the clipboard and the empty text over it once the delay has passed. */
async function copySecret(text: string): Promise<boolean> {
  const ok = await copyText(text);
  // Not tied to the view: the clipboard is cleared even when the screen has closed meanwhile.
  if (ok) setTimeout(() => void copyText(""), CLIPBOARD_CLEAR_MS);
  return ok;
}

export function useCopyFlash(later: (ms: number, fn: () => void) => void, reveal: (row: CredRow) => Promise<string | null>) {
  // What was copied last: "pw:<id>" or "user:<id>".
  const [copied, setCopied] = useState<string | null>(null);
  const flashCopied = (key: string) => {
    setCopied(key);
    later(COPIED_MS, () => setCopied((c) => (c === key ? null : c)));
  };
  const copyPassword = async (row: CredRow) => {
    const password = await reveal(row);
    if (password === null) return;
    if (await copySecret(password)) flashCopied(`pw:${row.id}`);
  };
  const copyUsername = async (row: CredRow) => {
    if (await copyText(row.username)) flashCopied(`user:${row.id}`);
  };
  return { copied, copyPassword, copyUsername };
}
