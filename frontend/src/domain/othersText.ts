// Text that other people chose (chat messages, contact names, file names, page titles, link
// text) is shown as they wrote it, except for the explicit bidirectional controls: an override
// or embedding can make "report\u202Egnp.exe" read "reportexe.png", and it leaks into the text
// around it. Those controls are shown as their code ("[U+202E]") so the reader sees that the
// text holds one; the invisible direction marks are dropped. The direction of the text itself
// is left to the reader's script: screens put it in an isolate (see OthersText) so it cannot
// turn the words beside it around either.

const CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;
const MARKS = /[\u200E\u200F\u061C]/g;

/** Whether the text holds a bidirectional control or mark that `shownText` would change. */
export function hasBidiControls(text: string): boolean {
  return /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/.test(text);
}

/** The text as a screen shows it: overrides, embeddings and isolates as "[U+XXXX]", marks dropped. */
export function shownText(text: string | null | undefined): string {
  if (!text) return "";
  if (!hasBidiControls(text)) return text;
  return text
    .replace(MARKS, "")
    .replace(CONTROLS, (c) => `[U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}]`);
}

// Letters of the right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and their presentation forms).
const RTL_LETTER = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/u;
const STRONG_LETTER = /[\p{L}]/u;

/**
 * The direction a block of someone's text takes, from its first letter, as a browser reads
 * `dir="auto"`: "rtl" for a name in Arabic or Hebrew, else "ltr". For a block whose text sits in
 * isolates (which `dir="auto"` on the block would skip).
 */
export function textDirection(text: string | null | undefined): "rtl" | "ltr" {
  for (const ch of text ?? "") {
    if (RTL_LETTER.test(ch)) return "rtl";
    if (STRONG_LETTER.test(ch)) return "ltr";
  }
  return "ltr";
}
