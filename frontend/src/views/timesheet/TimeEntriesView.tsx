import { useCallback, useEffect, useMemo, useState } from "react";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { rangeLabel } from "../../domain/rangeLabel";
import { entryDay, entrySpan, newEntrySpan, newestFirst, secondsOf } from "../../domain/timeEntries";
import { clockText } from "../../domain/timerClock";
import type { BoardProject } from "../../ipc/board";
import { deleteTimeEntries } from "../../ipc/home";
import { listEntryProjects } from "../../ipc/time_entries";
import { getBillingSettings, listTimeEntries, type TimeEntry } from "../../ipc/timesheet";
import { listCategories, type Category } from "../../ipc/timer";
import { EditEntryDialog, MergeEntriesDialog } from "../timer/EntryDialogs";
import { AddEntryDialog, MoveEntriesDialog } from "./EntryEditDialogs";
import { ExpenseDialog } from "./ExpenseDialog";

type Open =
  | { kind: "none" }
  | { kind: "add"; from: number; to: number }
  | { kind: "edit"; entry: TimeEntry }
  | { kind: "merge" }
  | { kind: "move" }
  | { kind: "delete" }
  | { kind: "expense"; currency: string };

const tool = "rounded-md border border-line px-3 py-1 text-[13px] hover:bg-raise disabled:opacity-40";

/**
 * "Detailed activity": the workspace's recorded time in one period, newest first, where the user
 * adds, changes, merges, moves and deletes entries. Every change reloads the list; a refusal is
 * shown as the back end words it and the list stays as it was.
 */
export function TimeEntriesView({ workspaceId, startUnix, endUnix, onBack }: { workspaceId: string; startUnix: number; endUnix: number; onBack: () => void }) {
  const [entries, setEntries] = useState<TimeEntry[]>([]);
  const [categories, setCategories] = useState<Category[]>([]);
  const [projects, setProjects] = useState<BoardProject[]>([]);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [open, setOpen] = useState<Open>({ kind: "none" });
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(() => {
    listTimeEntries(workspaceId, startUnix, endUnix).then(
      (list) => {
        const rows = newestFirst(list);
        setEntries(rows);
        const present = new Set(rows.map((e) => e.id));
        setSelected((chosen) => new Set([...chosen].filter((id) => present.has(id))));
      },
      (e: unknown) => setError(String(e)),
    );
  }, [workspaceId, startUnix, endUnix]);

  useEffect(() => {
    reload();
    listCategories(workspaceId).then(setCategories, (e: unknown) => setError(String(e)));
    listEntryProjects(workspaceId).then(setProjects, (e: unknown) => setError(String(e)));
  }, [workspaceId, reload]);

  const projectNames = useMemo(() => new Map(projects.map((p) => [p.id, p.name])), [projects]);
  // In the list's order, newest first; a merge is sent them oldest first so the kept notes read in order.
  const ids = entries.filter((e) => selected.has(e.id)).map((e) => e.id);
  const only = ids.length === 1 ? entries.find((e) => e.id === ids[0]) : undefined;
  const allChosen = entries.length > 0 && ids.length === entries.length;

  function toggle(id: string) {
    setSelected((chosen) => {
      const next = new Set(chosen);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }

  function done() {
    setOpen({ kind: "none" });
    setError(null);
    setSelected(new Set());
    reload();
  }

  function remove() {
    setOpen({ kind: "none" });
    deleteTimeEntries(workspaceId, ids).then(done, (e: unknown) => {
      setError(String(e));
      // A deletion stops at its first failure, so some entries may be gone: show what is left.
      reload();
    });
  }

  function addExpense() {
    getBillingSettings(workspaceId).then((s) => s.currency).then(
      (currency) => setOpen({ kind: "expense", currency }),
      (e: unknown) => setError(String(e)),
    );
  }

  return (
    <div className="flex h-full min-h-screen flex-col bg-app text-ink">
      <header className="flex items-center gap-3 border-b border-line bg-card px-4 py-3">
        <button type="button" aria-label="Back" title="Back" className="rounded px-2 py-1 text-[15px] hover:bg-raise" onClick={onBack}>
          ←
        </button>
        <div className="min-w-0 flex-1">
          <h1 className="text-[15px] font-semibold">Detailed activity</h1>
          <p className="text-[12px] text-ink-2">{rangeLabel(startUnix, endUnix)}</p>
        </div>
        <button type="button" className={tool} onClick={() => setOpen({ kind: "add", ...newEntrySpan(startUnix, endUnix, Math.floor(Date.now() / 1000)) })}>
          Add entry
        </button>
        <button type="button" className={tool} title="Add an expense to this workspace" onClick={addExpense}>
          Add expense
        </button>
      </header>
      <div className="flex items-center gap-2 border-b border-line bg-card px-4 py-2 text-[13px]">
        <label className="mr-auto flex items-center gap-2 text-ink-2">
          <input
            type="checkbox"
            aria-label="Select all entries"
            checked={allChosen}
            disabled={entries.length === 0}
            onChange={() => setSelected(allChosen ? new Set() : new Set(entries.map((e) => e.id)))}
          />
          {ids.length === 0 ? `${entries.length} ${entries.length === 1 ? "entry" : "entries"}` : `${ids.length} selected`}
        </label>
        <button type="button" className={tool} disabled={!only} onClick={() => only && setOpen({ kind: "edit", entry: only })}>
          Edit
        </button>
        <button type="button" className={tool} disabled={ids.length < 2} onClick={() => setOpen({ kind: "merge" })}>
          Merge
        </button>
        <button type="button" className={tool} disabled={ids.length === 0} onClick={() => setOpen({ kind: "move" })}>
          Move
        </button>
        <button type="button" className={tool} disabled={ids.length === 0} onClick={() => setOpen({ kind: "delete" })}>
          Delete
        </button>
      </div>
      {error ? (
        <p role="alert" className="mx-4 mt-3 rounded-md border border-red-200 bg-red-50 px-3 py-2 text-[13px] text-red-700">
          {error}
        </p>
      ) : null}
      <main className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
        {entries.length === 0 ? (
          <p className="mt-16 text-center text-[13px] text-ink-2">No time recorded in this period.</p>
        ) : (
          <ul aria-label="Time entries" className="mx-auto max-w-[900px] divide-y divide-line rounded-xl border border-line bg-card">
            {entries.map((e) => (
              <li key={e.id} className="flex items-center gap-3 px-3 py-2 text-[13px]">
                <input type="checkbox" aria-label={`Select ${e.categoryName} ${entryDay(e.startedAtUnix)} ${entrySpan(e.startedAtUnix, e.durationSeconds)}`} checked={selected.has(e.id)} onChange={() => toggle(e.id)} />
                <span className="w-[92px] shrink-0 text-ink-2">{entryDay(e.startedAtUnix)}</span>
                <span className="w-[96px] shrink-0 tabular-nums">{entrySpan(e.startedAtUnix, e.durationSeconds)}</span>
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="truncate font-medium">{e.categoryName}</span>
                    {e.projectId && projectNames.has(e.projectId) ? <span className="truncate text-ink-2">· {projectNames.get(e.projectId)}</span> : null}
                    {e.chargeable ? null : <span className="rounded bg-raise px-1.5 text-[11px] text-ink-2">Non-chargeable</span>}
                  </div>
                  {e.note ? <div className="truncate text-[12px] text-ink-2">{e.note}</div> : null}
                </div>
                <span className="shrink-0 tabular-nums">{clockText(e.durationSeconds)}</span>
              </li>
            ))}
          </ul>
        )}
      </main>
      {open.kind === "add" ? (
        <AddEntryDialog
          workspaceId={workspaceId}
          categories={categories}
          projects={projects}
          from={open.from}
          to={open.to}
          onDone={done}
          onCancel={() => setOpen({ kind: "none" })}
        />
      ) : null}
      {open.kind === "edit" ? (
        <EditEntryDialog workspaceId={workspaceId} entry={open.entry} categories={categories} onDone={done} onCancel={() => setOpen({ kind: "none" })} />
      ) : null}
      {open.kind === "merge" ? (
        <MergeEntriesDialog workspaceId={workspaceId} ids={[...ids].reverse()} totalSeconds={secondsOf(entries, selected)} onDone={done} onCancel={() => setOpen({ kind: "none" })} />
      ) : null}
      {open.kind === "move" ? (
        <MoveEntriesDialog workspaceId={workspaceId} ids={ids} categories={categories} projects={projects} onDone={done} onCancel={() => setOpen({ kind: "none" })} />
      ) : null}
      {open.kind === "expense" ? (
        <ExpenseDialog workspaceId={workspaceId} currency={open.currency} expense={null} onSaved={() => setOpen({ kind: "none" })} onClose={() => setOpen({ kind: "none" })} />
      ) : null}
      {open.kind === "delete" ? (
        <Modal label="Delete time entries" onBackdrop={() => setOpen({ kind: "none" })}>
          <h2 className="mb-2 text-[15px] font-semibold">Delete {ids.length === 1 ? "this entry" : `${ids.length} entries`}?</h2>
          <p className="mb-4 text-[13px] text-ink-2">The time is removed from this workspace. It can't be undone.</p>
          <div className="flex justify-end gap-2">
            <SecondaryButton onClick={() => setOpen({ kind: "none" })}>Cancel</SecondaryButton>
            <PrimaryButton onClick={remove}>Delete</PrimaryButton>
          </div>
        </Modal>
      ) : null}
    </div>
  );
}
