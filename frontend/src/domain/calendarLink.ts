import { WRITEBACK_PREFS, type ExtCalendar, type ExtCalStatus, type WritebackPref } from "../ipc/extcal";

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

/** What the connection panel shows for a workspace's calendar link. */
export type CalendarConnection =
  | { kind: "none" }
  | { kind: "connecting"; providerName: string }
  | { kind: "choose"; providerName: string; accountEmail: string | null }
  | { kind: "connected"; providerName: string; calendarName: string; accountEmail: string | null; readOnlyRefused: string | null }
  | { kind: "reconnect"; providerName: string; provider: "google" | "ms"; calendarName: string | null };

/** The panel's state from the link's status; an unknown status shows as no link. */
export function calendarConnection(status: ExtCalStatus | null): CalendarConnection {
  if (!status || !status.status) return { kind: "none" };
  const provider = status.provider === "ms" ? "ms" : "google";
  const providerName = provider === "google" ? "Google Calendar" : "Outlook";
  switch (status.status) {
    case "connecting":
      return { kind: "connecting", providerName };
    case "choose_calendar":
      return { kind: "choose", providerName, accountEmail: status.accountEmail ?? null };
    case "connected":
      return {
        kind: "connected",
        providerName,
        calendarName: status.calendarName || "your calendar",
        accountEmail: status.accountEmail ?? null,
        readOnlyRefused: status.readOnlyRefused ?? null,
      };
    case "needs_reauth":
      return { kind: "reconnect", providerName, provider, calendarName: status.calendarName ?? null };
    default:
      return { kind: "none" };
  }
}

/** How a calendar is offered in the choice: its name with the primary and read-only marks. */
export function calendarChoiceLabel(calendar: ExtCalendar): string {
  const marks = [calendar.primary ? "primary" : "", calendar.readOnly ? "read-only" : ""].filter(Boolean);
  return marks.length ? `${calendar.name} (${marks.join(", ")})` : calendar.name;
}
