/** Download percentage for the install button: never 100, none without a total. */
export function progressPercent(downloaded: number, total: number | null | undefined): number | null {
  if (!total) return null;
  return Math.min(99, Math.round((downloaded * 100) / total));
}

/** The install button's label. */
export function installLabel(installing: boolean, percent: number | null): string {
  if (!installing) return "Update & restart";
  return percent === null ? "Updating…" : `Downloading… ${percent}%`;
}

export type NotesLine = { kind: "heading"; text: string; first: boolean } | { kind: "bullet"; text: string };

/** Release notes as headings and bullet items; blank lines are dropped. */
export function parseNotes(notes: string): NotesLine[] {
  const out: NotesLine[] = [];
  for (const raw of notes.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    if (line.startsWith("- ") || line.startsWith("* ")) out.push({ kind: "bullet", text: line.slice(2) });
    else out.push({ kind: "heading", text: line, first: out.length === 0 });
  }
  return out;
}

/** The version offered for testing the dialog; answering "Later" to it is not reported. */
export const SIMULATED_VERSION = "9.9.9";
export const SIMULATED_NOTES = "Simulated for testing - there is nothing to install.";
