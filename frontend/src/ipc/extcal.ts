// Commands of the external calendars: a workspace's calendar link and its preferences.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const WRITEBACK_PREFS = ["ask", "always", "never"] as const;
export type WritebackPref = (typeof WRITEBACK_PREFS)[number];

export const ExtCalStatusSchema = z.looseObject({
  provider: z.nullable(z.string()),
  status: z.nullable(z.string()),
  accountEmail: z.optional(z.nullable(z.string())),
  calendarId: z.optional(z.nullable(z.string())),
  calendarName: z.optional(z.nullable(z.string())),
  blocksTime: z.optional(z.boolean()),
  hideMirrors: z.optional(z.boolean()),
  roamingPending: z.optional(z.boolean()),
  firstPullInFlight: z.optional(z.boolean()),
  // Kept loose here: the screens decide what they do with a value outside the three.
  writeback: z.string(),
  exportLocal: z.boolean(),
  readOnlyRefused: z.optional(z.nullable(z.string())),
});
export type ExtCalStatus = z.infer<typeof ExtCalStatusSchema>;

const nothing = z.unknown();

export const extcalStatus = (workspaceId: string) => invoke("extcal_status", { workspaceId }, ExtCalStatusSchema);
export const extcalSetWritebackPref = (workspaceId: string, pref: WritebackPref) =>
  invoke("extcal_set_writeback_pref", { workspaceId, pref }, nothing);
export const extcalSetExportLocal = (workspaceId: string, on: boolean) => invoke("extcal_set_export_local", { workspaceId, on }, nothing);
/** Whether imported events count as busy time; with applyExisting the stored imports follow. The number of rows rewritten. */
export const extcalSetBlocksTime = (workspaceId: string, blocks: boolean, applyExisting: boolean) =>
  invoke("extcal_set_blocks_time", { workspaceId, blocks, applyExisting }, z.number());

/** One calendar link as the notification bell lists it. */
export const CalConnectionSchema = z.looseObject({
  workspaceId: z.string(),
  workspaceName: z.string(),
  provider: z.nullable(z.string()),
  status: z.string(),
  accountEmail: z.nullable(z.string()),
  calendarName: z.nullable(z.string()),
  syncedAt: z.nullable(z.number()),
  statusAt: z.nullable(z.number()),
});
export type CalConnection = z.infer<typeof CalConnectionSchema>;
export const extcalConnectionsAll = () => invoke("extcal_connections_all", {}, z.array(CalConnectionSchema));
/** Asks for the "calendar needs reconnecting" e-mail; the back end decides whether one is due. True when it was sent. */
export const extcalReconnectMail = (workspaceId: string) => invoke("extcal_reconnect_mail", { workspaceId }, z.boolean());

/** An imported event's full description: read from the provider, or the stored notes with the reason. */
export const EventDescriptionSchema = z.object({
  text: z.string(),
  links: z.array(z.string()),
  source: z.enum(["provider", "stored"]),
  provider: z.nullable(z.string()),
  reason: z.nullable(z.enum(["no_link", "read_failed"])),
  notesInDescription: z.boolean(),
});
export type EventDescription = z.infer<typeof EventDescriptionSchema>;
export const extcalEventDescription = (entryId: string) => invoke("extcal_event_description", { entryId }, EventDescriptionSchema);

/** One calendar of the linked account, as the calendar choice offers it. */
export const ExtCalendarSchema = z.object({ id: z.string(), name: z.string(), primary: z.boolean(), readOnly: z.boolean() });
export type ExtCalendar = z.infer<typeof ExtCalendarSchema>;

export const EXTCAL_PROVIDERS = ["google", "ms"] as const;
export type ExtCalProvider = (typeof EXTCAL_PROVIDERS)[number];

export const extcalConnectStart = (workspaceId: string, provider: ExtCalProvider) =>
  invoke("extcal_connect_start", { workspaceId, provider }, nothing);
export const extcalListCalendars = (workspaceId: string) => invoke("extcal_list_calendars", { workspaceId }, z.array(ExtCalendarSchema));
export const extcalSelectCalendar = (workspaceId: string, calendarId: string, calendarName: string) =>
  invoke("extcal_select_calendar", { workspaceId, calendarId, calendarName }, nothing);
export const extcalDisconnect = (workspaceId: string) => invoke("extcal_disconnect", { workspaceId }, nothing);

/** What an imported event held before a local edit: the base a consent is agreed against. */
export interface WritebackBase {
  title: string | null;
  startUnix: number | null;
  endUnix: number | null;
  allDay: boolean | null;
  notes: string | null;
}
export const WRITEBACK_FIELDS = ["title", "start", "end", "all_day", "notes"] as const;
export type WritebackField = (typeof WRITEBACK_FIELDS)[number];

/** Records the user's consent to send an edit (or the delete) of an imported event; false when refused (the log says why). */
export const extcalWritebackQueue = (entryId: string, action: "update" | "delete", fields: WritebackField[], base: WritebackBase | null) =>
  invoke("extcal_writeback_queue", { entryId, action, fields, base }, z.boolean());
/** Takes a consent back because the local change it was given for failed. */
export const extcalWritebackCancel = (entryId: string) => invoke("extcal_writeback_cancel", { entryId }, z.boolean());
/** Removes fields from a waiting consent: the user keeps a later edit of them here. */
export const extcalWritebackWithdraw = (entryId: string, fields: WritebackField[]) =>
  invoke("extcal_writeback_withdraw", { entryId, fields }, z.boolean());
/** One push and one pull of the workspace's link now; the number of changes. */
export const extcalSyncNow = (workspaceId: string) => invoke("extcal_sync_now", { workspaceId }, z.number());

/** What changes in a whole Outlook series; members left out stay as they are. */
export interface SeriesChange {
  title?: string;
  notes?: string;
  startUnix?: number;
  endUnix?: number;
}
/** Changes the whole Outlook series the entry belongs to; Outlook first, then the dates here. */
export const extcalSeriesChange = (entryId: string, change: SeriesChange) => invoke("extcal_series_change", { entryId, ...change }, nothing);
/** Deletes the whole Outlook series the entry belongs to. */
export const extcalSeriesDelete = (entryId: string) => invoke("extcal_series_delete", { entryId }, nothing);
