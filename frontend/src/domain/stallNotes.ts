// The wait notes of a window's tabs: a tab whose page has not answered for a while shows a note,
// and one the program gave up on shows it as stalled until the user acts.

export interface StallNote {
  url: string;
  dead: boolean;
}

export type StallNotes = Readonly<Record<string, StallNote>>;

export type StallEvent =
  | { type: "waiting"; tabId: string; url: string }
  | { type: "stalled"; tabId: string; url: string }
  | { type: "clear"; tabId: string }
  | { type: "dismiss"; tabId: string }
  | { type: "tabs"; ids: readonly string[] };

export function stallReducer(notes: StallNotes, event: StallEvent): StallNotes {
  switch (event.type) {
    case "waiting":
      return { ...notes, [event.tabId]: { url: event.url, dead: false } };
    case "stalled":
      return { ...notes, [event.tabId]: { url: event.url, dead: true } };
    case "clear": {
      // A stalled note stays until the user acts on it.
      const note = notes[event.tabId];
      if (!note || note.dead) return notes;
      return without(notes, event.tabId);
    }
    case "dismiss":
      return notes[event.tabId] ? without(notes, event.tabId) : notes;
    case "tabs": {
      // Notes of tabs that left the window go with them.
      const keep = new Set(event.ids);
      const gone = Object.keys(notes).filter((id) => !keep.has(id));
      return gone.length === 0 ? notes : gone.reduce(without, notes);
    }
  }
}

function without(notes: StallNotes, tabId: string): StallNotes {
  const next = { ...notes };
  delete next[tabId];
  return next;
}

export function stallNoteText(note: StallNote, host: string): string {
  const site = host || "This page";
  return note.dead
    ? `${site} is not answering. Tovelin reloaded it once and gave up.`
    : `Waiting for ${site}\u2026 it has not answered yet.`;
}
