import { z } from "zod/mini";
import { invoke } from "./bridge";
import { invokeList } from "./rows";

const CalendarEntry = z.looseObject({ id: z.string() });
export type CalendarEntry = z.infer<typeof CalendarEntry>;

export async function listDueEntries(workspaceId: string | null, includeSubs = false): Promise<CalendarEntry[]> {
  return invoke("list_due_entries", { workspaceId, includeSubs }, z.array(CalendarEntry));
}

export interface ListEntriesArgs {
  workspaceId: string | null;
  startUnix: number;
  endUnix: number;
  startDate: string;
  endDate: string;
}

// What a calendar grid draws and places an entry by, checked alike in a grid row and a whole record.
const GRID_FIELDS = {
  id: z.string(),
  type: z.string(),
  title: z.string(),
  startUnix: z.nullable(z.number()),
  endUnix: z.nullable(z.number()),
  dueUnix: z.nullable(z.number()),
  plannedDate: z.nullable(z.string()),
  allDay: z.boolean(),
  occurrenceUnix: z.nullable(z.number()),
};

const ListedEntry = z.looseObject({
  ...GRID_FIELDS,
  recurrenceRule: z.nullable(z.string()),
  workspaceId: z.nullable(z.string()),
  notes: z.nullable(z.string()),
  // Where an imported date comes from: its provider, its Outlook series, whose it is and who is invited.
  externalProvider: z.optional(z.nullable(z.string())),
  externalOrigin: z.optional(z.nullable(z.string())),
  seriesMaster: z.optional(z.nullable(z.string())),
  isOrganizer: z.optional(z.nullable(z.boolean())),
  attendeeEmails: z.optional(z.nullable(z.array(z.string()))),
});
export type ListedEntry = z.infer<typeof ListedEntry>;

/**
 * A row of the listing's "grid" fields. A month of entries pulled with their guests is nine times
 * smaller so; an entry opened is read whole (`wholeEntry`).
 */
const GridEntry = z.object(GRID_FIELDS);
export type GridEntry = z.infer<typeof GridEntry>;

export interface EntryInputArgs {
  workspaceId: string | null;
  type: string;
  title: string;
  notes?: string | null;
  startUnix?: number | null;
  endUnix?: number | null;
  allDay?: boolean;
  recurrenceRule?: string | null;
  /** Account ids invited to the entry. */
  attendees?: string[] | null;
  /** A task's attachment list as JSON text; absent keeps the stored list. */
  attachments?: string | null;
}

/** `atOnce`: the rows are checked in one go (a screen that waits for them to show anything). */
export const listCalendarEntries = (args: ListEntriesArgs, options: { atOnce?: boolean } = {}) => invokeList("list_entries", args, ListedEntry, options);
export const listGridEntries = (args: ListEntriesArgs, options: { atOnce?: boolean } = {}) =>
  invokeList("list_entries", { ...args, fields: "grid" }, GridEntry, options);
export const createCalendarEntry = (input: EntryInputArgs) => invoke("create_entry", { input }, ListedEntry);
export const updateCalendarEntry = (id: string, input: EntryInputArgs, editScope: string | null, occurrenceUnix: number | null) =>
  invoke("update_entry", { id, input, editScope, occurrenceUnix }, ListedEntry);
export const deleteCalendarEntry = (id: string, editScope: string | null, occurrenceUnix: number | null) =>
  invoke("delete_entry", { id, editScope, occurrenceUnix }, z.null());
