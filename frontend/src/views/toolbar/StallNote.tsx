import { stallNoteText, type StallNote as Note } from "../../domain/stallNotes";
import { hostOf } from "../../domain/tabStrip";

export interface StallNoteProps {
  note: Note;
  onReload(): void;
  onDismiss(): void;
}

/** The wait note of the active tab: still waiting, or given up on. */
export function StallNote({ note, onReload, onDismiss }: StallNoteProps) {
  return (
    <div
      role="status"
      data-stall={note.dead ? "stalled" : "waiting"}
      className={`flex h-8 items-center gap-3 border-t px-3 text-[12px] ${
        note.dead ? "border-[var(--tint-red-bg)] bg-[var(--tint-red-bg)] text-[var(--tint-red-fg)]" : "border-[var(--tint-amber-bg)] bg-[var(--tint-amber-bg)] text-[var(--tint-amber-fg)]"
      }`}
    >
      {note.dead ? null : <span className="block h-3 w-3 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent" />}
      <span className="min-w-0 flex-1 truncate">{stallNoteText(note, hostOf(note.url))}</span>
      {note.dead ? (
        <>
          <button type="button" className="shrink-0 rounded-md border border-current px-2 py-0.5 font-medium" onClick={onReload}>
            Try again
          </button>
          <button type="button" className="shrink-0 px-1 font-medium" onClick={onDismiss}>
            Dismiss
          </button>
        </>
      ) : null}
    </div>
  );
}
