// Commands of the external calendars: a workspace's calendar link and its preferences.
import { z } from "zod";
import { invoke } from "./bridge";

export const WRITEBACK_PREFS = ["ask", "always", "never"] as const;
export type WritebackPref = (typeof WRITEBACK_PREFS)[number];

export const ExtCalStatusSchema = z.looseObject({
  provider: z.string().nullable(),
  status: z.string().nullable(),
  accountEmail: z.string().nullable().optional(),
  calendarId: z.string().nullable().optional(),
  calendarName: z.string().nullable().optional(),
  blocksTime: z.boolean().optional(),
  hideMirrors: z.boolean().optional(),
  roamingPending: z.boolean().optional(),
  firstPullInFlight: z.boolean().optional(),
  // Kept loose here: the screens decide what they do with a value outside the three.
  writeback: z.string(),
  exportLocal: z.boolean(),
  readOnlyRefused: z.string().nullable().optional(),
});
export type ExtCalStatus = z.infer<typeof ExtCalStatusSchema>;

const nothing = z.unknown();

export const extcalStatus = (workspaceId: string) => invoke("extcal_status", { workspaceId }, ExtCalStatusSchema);
export const extcalSetWritebackPref = (workspaceId: string, pref: WritebackPref) =>
  invoke("extcal_set_writeback_pref", { workspaceId, pref }, nothing);
export const extcalSetExportLocal = (workspaceId: string, on: boolean) => invoke("extcal_set_export_local", { workspaceId, on }, nothing);
