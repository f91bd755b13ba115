// The system clipboard, behind one call so that screens never reach the browser's API themselves.

/** Puts the text on the clipboard; false when the page may not write to it. */
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
