// An entry as the calendar's dialog edits it, and how it is made from a day or a listed entry.
import { type GridEntry, type ListedEntry } from "../../ipc/calendar";
import { type SeriesChange, type WritebackField } from "../../ipc/extcal";
import { attachmentsOf, type Attachment } from "../../domain/format";
import { dayText } from "./calendarRange";
import { notesText } from "./entryText";


export const REPEATS: { label: string; rule: string | null }[] = [
  { label: "Does not repeat", rule: null },
  { label: "Every day", rule: "FREQ=DAILY" },
  { label: "Every weekday", rule: "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR" },
  { label: "Every week", rule: "FREQ=WEEKLY" },
  { label: "Every month", rule: "FREQ=MONTHLY" },
  { label: "Every year", rule: "FREQ=YEARLY" },
];


export function clock(unix: number | null): string {
  if (unix === null) return "";
  const d = new Date(unix * 1000);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function entryLabel(entry: GridEntry): string {
  const time = entry.allDay ? "" : clock(entry.startUnix ?? entry.dueUnix);
  return `${time === "" ? "" : `${time} `}${entry.title}${entry.occurrenceUnix !== null ? " ↻" : ""}`;
}

export function localInput(unix: number): string {
  const d = new Date(unix * 1000);
  return `${dayText(d)}T${clock(unix)}`;
}

export interface Draft {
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

export function newDraft(day: Date, at?: Date): Draft {
  const start = at ?? new Date(day.getFullYear(), day.getMonth(), day.getDate(), 9, 0);
  return { entry: null, type: "event", title: "", notes: "", start: localInput(start.getTime() / 1000), minutes: 60, origin: null, rule: null, scope: "this", attachments: [] };
}

/** Only what the person changed: the trimmed title, the notes, and the time when the start moved. */
export function seriesChangeOf(draft: Draft, startUnix: number): SeriesChange {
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

export function editDraft(entry: ListedEntry): Draft {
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
export interface Consent {
  action: "update" | "delete";
  before: ListedEntry;
  after: ListedEntry;
  fields: WritebackField[];
}

