import { useState } from "react";
import { unixToDayField } from "../../domain/expenses";
import { dayText } from "../../domain/rates";
import { localFieldToUnix, unixToLocalField } from "../../domain/timerClock";
import { ensureRateCovers } from "../../ipc/billing";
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

function Buttons(props: { action: string; disabled?: boolean; cancel?: string; onAction(): void; onCancel(): void }) {
  return (
    <div className="mt-3 flex justify-end gap-2">
      <button type="button" className="rounded-md border border-line px-3 py-1" onClick={props.onCancel}>
        {props.cancel ?? "Cancel"}
      </button>
      <button type="button" disabled={props.disabled} className="rounded-md bg-primary px-3 py-1 text-white disabled:opacity-50" onClick={props.onAction}>
        {props.action}
      </button>
    </div>
  );
}

/** A day no rate prices: the band that can move back to it, or none. */
interface Uncovered {
  day: string;
  bandStart: string | null;
}

function UncoveredNotice(props: { uncovered: Uncovered; onBack(): void; onGoOn(): void }) {
  const { day, bandStart } = props.uncovered;
  return (
    <div role="group" aria-label="No rate on this day" className="mt-2 rounded-md border border-line bg-raise p-2">
      <p>
        {bandStart
          ? `No rate covers ${dayText(day)} for this task. The rate that starts on ${dayText(bandStart)} can start on ${dayText(day)} instead, so this entry is priced.`
          : `No rate is set for this task on ${dayText(day)}, so this entry has no price.`}
      </p>
      <Buttons action={bandStart ? "Start the rate earlier and add" : "Add without a rate"} onAction={props.onGoOn} onCancel={props.onBack} cancel="Back" />
    </div>
  );
}

/**
 * Logs time by hand: task, project, start, end and note. A day before the task's first rate is
 * caught before the entry is saved, and its band is moved back only when the person agrees. The
 * back end's refusal is shown as it is.
 */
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
  const [uncovered, setUncovered] = useState<Uncovered | null>(null);

  function span(): { from: number; to: number } | null {
    const from = localFieldToUnix(start);
    const to = localFieldToUnix(end);
    const problem = from === null || to === null ? "Enter a start and an end." : to < from ? "An entry can't end before it starts." : null;
    setError(problem);
    return problem === null && from !== null && to !== null ? { from, to } : null;
  }

  function save(from: number, to: number) {
    const trimmed = note.trim();
    addTimeEntry(props.workspaceId, {
      categoryId: category,
      startedAtUnix: from,
      durationSeconds: to - from,
      note: trimmed === "" ? null : trimmed,
      projectId: project === NO_PROJECT ? null : project,
    }).then(props.onDone, (e: unknown) => setError(String(e)));
  }

  function add() {
    const at = span();
    if (!at) return;
    const day = unixToDayField(at.from);
    // The check is advice: when it cannot answer, the entry is saved as it is.
    ensureRateCovers(props.workspaceId, category, day, false).then(
      (coverage) => (coverage.covered ? save(at.from, at.to) : setUncovered({ day, bandStart: coverage.backdatedFrom })),
      () => save(at.from, at.to),
    );
  }

  function goOn() {
    const at = span();
    if (!at || !uncovered) return;
    const move = uncovered.bandStart ? ensureRateCovers(props.workspaceId, category, uncovered.day, true) : Promise.resolve();
    setUncovered(null);
    move.then(
      () => save(at.from, at.to),
      () => save(at.from, at.to),
    );
  }

  // A changed task or day asks again.
  const edit = (set: (value: string) => void) => (value: string) => {
    setUncovered(null);
    set(value);
  };

  return (
    <div role="dialog" aria-label="Add time entry" className={box}>
      <h2 className="mb-3 text-[15px] font-semibold">Add time entry</h2>
      <label className="mb-2 block">
        Task
        <select className={field} value={category} onChange={(e) => edit(setCategory)(e.target.value)}>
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
      <SpanFields start={start} end={end} note={note} onStart={edit(setStart)} onEnd={edit(setEnd)} onNote={setNote} />
      <Failure text={error} />
      {uncovered ? (
        <UncoveredNotice uncovered={uncovered} onBack={() => setUncovered(null)} onGoOn={goOn} />
      ) : (
        <Buttons action="Add" disabled={category === ""} onAction={add} onCancel={props.onCancel} />
      )}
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
