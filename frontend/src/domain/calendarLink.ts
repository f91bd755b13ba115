import { WRITEBACK_PREFS, type ExtCalStatus, type WritebackPref } from "../ipc/extcal";

/** What the edit dialog's Calendar group shows of a workspace's calendar link. */
export interface CalendarLinkPrefs {
  /** "Google Calendar" or "Outlook". */
  providerName: string;
  /** How the off line names the calendar: "Google Calendar" or "Outlook calendar". */
  calendarWord: string;
  writeback: WritebackPref;
  exportLocal: boolean;
}

const SHOWN_STATUSES = ["connected", "needs_reauth"];

const isWritebackPref = (value: unknown): value is WritebackPref => WRITEBACK_PREFS.some((p) => p === value);

/**
 * The Calendar group's content, or null when the group is not shown: only a link with a provider
 * that is connected or needs reconnecting, with a known write-back choice and an export flag.
 */
export function calendarLinkPrefs(status: ExtCalStatus | null): CalendarLinkPrefs | null {
  if (!status || !status.provider || !status.status || !SHOWN_STATUSES.includes(status.status)) return null;
  if (!isWritebackPref(status.writeback) || typeof status.exportLocal !== "boolean") return null;
  const google = status.provider === "google";
  return {
    providerName: google ? "Google Calendar" : "Outlook",
    calendarWord: google ? "Google Calendar" : "Outlook calendar",
    writeback: status.writeback,
    exportLocal: status.exportLocal,
  };
}
