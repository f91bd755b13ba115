import { useState } from "react";
import { inputClass, plainButton, selectClass } from "../../components/controls";
import type { BoardStatus } from "../../ipc/board";

/** The field that adds a column at the end of the board. */
export function AddColumn({ onAdd }: { onAdd: (name: string) => Promise<unknown> }) {
  const [name, setName] = useState("");
  return (
    <form
      className="flex w-56 shrink-0 flex-col gap-1"
      onSubmit={(e) => {
        e.preventDefault();
        void onAdd(name).then(() => setName(""));
      }}
    >
      <input aria-label="New column name" placeholder="New column" className={inputClass} value={name} onChange={(e) => setName(e.target.value)} />
      <button type="submit" className={plainButton}>
        Add column
      </button>
    </form>
  );
}
/** Asks before a column goes, and where the tasks in it move to. */
export function RemoveColumn(p: { status: BoardStatus; holding: number; others: BoardStatus[]; onCancel: () => void; onRemove: (reassignTo: string | null) => void }) {
  const [to, setTo] = useState(p.others[0]?.id ?? "");
  const blocked = p.holding > 0 && p.others.length === 0;
  return (
    <div role="dialog" aria-label={`Delete ${p.status.name}`} className="fixed inset-0 flex items-start justify-center bg-black/30 pt-[12vh]">
      <div className="w-96 space-y-2 rounded-xl bg-card p-4 text-ink shadow-xl">
        <h2 className="font-semibold">Delete the column {p.status.name}?</h2>
        {p.holding > 0 && !blocked && (
          <label className="block">
            Move its {p.holding === 1 ? "task" : `${p.holding} tasks`} to
            <select aria-label="Move its tasks to" className={selectClass + " w-full"} value={to} onChange={(e) => setTo(e.target.value)}>
              {p.others.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          </label>
        )}
        {blocked && <p role="alert">Add another column first: its tasks need a column to go to.</p>}
        <div className="flex justify-end gap-2">
          <button type="button" className={plainButton} onClick={p.onCancel}>
            Cancel
          </button>
          <button type="button" className="rounded bg-red-700 px-2 py-1 text-white" disabled={blocked} onClick={() => p.onRemove(p.holding > 0 ? to : null)}>
            Delete column
          </button>
        </div>
      </div>
    </div>
  );
}
