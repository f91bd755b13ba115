import { useCallback, useEffect, useMemo, useState } from "react";
import { DateField } from "../../components/form/DateField";
import { useShellEvent } from "../../hooks/useShellEvent";
import {
  completeEntry,
  deferEntry,
  moveEntry,
  plannerCandidates,
  shutdownSummary,
  type PlannerCandidates,
  type PlannerEntry,
  type ShutdownSummary,
} from "../../ipc/planner";
import { effortText, placeAtEnd, plannerDay, reorder, shownLists } from "./plannerLists";

/** Opens another screen of the same workspace in this page. */
export function openScreen(view: string, workspaceId: string): void {
  window.location.search = `?view=${encodeURIComponent(view)}&ws=${encodeURIComponent(workspaceId)}`;
}

interface DeferDraft {
  id: string;
  toDate: string;
  minutes: string;
}

type ListKey = keyof PlannerCandidates;

const HEADINGS: Record<ListKey, string> = {
  rolledOver: "Rolled over",
  dueToday: "Today",
  backlog: "Backlog",
  inFlight: "In flight",
};

const EMPTY: Record<ListKey, string> = {
  rolledOver: "Nothing left over from earlier days.",
  dueToday: "Nothing planned for today yet: pick from the backlog.",
  backlog: "The backlog is empty.",
  inFlight: "No project task is under way.",
};

const button = "rounded border border-gray-300 px-2 py-0.5 text-xs hover:bg-gray-100 dark:border-neutral-600 dark:hover:bg-neutral-700";

/** The daily planner of one workspace: the morning's four lists and the end-of-day summary. */
export function PlannerView({ workspaceId, navigate = openScreen }: { workspaceId: string; navigate?: (view: string, ws: string) => void }) {
  const day = useMemo(() => plannerDay(new Date()), []);
  const [lists, setLists] = useState<PlannerCandidates | null>(null);
  const [summary, setSummary] = useState<ShutdownSummary | null>(null);
  const [showSummary, setShowSummary] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [deferring, setDeferring] = useState<DeferDraft | null>(null);

  const load = useCallback(() => {
    plannerCandidates(workspaceId, day.today).then(
      (found) => {
        setLists(found);
        setError(null);
      },
      (e: unknown) => setError(String(e)),
    );
    if (showSummary)
      shutdownSummary(workspaceId, day.today, day.dayStartUnix).then(setSummary, (e: unknown) => setError(String(e)));
  }, [workspaceId, day, showSummary]);

  useEffect(() => load(), [load]);
  useShellEvent("calendar-changed", () => load());

  const shown = useMemo(() => (lists ? shownLists(lists) : null), [lists]);

  async function act(work: () => Promise<unknown>) {
    try {
      await work();
      setError(null);
    } catch (e) {
      setError(String(e));
    }
  }

  const planToday = (e: PlannerEntry) => act(() => moveEntry({ id: e.id, plannedDate: day.today, sortOrder: placeAtEnd(lists?.dueToday ?? []) }));

  const shift = (index: number, step: -1 | 1) =>
    act(async () => {
      for (const write of reorder(lists?.dueToday ?? [], index, step)) await moveEntry(write);
    });

  async function confirmDefer() {
    if (!deferring) return;
    const minutes = deferring.minutes.trim() === "" ? null : Math.floor(Number(deferring.minutes));
    if (minutes !== null && !Number.isFinite(minutes)) {
      setError("Minutes worked must be a number.");
      return;
    }
    if (!/^\d{4}-\d{2}-\d{2}$/.test(deferring.toDate)) {
      setError("Choose the day to defer to.");
      return;
    }
    const draft = deferring;
    await act(async () => {
      await deferEntry(draft.id, draft.toDate, minutes);
      setDeferring(null);
    });
  }

  function row(list: ListKey, e: PlannerEntry, index: number, size: number) {
    const detail = effortText(e);
    return (
      <li key={e.id} data-entry={e.id} className="rounded border border-gray-200 p-2 dark:border-neutral-700">
        <p className="break-words font-medium">
          {e.priority >= 2 ? "! " : ""}
          {e.title}
        </p>
        {detail !== "" && <p className="text-xs text-gray-500">{detail}</p>}
        <div className="mt-1 flex flex-wrap items-center gap-1">
          {list === "rolledOver" && e.plannedDate !== null && <span className="mr-auto text-xs text-gray-500">{e.plannedDate}</span>}
          {list === "backlog" && e.plannedDate !== null && <span className="mr-auto text-xs text-gray-500">for {e.plannedDate}</span>}
          {list !== "dueToday" && (
            <button type="button" className={button} onClick={() => void planToday(e)}>
              Do today
            </button>
          )}
          {list === "dueToday" && (
            <>
              <button type="button" className={button} aria-label={`Move ${e.title} up`} disabled={index === 0} onClick={() => void shift(index, -1)}>
                ↑
              </button>
              <button
                type="button"
                className={button}
                aria-label={`Move ${e.title} down`}
                disabled={index === size - 1}
                onClick={() => void shift(index, 1)}
              >
                ↓
              </button>
              <button type="button" className={button} onClick={() => void act(() => completeEntry(e.id, true))}>
                Done
              </button>
            </>
          )}
          {list !== "inFlight" && (
            <button type="button" className={button} onClick={() => setDeferring({ id: e.id, toDate: day.tomorrow, minutes: "" })}>
              Defer
            </button>
          )}
        </div>
        {deferring?.id === e.id && (
          <form
            className="mt-2 flex flex-wrap items-end gap-2"
            aria-label={`Defer ${e.title}`}
            onSubmit={(ev) => {
              ev.preventDefault();
              void confirmDefer();
            }}
          >
            <label className="text-xs">
              To day
              <DateField label="To day" className="ml-1 rounded border px-1" value={deferring.toDate} onChange={(day) => setDeferring({ ...deferring, toDate: day })} />
            </label>
            <label className="text-xs">
              Minutes worked
              <input
                type="number"
                min={0}
                className="ml-1 w-20 rounded border px-1"
                value={deferring.minutes}
                onChange={(ev) => setDeferring({ ...deferring, minutes: ev.target.value })}
              />
            </label>
            <button type="submit" className="rounded bg-indigo-600 px-2 py-0.5 text-xs text-white">
              Defer to {deferring.toDate}
            </button>
            <button type="button" className={button} onClick={() => setDeferring(null)}>
              Cancel
            </button>
          </form>
        )}
      </li>
    );
  }

  function section(list: ListKey, entries: PlannerEntry[]) {
    return (
      <section key={list} data-list={list} className="flex min-h-0 flex-col border-r border-gray-200 p-2 dark:border-neutral-700">
        <h2 className="mb-2 font-semibold">
          {HEADINGS[list]} <span className="text-gray-500">({entries.length})</span>
        </h2>
        {entries.length === 0 ? (
          <p className="text-xs text-gray-500">{EMPTY[list]}</p>
        ) : (
          <ul className="space-y-1 overflow-auto">{entries.map((e, i) => row(list, e, i, entries.length))}</ul>
        )}
      </section>
    );
  }

  function summaryPanel(s: ShutdownSummary) {
    const blocks: Array<[string, string, PlannerEntry[]]> = [
      ["completedToday", "Completed today", s.completedToday],
      ["unfinishedToday", "Still open from today's plan", s.unfinishedToday],
      ["inFlight", "Under way", s.inFlight],
    ];
    return (
      <div className="grid flex-1 grid-cols-3 gap-2 overflow-auto p-2" data-testid="shutdown-summary">
        {blocks.map(([key, heading, entries]) => (
          <section key={key} data-summary={key}>
            <h2 className="mb-2 font-semibold">
              {heading} <span className="text-gray-500">({entries.length})</span>
            </h2>
            <ul className="space-y-1">
              {entries.map((e) => (
                <li key={e.id} data-entry={e.id} className="flex items-center gap-2 rounded border border-gray-200 p-2 dark:border-neutral-700">
                  <span className="flex-1 truncate">{e.title}</span>
                  {key === "unfinishedToday" && (
                    <button type="button" className={button} onClick={() => void act(() => deferEntry(e.id, day.tomorrow, null))}>
                      Tomorrow
                    </button>
                  )}
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    );
  }

  return (
    <div className="flex h-screen flex-col bg-white text-sm text-gray-900 dark:bg-neutral-900 dark:text-gray-100">
      <header className="flex items-center gap-2 border-b border-gray-200 p-2 dark:border-neutral-700">
        <button type="button" className="rounded border px-2 py-1" onClick={() => navigate("calendar", workspaceId)}>
          Calendar
        </button>
        <h1 className="flex-1 font-semibold">Planner · {day.today}</h1>
        <button
          type="button"
          aria-pressed={showSummary}
          className={`rounded border px-2 py-1 ${showSummary ? "bg-gray-200 dark:bg-neutral-700" : ""}`}
          onClick={() => {
            setSummary(null);
            setShowSummary(!showSummary);
          }}
        >
          {showSummary ? "Back to the plan" : "Shut down the day"}
        </button>
      </header>
      {error !== null && (
        <p role="alert" className="bg-red-50 p-2 text-red-700">
          {error}
        </p>
      )}
      {showSummary ? (
        summary ? (
          summaryPanel(summary)
        ) : (
          <p className="p-2 text-gray-500">Loading…</p>
        )
      ) : shown ? (
        <div className="grid min-h-0 flex-1 grid-cols-4" data-testid="planner-lists">
          {(["rolledOver", "dueToday", "backlog", "inFlight"] as const).map((key) => section(key, shown[key]))}
        </div>
      ) : (
        <p className="p-2 text-gray-500">Loading…</p>
      )}
    </div>
  );
}
