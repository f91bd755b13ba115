import type { WritebackBase, WritebackField } from "../ipc/extcal";
import { clockText, dayText } from "./format";

/** The parts of a calendar entry a consent to write back is about. */
export interface ConsentEntry {
  title: string;
  startUnix: number | null;
  endUnix: number | null;
  allDay: boolean;
  notes: string | null;
  externalProvider?: unknown;
  externalOrigin?: unknown;
  attendeeEmails?: unknown;
  isOrganizer?: unknown;
}

/**
 * Whether a change of the entry reaches its provider only with the user's consent: it is linked to
 * a provider event and was pulled from it, or carries guests. The user must not be known as
 * someone else's guest (the provider refuses that, so nothing is asked).
 */
export function needsConsent(entry: ConsentEntry): boolean {
  if (typeof entry.externalProvider !== "string" || entry.externalProvider === "") return false;
  if (entry.isOrganizer === false) return false;
  const imported = entry.externalOrigin === null || entry.externalOrigin === undefined || entry.externalOrigin === "provider";
  const guests = Array.isArray(entry.attendeeEmails) && entry.attendeeEmails.length > 0;
  return imported || guests;
}

/** The fields an edit changed, in the order the consent keeps them. */
export function changedFields(before: ConsentEntry, after: ConsentEntry): WritebackField[] {
  const fields: WritebackField[] = [];
  if (before.title !== after.title) fields.push("title");
  if (before.startUnix !== after.startUnix) fields.push("start");
  if (before.endUnix !== after.endUnix) fields.push("end");
  if (before.allDay !== after.allDay) fields.push("all_day");
  if ((before.notes ?? "") !== (after.notes ?? "")) fields.push("notes");
  return fields;
}

/** What the provider held before the edit, as the consent records it. */
export function baseOf(before: ConsentEntry): WritebackBase {
  return { title: before.title, startUnix: before.startUnix, endUnix: before.endUnix, allDay: before.allDay, notes: before.notes };
}

const LABELS: Record<WritebackField, string> = { title: "Title", start: "Start", end: "End", all_day: "All day", notes: "Notes" };

function when(unix: number | null, allDay: boolean): string {
  if (unix === null) return "none";
  const d = new Date(unix * 1000);
  return allDay ? dayText(d) : `${dayText(d)}, ${clockText(d)}`;
}

/** One line per changed field: what goes to the provider in place of what it holds. */
export function consentLines(before: ConsentEntry, after: ConsentEntry, fields: WritebackField[]): { label: string; from: string; to: string }[] {
  return fields.map((field) => {
    switch (field) {
      case "title":
        return { label: LABELS.title, from: before.title, to: after.title };
      case "start":
        return { label: LABELS.start, from: when(before.startUnix, before.allDay), to: when(after.startUnix, after.allDay) };
      case "end":
        return { label: LABELS.end, from: when(before.endUnix, before.allDay), to: when(after.endUnix, after.allDay) };
      case "all_day":
        return { label: LABELS.all_day, from: before.allDay ? "yes" : "no", to: after.allDay ? "yes" : "no" };
      case "notes":
        return { label: LABELS.notes, from: before.notes ?? "", to: after.notes ?? "" };
    }
  });
}
