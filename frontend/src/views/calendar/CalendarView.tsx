import { useCallback, useEffect, useMemo, useState } from "react";
import { inputClass, plainButton, primaryButton, selectClass, smallButton, smallInputClass } from "../../components/controls";
import { useShellEvent } from "../../hooks/useShellEvent";
import {
  createCalendarEntry,
  deleteCalendarEntry,
  listCalendarEntries,
  updateCalendarEntry,
  type EntryInputArgs,
  type ListedEntry,
} from "../../ipc/calendar";
import {
  extcalSeriesChange,
  extcalSeriesDelete,
  extcalStatus,
  extcalSyncNow,
  extcalWritebackCancel,
  extcalWritebackQueue,
  extcalWritebackWithdraw,
  type SeriesChange,
  type WritebackField,
} from "../../ipc/extcal";
import { baseOf, changedFields, consentLines, needsConsent } from "../../domain/writebackConsent";
import { calendarLinkPrefs, type CalendarLinkPrefs } from "../../domain/calendarLink";
import { useReporter } from "../../reporting/ReporterContext";
import { ProjectBoard } from "../board/ProjectBoard";
import { openScreen } from "../planner/PlannerView";
import { TrackedTime } from "../board/CardActivity";
import { BookingScreen } from "../booking/BookingScreen";
import { EntryDescription } from "./EntryDescription";
import { attachmentsOf, type Attachment } from "../../domain/format";
import { AttachmentsPanel } from "../files/AttachmentsPanel";
import { attachmentsText } from "../files/attachmentsModel";
import { HourGrid } from "./HourGrid";
import { MonthGrid } from "./MonthGrid";
import { UnlockView } from "../passwords/UnlockView";
import { vaultSyncInfo } from "../../ipc/vault";
import { dayText, entryDay, freeStart, listArgs, newEntryStart, shownRange, step, type CalendarMode } from "./calendarRange";
import { describeRule, notesText } from "./entryText";
import { DateTimeFields } from "../../components/form/TimeField";

const REPEATS: { label: string; rule: string | null }[] = [
  { label: "Does not repeat", rule: null },
  { label: "Every day", rule: "FREQ=DAILY" },
  { label: "Every weekday", rule: "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR" },
  { label: "Every week", rule: "FREQ=WEEKLY" },
  { label: "Every month", rule: "FREQ=MONTHLY" },
  { label: "Every year", rule: "FREQ=YEARLY" },
];


function clock(unix: number | null): string {
  if (unix === null) return "";
  const d = new Date(unix * 1000);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function entryLabel(entry: ListedEntry): string {
  const time = entry.allDay ? "" : clock(entry.startUnix ?? entry.dueUnix);
  return `${time === "" ? "" : `${time} `}${entry.title}${entry.occurrenceUnix !== null ? " ↻" : ""}`;
}

function localInput(unix: number): string {
  const d = new Date(unix * 1000);
  return `${dayText(d)}T${clock(unix)}`;
}

interface Draft {
  entry: ListedEntry | null; // null: a new entry
  type: string;
  title: string;
  notes: string;
  start: string; // "YYYY-MM-DDTHH:MM", local
  minutes: number;
  /** What an edited entry opened with, so that a field left alone saves what was stored (seconds, markup). */
  origin: { startUnix: number; start: string; notes: string } | null;
  rule: string | null;
  scope: string;
  attachments: Attachment[];
}

/** A date of an Outlook series this user may change as a whole from here: one of theirs, without guests. */
export function wholeOutlookSeries(entry: ListedEntry | null): boolean {
  if (entry === null || entry.externalProvider !== "ms" || !entry.seriesMaster) return false;
  const guests = (entry.attendeeEmails ?? []).filter((address) => address.trim() !== "" && !address.trim().startsWith("("));
  return guests.length === 0 && (entry.externalOrigin === "local" || entry.isOrganizer === true);
}

function newDraft(day: Date, at?: Date): Draft {
  const start = at ?? new Date(day.getFullYear(), day.getMonth(), day.getDate(), 9, 0);
  return { entry: null, type: "event", title: "", notes: "", start: localInput(start.getTime() / 1000), minutes: 60, origin: null, rule: null, scope: "this", attachments: [] };
}

/** Only what the person changed: the trimmed title, the notes, and the time when the start moved. */
function seriesChangeOf(draft: Draft, startUnix: number): SeriesChange {
  const entry = draft.entry;
  const change: SeriesChange = {};
  if (entry === null) return change;
  if (draft.title.trim() !== entry.title.trim()) change.title = draft.title;
  if (draft.notes !== (draft.origin?.notes ?? entry.notes ?? "")) change.notes = draft.notes;
  if (startUnix !== entry.startUnix) {
    change.startUnix = startUnix;
    change.endUnix = startUnix + draft.minutes * 60;
  }
  return change;
}

function editDraft(entry: ListedEntry): Draft {
  const start = entry.startUnix ?? entry.dueUnix ?? Math.floor(Date.now() / 1000);
  const minutes = entry.startUnix !== null && entry.endUnix !== null ? Math.round((entry.endUnix - entry.startUnix) / 60) : 60;
  // An imported event's notes may be the provider's markup: they are shown as the text it reads as.
  const notes = notesText(entry.notes ?? "");
  return {
    entry,
    type: entry.type,
    title: entry.title,
    notes,
    start: localInput(start),
    minutes,
    origin: { startUnix: start, start: localInput(start), notes },
    rule: entry.recurrenceRule,
    scope: "this",
    attachments: attachmentsOf(typeof entry.attachments === "string" ? entry.attachments : null),
  };
}

/** A change or delete of an imported event waiting for the user's answer: send it to the provider or keep it here. */
interface Consent {
  action: "update" | "delete";
  before: ListedEntry;
  after: ListedEntry;
  fields: WritebackField[];
}

function initialMode(search: string): CalendarMode {
  const asked = new URLSearchParams(search).get("mode");
  return asked === "day" || asked === "month" ? asked : "week";
}

/** The calendar of one workspace: day, week and month over "list_entries", with create and edit dialogs. */
export function CalendarView({ workspaceId }: { workspaceId: string }) {
  const reporter = useReporter();
  // The page opens on the week unless its address asks for another view ("tovelin://calendar?mode=month").
  const [mode, setMode] = useState<CalendarMode>(() => initialMode(window.location.search));
  const [anchor, setAnchor] = useState(() => new Date());
  const [entries, setEntries] = useState<ListedEntry[]>([]);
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
  const range = useMemo(() => shownRange(mode, anchor), [mode, anchor]);

  const load = useCallback(() => {
    const args = listArgs(workspaceId, range);
    listCalendarEntries(args).then(
      (list) => {
        setEntries(list);
        setError(null);
      },
      (e: unknown) => {
        setError(String(e));
        reporter.calendarListFailed(workspaceId, `${args.startDate}..${args.endDate}`, e);
      },
    );
  }, [workspaceId, range, reporter]);

  useEffect(() => load(), [load]);
  useShellEvent("calendar-changed", () => load());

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

  const byDay = useMemo(() => {
    const map = new Map<string, ListedEntry[]>();
    for (const entry of entries) {
      const day = entryDay(entry);
      if (day === null) continue;
      const list = map.get(day);
      if (list) list.push(entry);
      else map.set(day, [entry]);
    }
    return map;
  }, [entries]);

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
        <button type="button" className={smallButton} onClick={() => setShowProjects(true)}>
          Projects
        </button>
        <button type="button" className="rounded border px-2 py-1" onClick={() => setShowBooking(true)}>
          Booking pages
        </button>
        {link !== null && (
          <button type="button" className={smallButton} disabled={syncing} onClick={() => void syncNow()}>
            {syncing ? "Syncing…" : "Sync now"}
          </button>
        )}
        <button type="button" className={primaryButton} onClick={() => setDraft(newDraft(range.start, freeStart(newEntryStart(range, new Date()), 60, entries)))}>
          New
        </button>
      </header>
      {linkWaits && (
        <div role="status" aria-label="Calendar connection waiting" className="flex items-center gap-3 bg-amber-50 p-2 text-sm text-amber-900 dark:bg-neutral-800 dark:text-amber-200">
          <div className="flex-1">
            <p className="font-medium">Calendar connection waiting.</p>
            <p>Unlock your Password Vault to allow calendar syncing.</p>
          </div>
          {!unlocking && (
            <button
              type="button"
              className={smallButton}
              onClick={() => {
                setUnlocking(true);
                vaultSyncInfo().then(
                  (facts) => setSealedItems(facts.sealedItems),
                  () => undefined,
                );
              }}
            >
              Unlock vault
            </button>
          )}
        </div>
      )}
      {linkWaits && unlocking && (
        <UnlockView
          sealedItems={sealedItems}
          onUnlocked={() => {
            setUnlocking(false);
            loadLink();
            load();
          }}
        />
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
      {mode === "month" ? (
        <MonthGrid
          days={range.days}
          month={anchor.getMonth()}
          byDay={byDay}
          todayKey={todayKey}
          label={entryLabel}
          onOpen={(entry) => setDraft(editDraft(entry))}
          onNew={(day) => setDraft(newDraft(day))}
        />
      ) : (
        <HourGrid
          days={range.days}
          byDay={byDay}
          todayKey={todayKey}
          label={entryLabel}
          onOpen={(entry) => setDraft(editDraft(entry))}
          onNew={(at) => setDraft(newDraft(at, at))}
        />
      )}
      {consent !== null && link !== null && (
        <div role="dialog" aria-label="Send to the linked calendar?" className="fixed inset-0 flex items-start justify-center bg-black/30 pt-[12vh]">
          <div className="w-96 space-y-2 rounded-xl bg-card p-4 text-ink shadow-xl">
            <h2 className="font-semibold">
              {consent.action === "delete" ? `Delete “${consent.before.title}” in ${link.providerName} too?` : `Send this change to ${link.providerName}?`}
            </h2>
            {consent.action === "update" ? (
              <table className="w-full text-left text-xs" data-testid="consent-fields">
                <tbody>
                  {consentLines(consent.before, consent.after, consent.fields).map((line) => (
                    <tr key={line.label}>
                      <th className="pr-2 align-top">{line.label}</th>
                      <td className="align-top text-gray-500 line-through">{line.from}</td>
                      <td className="align-top">{line.to}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            ) : (
              <p>The event is deleted in {link.providerName} as well, and its guests are told.</p>
            )}
            <p className="text-xs text-gray-500">Until you send it, the change stays in Tovelin only.</p>
            <div className="flex justify-end gap-2">
              <button type="button" className={smallButton} onClick={() => void keepHere(consent)}>
                {consent.action === "delete" ? "Delete only here" : "Keep in Tovelin"}
              </button>
              <button type="button" className={primaryButton} onClick={() => void sendConsent(consent)}>
                {consent.action === "delete" ? "Delete there too" : "Send"}
              </button>
            </div>
          </div>
        </div>
      )}
      {draft !== null && (
        <div role="dialog" aria-label={draft.entry === null ? "New entry" : "Edit entry"} className="fixed inset-0 flex items-start justify-center bg-black/30 pt-[12vh]">
          <form
            noValidate
            className="w-96 space-y-2 rounded-xl bg-card p-4 text-ink shadow-xl"
            onSubmit={(e) => {
              e.preventDefault();
              void save();
            }}
          >
            <h2 className="font-semibold">{draft.entry === null ? "New entry" : "Edit entry"}</h2>
            <label className="block">
              Title
              <input autoFocus className={`${inputClass} w-full`} value={draft.title} onChange={(e) => setDraft({ ...draft, title: e.target.value })} />
            </label>
            <label className="block">
              Kind
              <select className={`${selectClass} w-full`} value={draft.type} onChange={(e) => setDraft({ ...draft, type: e.target.value })}>
                <option value="event">Event</option>
                <option value="task">Task</option>
                <option value="reminder">Reminder</option>
              </select>
            </label>
            <div className="block">
              Starts
              <DateTimeFields label="Starts" className={smallInputClass} value={draft.start} onChange={(start) => setDraft((d) => (d === null ? d : { ...d, start }))} />
            </div>
            <label className="block">
              Minutes
              <input type="number" min={0} className={`${inputClass} w-full`} value={draft.minutes} onChange={(e) => setDraft({ ...draft, minutes: Number(e.target.value) })} />
            </label>
            <label className="block">
              Repeats
              <select
                className={`${selectClass} w-full`}
                value={draft.rule ?? ""}
                onChange={(e) => setDraft({ ...draft, rule: e.target.value === "" ? null : e.target.value })}
              >
                {REPEATS.map((r) => (
                  <option key={r.label} value={r.rule ?? ""}>
                    {r.label}
                  </option>
                ))}
                {draft.rule !== null && !REPEATS.some((r) => r.rule === draft.rule) && <option value={draft.rule}>{describeRule(draft.rule)}</option>}
              </select>
            </label>
            {wholeOutlookSeries(draft.entry) && draft.entry?.occurrenceUnix == null && (
              <label className="block">
                Which events?
                <select className={`${selectClass} w-full`} value={draft.scope} onChange={(e) => setDraft({ ...draft, scope: e.target.value })}>
                  <option value="this">This event</option>
                  <option value="all">The whole Outlook series</option>
                </select>
              </label>
            )}
            {draft.entry?.occurrenceUnix != null && (
              <label className="block">
                Which events?
                <select className={`${selectClass} w-full`} value={draft.scope} onChange={(e) => setDraft({ ...draft, scope: e.target.value })}>
                  <option value="this">This event</option>
                  <option value="this_and_future">This and following events</option>
                  <option value="all">All events</option>
                </select>
              </label>
            )}
            {draft.entry !== null && draft.type === "task" && <TrackedTime entryId={draft.entry.id} />}
            {draft.entry?.externalProvider ? <EntryDescription entryId={draft.entry.id} workspaceId={workspaceId} /> : null}
            <label className="block">
              Notes
              <textarea className={`${inputClass} w-full`} value={draft.notes} onChange={(e) => setDraft({ ...draft, notes: e.target.value })} />
            </label>
            {draft.type === "task" && workspaceId !== "" && (
              <AttachmentsPanel
                workspaceId={workspaceId}
                attachments={draft.attachments}
                readOnly={false}
                onChange={(attachments) => setDraft((d) => (d === null ? d : { ...d, attachments }))}
              />
            )}
            {saveError !== null && (
              <p role="alert" className="text-red-700">
                {saveError}
              </p>
            )}
            <div className="flex justify-end gap-2">
              {draft.entry !== null && (
                <button type="button" className={`${plainButton} mr-auto text-red-700`} onClick={() => void remove()}>
                  Delete
                </button>
              )}
              <button
                type="button"
                className={smallButton}
                onClick={() => {
                  setDraft(null);
                  setSaveError(null);
                }}
              >
                Cancel
              </button>
              <button type="submit" className={primaryButton}>
                Save
              </button>
            </div>
          </form>
        </div>
      )}
    </div>
  );
}
