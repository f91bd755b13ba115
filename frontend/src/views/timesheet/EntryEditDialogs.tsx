import { useState } from "react";
import { localFieldToUnix, unixToLocalField } from "../../domain/timerClock";
import type { BoardProject } from "../../ipc/board";
import { addTimeEntry, recategoriseTimeEntries, setTimeEntriesProject } from "../../ipc/time_entries";
import type { Category } from "../../ipc/timer";
import { box, field, SpanFields } from "../timer/EntryDialogs";

const NO_PROJECT = "";

function Failure({ text }: { text: string | null }) {
  return text ? (
    <p role="alert" className="mt-2 text-red-600">
      {text}
    </p>
  ) : null;
}

function Buttons(props: { action: string; disabled?: boolean; onAction(): void; onCancel(): void }) {
  return (
    <div className="mt-3 flex justify-end gap-2">
      <button type="button" className="rounded-md border border-line px-3 py-1" onClick={props.onCancel}>
        Cancel
      </button>
      <button type="button" disabled={props.disabled} className="rounded-md bg-primary px-3 py-1 text-white disabled:opacity-50" onClick={props.onAction}>
        {props.action}
      </button>
    </div>
  );
}

/** Logs time by hand: task, project, start, end and note. The back end's refusal is shown as it is. */
export function AddEntryDialog(props: {
  workspaceId: string;
  categories: Category[];
  projects: BoardProject[];
  from: number;
  to: number;
  onDone(): void;
  onCancel(): void;
}) {
  const [category, setCategory] = useState(props.categories[0]?.id ?? "");
  const [project, setProject] = useState(NO_PROJECT);
  const [start, setStart] = useState(unixToLocalField(props.from));
  const [end, setEnd] = useState(unixToLocalField(props.to));
  const [note, setNote] = useState("");
  const [error, setError] = useState<string | null>(null);

  function add() {
    const from = localFieldToUnix(start);
    const to = localFieldToUnix(end);
    if (from === null || to === null) return setError("Enter a start and an end.");
    if (to < from) return setError("An entry can't end before it starts.");
    const trimmed = note.trim();
    addTimeEntry(props.workspaceId, {
      categoryId: category,
      startedAtUnix: from,
      durationSeconds: to - from,
      note: trimmed === "" ? null : trimmed,
      projectId: project === NO_PROJECT ? null : project,
    }).then(props.onDone, (e: unknown) => setError(String(e)));
  }

  return (
    <div role="dialog" aria-label="Add time entry" className={box}>
      <h2 className="mb-3 text-[15px] font-semibold">Add time entry</h2>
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
      <label className="mb-2 block">
        Project
        <select className={field} value={project} onChange={(e) => setProject(e.target.value)}>
          <option value={NO_PROJECT}>No project</option>
          {props.projects
            .filter((p) => !p.archived)
            .map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
        </select>
      </label>
      <SpanFields start={start} end={end} note={note} onStart={setStart} onEnd={setEnd} onNote={setNote} />
      <Failure text={error} />
      <Buttons action="Add" disabled={category === ""} onAction={add} onCancel={props.onCancel} />
    </div>
  );
}

/**
 * Moves the chosen entries to another task or to another project (or to none). One choice means
 * one command, so a refusal leaves every entry as it was.
 */
export function MoveEntriesDialog(props: {
  workspaceId: string;
  ids: string[];
  categories: Category[];
  projects: BoardProject[];
  onDone(): void;
  onCancel(): void;
}) {
  const [target, setTarget] = useState("");
  const [error, setError] = useState<string | null>(null);

  function move() {
    const [kind, id] = [target.slice(0, 2), target.slice(2)];
    const call =
      kind === "c:" ? recategoriseTimeEntries(props.ids, id) : setTimeEntriesProject(props.workspaceId, props.ids, id === NO_PROJECT ? null : id);
    call.then(props.onDone, (e: unknown) => setError(String(e)));
  }

  return (
    <div role="dialog" aria-label="Move time entries" className={box}>
      <h2 className="mb-3 text-[15px] font-semibold">Move time entries</h2>
      <label className="block">
        Move {props.ids.length === 1 ? "1 entry" : `${props.ids.length} entries`} to
        <select className={field} value={target} onChange={(e) => setTarget(e.target.value)}>
          <option value="" disabled>
            Choose a task or project
          </option>
          <optgroup label="Task">
            {props.categories.map((c) => (
              <option key={c.id} value={`c:${c.id}`}>
                {c.name}
              </option>
            ))}
          </optgroup>
          <optgroup label="Project">
            <option value={`p:${NO_PROJECT}`}>No project</option>
            {props.projects
              .filter((p) => !p.archived)
              .map((p) => (
                <option key={p.id} value={`p:${p.id}`}>
                  {p.name}
                </option>
              ))}
          </optgroup>
        </select>
      </label>
      <Failure text={error} />
      <Buttons action="Move" disabled={target === ""} onAction={move} onCancel={props.onCancel} />
    </div>
  );
}
