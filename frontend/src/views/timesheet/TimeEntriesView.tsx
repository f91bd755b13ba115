import { useCallback, useEffect, useMemo, useState } from "react";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { WindowedList } from "../../components/WindowedList";
import { usePagedRows } from "../../hooks/usePagedRows";
import { rangeLabel } from "../../domain/rangeLabel";
import { entryDay, entrySpan, newEntrySpan, secondsOf } from "../../domain/timeEntries";
import { clockText } from "../../domain/timerClock";
import type { BoardProject } from "../../ipc/board";
import { deleteTimeEntries } from "../../ipc/home";
import { listEntryProjects } from "../../ipc/time_entries";
import { getBillingSettings, listTimeEntriesPage, type TimeEntry } from "../../ipc/timesheet";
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
/** Entries read at a time; the next page is read as the list's end comes into view. */
const PAGE_ENTRIES = 300;
const entryKey = (e: TimeEntry) => e.id;

/**
 * "Detailed activity": the workspace's recorded time in one period, newest first, where the user
 * adds, changes, merges, moves and deletes entries. The back end answers a page of the period's
 * entries at a time and only the rows on screen are drawn. Every change reloads the list; a
 * refusal is shown as the back end words it and the list stays as it was.
 */
export function TimeEntriesView({ workspaceId, startUnix, endUnix, onBack }: { workspaceId: string; startUnix: number; endUnix: number; onBack: () => void }) {
  const [categories, setCategories] = useState<Category[]>([]);
  const [projects, setProjects] = useState<BoardProject[]>([]);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [open, setOpen] = useState<Open>({ kind: "none" });
  const [error, setError] = useState<string | null>(null);

  const fetchPage = useCallback(
    (offset: number, limit: number) =>
      listTimeEntriesPage(workspaceId, startUnix, endUnix, offset, limit).catch((e: unknown) => {
        setError(String(e));
        throw e;
      }),
    [workspaceId, startUnix, endUnix],
  );
  const paged = usePagedRows(fetchPage, PAGE_ENTRIES);
  const { reload } = paged;
  const entries = paged.rows;
  const total = paged.total ?? 0;
  // What is chosen stays chosen only while it is still listed.
  useEffect(() => {
    const present = new Set(entries.map((e) => e.id));
    setSelected((chosen) => (chosen.size === 0 || [...chosen].every((id) => present.has(id)) ? chosen : new Set([...chosen].filter((id) => present.has(id)))));
  }, [entries]);
  // "Select all" chooses every entry of the period: the rest are read first.
  const [allWanted, setAllWanted] = useState(false);
  useEffect(() => {
    if (!allWanted || !paged.complete) return;
    setAllWanted(false);
    setSelected(new Set(entries.map((e) => e.id)));
  }, [allWanted, paged.complete, entries]);

  useEffect(() => {
    listCategories(workspaceId).then(setCategories, (e: unknown) => setError(String(e)));
    listEntryProjects(workspaceId).then(setProjects, (e: unknown) => setError(String(e)));
  }, [workspaceId]);

  const projectNames = useMemo(() => new Map(projects.map((p) => [p.id, p.name])), [projects]);
  // In the list's order, newest first; a merge is sent them oldest first so the kept notes read in order.
  const ids = entries.filter((e) => selected.has(e.id)).map((e) => e.id);
  const only = ids.length === 1 ? entries.find((e) => e.id === ids[0]) : undefined;
  const allChosen = total > 0 && ids.length === total;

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
    <div className="flex h-screen flex-col bg-app text-ink">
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
            disabled={total === 0}
            onChange={() => {
              if (allChosen) setSelected(new Set());
              else {
                setAllWanted(true);
                paged.loadAll();
              }
            }}
          />
          {ids.length === 0 ? `${total} ${total === 1 ? "entry" : "entries"}` : `${ids.length} selected`}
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
      <main className="flex min-h-0 flex-1 flex-col">
        {paged.total === 0 ? (
          <p className="mt-16 text-center text-[13px] text-ink-2">No time recorded in this period.</p>
        ) : entries.length > 0 ? (
          <WindowedList
            label="Time entries"
            role="list"
            className="min-h-0 flex-1 py-3"
            items={entries}
            itemKey={entryKey}
            rowHeight={37}
            measure
            scrollKey={`time-entries-${workspaceId}-${startUnix}-${endUnix}`}
            onNearEnd={paged.loadMore}
            totalItems={total}
            onWantAll={paged.loadAll}
            onToggle={(e) => toggle(e.id)}
            renderItem={(e, index) => (
              <div className="mx-auto max-w-[900px] px-4">
                <div
                  className={`flex items-center gap-3 border-x border-b border-line bg-card px-3 py-2 text-[13px] ${index === 0 ? "rounded-t-xl border-t" : ""} ${index === total - 1 ? "rounded-b-xl" : ""}`}
                >
                  <input
                    type="checkbox"
                    aria-label={`Select ${e.categoryName} ${entryDay(e.startedAtUnix)} ${entrySpan(e.startedAtUnix, e.durationSeconds)}`}
                    checked={selected.has(e.id)}
                    onChange={() => toggle(e.id)}
                  />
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
                </div>
              </div>
            )}
          />
        ) : null}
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
