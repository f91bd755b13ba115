import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { primaryButton, smallButton } from "../../components/controls";
import { useShellEvent } from "../../hooks/useShellEvent";
import { useReadOnChanges } from "../../hooks/useReadOnChanges";
import { keepHeld } from "../../hooks/usePagedRows";
import {
  createCalendarEntry,
  deleteCalendarEntry,
  listGridEntries,
  updateCalendarEntry,
  type EntryInputArgs,
  type GridEntry,
  type ListedEntry,
} from "../../ipc/calendar";
import { extcalSeriesChange, extcalSeriesDelete, extcalStatus, extcalSyncNow, extcalWritebackCancel, extcalWritebackQueue, extcalWritebackWithdraw } from "../../ipc/extcal";
import { baseOf, changedFields, needsConsent } from "../../domain/writebackConsent";
import { calendarLinkPrefs, type CalendarLinkPrefs } from "../../domain/calendarLink";
import { useReporter } from "../../reporting/ReporterContext";
import { attachmentsText } from "../files/attachmentsModel";
import { HourGrid } from "./HourGrid";
import { MonthGrid } from "./MonthGrid";
import { vaultSyncInfo } from "../../ipc/vault";
import { byShownDay, dayText, freeStart, initialMode, listArgs, newEntryStart, sameListArgs, shownRange, step, type CalendarMode } from "./calendarRange";
import { takeFirstRead } from "./firstRead";
import { wholeEntry } from "./wholeEntry";
import { BookingScreen, ConsentDialog, dialogs, EntryDialog, openScreen, ProjectBoard, UnlockView, whenHere } from "./lazyParts";

import { entryLabel, newDraft, seriesChangeOf, editDraft, wholeOutlookSeries, type Draft, type Consent } from "./calendarDraft";
import { LinkWaiting } from "./LinkWaiting";

export { wholeOutlookSeries } from "./calendarDraft";

/** How long the grid waits for the first week's answer before it is drawn without it. */
export const GRID_WAIT_MS = 250;

/** The calendar of one workspace: day, week and month over "list_entries", with create and edit dialogs. */
export function CalendarView({ workspaceId }: { workspaceId: string }) {
  const reporter = useReporter();
  // The page opens on the week unless its address asks for another view ("tovelin://calendar?mode=month").
  const [mode, setMode] = useState<CalendarMode>(() => initialMode(window.location.search));
  const [anchor, setAnchor] = useState(() => new Date());
  const range = useMemo(() => shownRange(mode, anchor), [mode, anchor]);
  // The first range is asked for before the screen first renders (while the page loads its
  // screen), or as it first renders, not after that render is committed and painted: the back end
  // reads it while the page lays out its header (a new page's first layout is its slowest). The
  // first load takes that answer; every later one asks anew. Rows already here are drawn by the
  // first render itself.
  const [firstRead] = useState(() => takeFirstRead(listArgs(workspaceId, range)));
  const [entries, setEntries] = useState<GridEntry[]>(() => firstRead.rows ?? []);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [showProjects, setShowProjects] = useState(false);
  const [showBooking, setShowBooking] = useState(false);
  const [link, setLink] = useState<CalendarLinkPrefs | null>(null);
  const [consent, setConsent] = useState<Consent | null>(null);
  // The workspace's link was made on another device of the account and opens only with the vault.
  const [linkWaits, setLinkWaits] = useState(false);
  const [unlocking, setUnlocking] = useState(false);
  const [sealedItems, setSealedItems] = useState(0);
  const [syncNote, setSyncNote] = useState<string | null>(null);
  const [syncing, setSyncing] = useState(false);

  // What is shown: a reading that says the same is not handed to React at all.
  const shown = useRef<{ entries: GridEntry[]; error: string | null }>({ entries, error: null });
  const firstTaken = useRef(false);
  // The grid waits for the first answer (a read's time, bounded by GRID_WAIT_MS), so that the page
  // lays it out once, with its rows, rather than empty and then again with them.
  const [gridShown, setGridShown] = useState(firstRead.rows !== null);
  const gridWaits = useRef(firstRead.rows === null);
  const showGrid = useCallback(() => {
    if (!gridWaits.current) return; // a later reading renders nothing for this
    gridWaits.current = false;
    setGridShown(true);
  }, []);
  useEffect(() => {
    const timer = window.setTimeout(showGrid, GRID_WAIT_MS);
    return () => window.clearTimeout(timer);
  }, [showGrid]);
  const load = useCallback(() => {
    const args = listArgs(workspaceId, range);
    const early = !firstTaken.current && sameListArgs(firstRead.args, args);
    firstTaken.current = true;
    (early ? firstRead.answer : listGridEntries(args)).then(
      (list) => {
        const next = keepHeld(shown.current.entries, list);
        if (next !== shown.current.entries) {
          shown.current.entries = next;
          setEntries(next);
        }
        if (shown.current.error !== null) {
          shown.current.error = null;
          setError(null);
        }
        showGrid();
      },
      (e: unknown) => {
        showGrid();
        shown.current.error = String(e);
        setError(String(e));
        reporter.calendarListFailed(workspaceId, `${args.startDate}..${args.endDate}`, e);
      },
    );
  }, [workspaceId, range, reporter, firstRead, showGrid]);

  useEffect(() => load(), [load]);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setTimeout(() => void dialogs().catch(() => undefined), 0));
    return () => cancelAnimationFrame(frame);
  }, []);
  const openDraft = (next: Draft) => void dialogs().then(() => setDraft(next), () => setDraft(next));
  useReadOnChanges(["calendar-changed"], load);

  const loadLink = useCallback(() => {
    extcalStatus(workspaceId).then(
      (status) => {
        setLink(status.status === "connected" ? calendarLinkPrefs(status) : null);
        setLinkWaits(status.roamingPending === true);
      },
      () => setLink(null),
    );
  }, [workspaceId]);
  useEffect(() => loadLink(), [loadLink]);
  // A link restored from the account (or dropped because it was disconnected elsewhere) is told
  // to this workspace's calendar.
  useShellEvent(`calendar-changed-${workspaceId}`, () => loadLink());

  async function syncNow() {
    setSyncing(true);
    try {
      const changes = await extcalSyncNow(workspaceId);
      setSyncNote(changes === 1 ? "Synced: 1 change" : `Synced: ${changes} changes`);
    } catch (e) {
      setSyncNote(`Sync failed: ${String(e)}`);
    } finally {
      setSyncing(false);
    }
  }

  // The consent goes out at once: a push round sends it, a pull brings the provider's answer.
  async function sendConsent(answer: Consent) {
    setConsent(null);
    try {
      if (answer.action === "update") {
        if (await extcalWritebackQueue(answer.before.id, "update", answer.fields, baseOf(answer.before))) await syncNow();
        return;
      }
      const queued = await extcalWritebackQueue(answer.before.id, "delete", [], null);
      try {
        await deleteCalendarEntry(answer.before.id, null, null);
      } catch (e) {
        // The local delete failed: the provider's copy must stay too.
        if (queued) await extcalWritebackCancel(answer.before.id);
        throw e;
      }
      if (queued) await syncNow();
    } catch (e) {
      setSaveError(String(e));
    }
  }

  async function keepHere(answer: Consent) {
    setConsent(null);
    try {
      if (answer.action === "update") await extcalWritebackWithdraw(answer.before.id, answer.fields);
      else await deleteCalendarEntry(answer.before.id, null, null);
    } catch (e) {
      setSaveError(String(e));
    }
  }

  // Whether a change of this entry is the user's to send: asked, sent at once, or never.
  function asks(entry: ListedEntry): boolean {
    return link !== null && link.writeback !== "never" && entry.occurrenceUnix === null && needsConsent(entry);
  }

  const byDay = useMemo(() => byShownDay(entries), [entries]);

  // The dialog edits the whole record, read as the entry is opened.
  function open(row: GridEntry) {
    wholeEntry(workspaceId, row, range).then(
      (entry) => {
        if (entry === null) return setSaveError("This entry is no longer in the calendar.");
        setSaveError(null);
        openDraft(editDraft(entry));
      },
      (e: unknown) => setSaveError(String(e)),
    );
  }

  async function save() {
    if (!draft) return;
    const typedStart = Math.floor(new Date(draft.start).getTime() / 1000);
    if (!Number.isFinite(typedStart)) return setSaveError("Type the day and the time the entry starts.");
    if (!(Number.isFinite(draft.minutes) && draft.minutes >= 0)) return setSaveError("Minutes must be a whole number, 0 or more.");
    // A start left as it opened keeps its stored seconds; notes left alone keep what was stored.
    const startUnix = draft.origin && draft.start === draft.origin.start ? draft.origin.startUnix : typedStart;
    const notes = draft.entry && draft.origin && draft.notes === draft.origin.notes ? draft.entry.notes : draft.notes;
    const input: EntryInputArgs = {
      workspaceId,
      type: draft.type,
      title: draft.title,
      notes: notes === "" ? null : notes,
      startUnix,
      endUnix: startUnix + draft.minutes * 60,
      recurrenceRule: draft.rule,
      ...(draft.type === "task" ? { attachments: attachmentsText(draft.attachments) } : {}),
    };
    try {
      if (draft.entry !== null && draft.scope === "all" && wholeOutlookSeries(draft.entry)) {
        await extcalSeriesChange(draft.entry.id, seriesChangeOf(draft, startUnix));
        setDraft(null);
        setSaveError(null);
        return;
      }
      const before = draft.entry;
      if (before === null) await createCalendarEntry(input);
      else if (before.occurrenceUnix !== null) await updateCalendarEntry(before.id, input, draft.scope, before.occurrenceUnix);
      else {
        const after = await updateCalendarEntry(before.id, input, null, null);
        const fields = changedFields(before, after);
        if (asks(before) && fields.length > 0) {
          const waiting: Consent = { action: "update", before, after, fields };
          if (link?.writeback === "always") void sendConsent(waiting);
          else setConsent(waiting);
        }
      }
      setDraft(null);
      setSaveError(null);
    } catch (e) {
      setSaveError(String(e));
    }
  }

  async function remove() {
    if (!draft?.entry) return;
    if (asks(draft.entry) && !(draft.scope === "all" && wholeOutlookSeries(draft.entry))) {
      const waiting: Consent = { action: "delete", before: draft.entry, after: draft.entry, fields: [] };
      setDraft(null);
      if (link?.writeback === "always") void sendConsent(waiting);
      else setConsent(waiting);
      return;
    }
    try {
      const occurrence = draft.entry.occurrenceUnix;
      if (draft.scope === "all" && wholeOutlookSeries(draft.entry)) {
        await extcalSeriesDelete(draft.entry.id);
        setDraft(null);
        return;
      }
      await deleteCalendarEntry(draft.entry.id, occurrence !== null ? draft.scope : null, occurrence);
      setDraft(null);
    } catch (e) {
      setSaveError(String(e));
    }
  }

  // Both are fetched before they are shown (`whenHere`).
  if (showProjects) return <ProjectBoard workspaceId={workspaceId} onCalendar={() => setShowProjects(false)} />;
  if (showBooking) return <BookingScreen onCalendar={() => setShowBooking(false)} />;

  const todayKey = dayText(new Date());
  const title =
    mode === "month"
      ? anchor.toLocaleDateString(undefined, { month: "long", year: "numeric" })
      : `${dayText(range.start)} – ${dayText(new Date(range.end.getTime() - 86400000))}`;

  return (
    <div className="flex h-screen flex-col bg-white text-sm text-gray-900 dark:bg-neutral-900 dark:text-gray-100">
      <header className="flex items-center gap-2 border-b border-gray-200 p-2 dark:border-neutral-700">
        <button type="button" className={smallButton} onClick={() => setAnchor(step(mode, anchor, -1))} aria-label="Previous">
          ‹
        </button>
        <button type="button" className={smallButton} onClick={() => setAnchor(new Date())}>
          Today
        </button>
        <button type="button" className={smallButton} onClick={() => setAnchor(step(mode, anchor, 1))} aria-label="Next">
          ›
        </button>
        <h1 className="flex-1 font-semibold" data-testid="calendar-title">
          {title}
        </h1>
        {(["day", "week", "month"] as const).map((m) => (
          <button
            key={m}
            type="button"
            aria-pressed={mode === m}
            className={`rounded border px-2 py-1 ${mode === m ? "bg-gray-200 dark:bg-neutral-700" : ""}`}
            onClick={() => setMode(m)}
          >
            {m.charAt(0).toUpperCase() + m.slice(1)}
          </button>
        ))}
        <button type="button" className={smallButton} onClick={() => openScreen("planner", workspaceId)}>
          Planner
        </button>
        <button type="button" className={smallButton} onClick={() => whenHere(ProjectBoard, () => setShowProjects(true))}>
          Projects
        </button>
        <button type="button" className="rounded border px-2 py-1" onClick={() => whenHere(BookingScreen, () => setShowBooking(true))}>
          Booking pages
        </button>
        {link !== null && (
          <button type="button" className={smallButton} disabled={syncing} onClick={() => void syncNow()}>
            {syncing ? "Syncing…" : "Sync now"}
          </button>
        )}
        <button type="button" className={primaryButton} onClick={() => openDraft(newDraft(range.start, freeStart(newEntryStart(range, new Date()), 60, entries)))}>
          New
        </button>
      </header>
      {linkWaits && (
        <LinkWaiting
          unlocking={unlocking}
          onUnlock={() => {
            whenHere(UnlockView, () => setUnlocking(true));
            vaultSyncInfo().then(
              (facts) => setSealedItems(facts.sealedItems),
              () => undefined,
            );
          }}
        />
      )}
      {linkWaits && unlocking && (
        <Suspense fallback={null}>
          <UnlockView
            sealedItems={sealedItems}
            onUnlocked={() => {
              setUnlocking(false);
              loadLink();
              load();
            }}
          />
        </Suspense>
      )}
      {syncNote !== null && (
        <p role="status" className="bg-gray-50 p-1 text-xs text-gray-700 dark:bg-neutral-800 dark:text-gray-300">
          {syncNote}
        </p>
      )}
      {saveError !== null && draft === null && (
        <p role="alert" className="bg-red-50 p-2 text-red-700">
          {saveError}
        </p>
      )}
      {error !== null && (
        <p role="alert" className="bg-red-50 p-2 text-red-700">
          The calendar could not be listed: {error}
        </p>
      )}
      {!gridShown ? (
        <div className="flex-1" />
      ) : mode === "month" ? (
        <MonthGrid
          days={range.days}
          month={anchor.getMonth()}
          byDay={byDay}
          todayKey={todayKey}
          label={entryLabel}
          onOpen={open}
          onNew={(day) => openDraft(newDraft(day))}
        />
      ) : (
        <HourGrid
          days={range.days}
          byDay={byDay}
          todayKey={todayKey}
          label={entryLabel}
          onOpen={open}
          onNew={(at) => openDraft(newDraft(at, at))}
        />
      )}
      <Suspense fallback={null}>
        {consent !== null && link !== null && (
          <ConsentDialog consent={consent} providerName={link.providerName} onKeep={() => void keepHere(consent)} onSend={() => void sendConsent(consent)} />
        )}
        {draft !== null && (
          <EntryDialog
            draft={draft}
            setDraft={setDraft}
            workspaceId={workspaceId}
            saveError={saveError}
            setSaveError={setSaveError}
            onSave={() => void save()}
            onRemove={() => void remove()}
          />
        )}
      </Suspense>
    </div>
  );
}
