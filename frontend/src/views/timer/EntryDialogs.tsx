import { useState } from "react";
import { DateTimeFields } from "../../components/form/TimeField";
import { clockText, localFieldToUnix, unixToLocalField } from "../../domain/timerClock";
import { mergeTimeEntries, updateTimeEntry, type Category } from "../../ipc/timer";

export interface EditableEntry {
  id: string;
  categoryId: string;
  startedAtUnix: number;
  durationSeconds: number;
  note: string | null;
  projectId: string | null;
}

const ENDS_BEFORE_START = "An entry can't end before it starts.";
export const box = "fixed left-1/2 top-16 z-50 w-[420px] -translate-x-1/2 rounded-xl border border-line bg-card p-4 text-[13px] text-ink shadow-xl";
export const field = "w-full rounded-md border border-line px-2 py-1";
const spanField = "rounded-md border border-line px-2 py-1";

/** The span and note of an entry being written: its start and end as local date and time, and its note. */
export function SpanFields(props: {
  start: string;
  end: string;
  note: string;
  onStart(value: string): void;
  onEnd(value: string): void;
  onNote(value: string): void;
}) {
  return (
    <>
      <div className="mb-2 flex flex-col gap-2">
        <div>
          Start
          <DateTimeFields label="Start" className={spanField} value={props.start} onChange={props.onStart} />
        </div>
        <div>
          End
          <DateTimeFields label="End" className={spanField} value={props.end} onChange={props.onEnd} />
        </div>
      </div>
      <label className="mb-2 block">
        Note
        <input aria-label="Note" className={field} value={props.note} onChange={(e) => props.onNote(e.target.value)} />
      </label>
    </>
  );
}

/** Changes one entry: its task, start, end and note. The back end's refusal is shown as it is. */
export function EditEntryDialog(props: {
  workspaceId: string;
  entry: EditableEntry;
  categories: Category[];
  onDone(): void;
  onCancel(): void;
}) {
  const { entry } = props;
  const [category, setCategory] = useState(entry.categoryId);
  const [start, setStart] = useState(unixToLocalField(entry.startedAtUnix));
  const [end, setEnd] = useState(unixToLocalField(entry.startedAtUnix + entry.durationSeconds));
  const [note, setNote] = useState(entry.note ?? "");
  const [error, setError] = useState<string | null>(null);

  function save() {
    const from = localFieldToUnix(start);
    const to = localFieldToUnix(end);
    if (from === null || to === null) return setError("Enter a start and an end.");
    if (to < from) return setError(ENDS_BEFORE_START);
    const trimmed = note.trim();
    updateTimeEntry(props.workspaceId, entry.id, {
      categoryId: category,
      startedAtUnix: from,
      durationSeconds: to - from,
      note: trimmed === "" ? null : trimmed,
      projectId: entry.projectId,
    }).then(props.onDone, (e: unknown) => setError(String(e)));
  }

  return (
    <div role="dialog" aria-label="Edit time entry" className={box}>
      <h2 className="mb-3 text-[15px] font-semibold">Edit time entry</h2>
      <label className="mb-2 block">
        Task
        <select className={field} value={category} onChange={(e) => setCategory(e.target.value)}>
          {props.categories.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      <SpanFields start={start} end={end} note={note} onStart={setStart} onEnd={setEnd} onNote={setNote} />
      {error ? (
        <p role="alert" className="mb-2 text-red-600">
          {error}
        </p>
      ) : null}
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded-md border border-line px-3 py-1" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" className="rounded-md bg-primary px-3 py-1 text-white" onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}

/** Merges the selected entries into the earliest one; a refusal (running, invoiced, mixed) is shown as the back end words it. */
export function MergeEntriesDialog(props: {
  workspaceId: string;
  ids: string[];
  totalSeconds: number;
  onDone(keptId: string): void;
  onCancel(): void;
}) {
  const [error, setError] = useState<string | null>(null);
  return (
    <div role="dialog" aria-label="Merge time entries" className={box}>
      <h2 className="mb-2 text-[15px] font-semibold">Merge time entries</h2>
      <p>
        {props.ids.length} entries become one of {clockText(props.totalSeconds)}, starting with the earliest. Their notes are kept.
      </p>
      {error ? (
        <p role="alert" className="mt-2 text-red-600">
          {error}
        </p>
      ) : null}
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className="rounded-md border border-line px-3 py-1" onClick={props.onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="rounded-md bg-primary px-3 py-1 text-white"
          onClick={() => mergeTimeEntries(props.workspaceId, props.ids).then(props.onDone, (e: unknown) => setError(String(e)))}
        >
          Merge
        </button>
      </div>
    </div>
  );
}
