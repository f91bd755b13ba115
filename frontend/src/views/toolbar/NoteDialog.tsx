import { useState } from "react";

/**
 * The tab menu's note box: the note goes to the workspace's running time entry. An empty note only
 * keeps the focus in the field; Ctrl+Enter (Cmd+Enter) saves, Escape closes.
 */
export function NoteDialog({ onSave, onClose }: { onSave: (text: string) => Promise<unknown>; onClose: () => void }) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const save = () => {
    const note = text.trim();
    if (note === "" || saving) return;
    setSaving(true);
    onSave(note).then(onClose, (e: unknown) => {
      setSaving(false);
      setError(String(e));
    });
  };
  return (
    <div
      role="dialog"
      aria-label="Add note to timesheet"
      className="fixed left-1/2 top-24 z-50 w-[420px] -translate-x-1/2 rounded-xl border border-line bg-card p-4 shadow-xl"
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") onClose();
        else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          save();
        }
      }}
    >
      <h2 className="text-[14px] font-semibold text-ink">Add note to timesheet</h2>
      <textarea
        autoFocus
        aria-label="Note"
        className="mt-2 h-24 w-full rounded-md border border-line p-2 text-[13px] text-ink"
        placeholder="What are you working on?"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      {error !== null ? (
        <p role="alert" className="mt-1 text-[12px] text-burn-hot-text">
          {error}
        </p>
      ) : null}
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className="rounded-md border border-line px-3 py-1 text-[13px] text-ink" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="rounded-md bg-primary px-3 py-1 text-[13px] text-white disabled:opacity-50" disabled={text.trim() === "" || saving} onClick={save}>
          Save note
        </button>
      </div>
    </div>
  );
}
