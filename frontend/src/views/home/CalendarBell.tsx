import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { extcalConnectionsAll, extcalReconnectMail, type CalConnection } from "../../ipc/extcal";
import { BellIcon } from "./Icons";

/** The bell asks for the links once a minute and whenever a link's status changes. */
export const CALENDAR_BELL_POLL_MS = 60_000;
const STUCK_AFTER_SECONDS = 86_400;

export interface BellItem {
  workspaceId: string;
  text: string;
}

function providerLabel(provider: string | null): string {
  if (provider === "ms") return "Outlook";
  if (provider === "google") return "Google";
  return "external";
}

/** What the bell shows: links needing a new sign-in, and set-ups left unfinished for more than a day. */
export function bellItems(links: CalConnection[], nowSeconds: number): BellItem[] {
  const items: BellItem[] = [];
  for (const link of links) {
    const calendar = `${link.workspaceName}'s ${providerLabel(link.provider)} calendar`;
    if (link.status === "needs_reauth") {
      items.push({ workspaceId: link.workspaceId, text: `${calendar} has stopped syncing - reconnect it from the Workspace's settings.` });
    } else if ((link.status === "connecting" || link.status === "choose_calendar") && link.statusAt !== null && nowSeconds - link.statusAt > STUCK_AFTER_SECONDS) {
      items.push({ workspaceId: link.workspaceId, text: `${calendar} was never finished - choose a calendar or disconnect it.` });
    }
  }
  return items;
}

/**
 * The calendar links as the bell lists them. Every refresh also asks for the reconnect e-mail of
 * each link that needs a new sign-in; the back end decides whether one is due.
 */
export function useCalendarLinks(): CalConnection[] {
  const [links, setLinks] = useState<CalConnection[]>([]);
  const refresh = useCallback(() => {
    extcalConnectionsAll().then(
      (list) => {
        setLinks(list);
        for (const link of list) if (link.status === "needs_reauth") extcalReconnectMail(link.workspaceId).catch(() => undefined);
      },
      () => undefined,
    );
  }, []);
  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, CALENDAR_BELL_POLL_MS);
    return () => clearInterval(timer);
  }, [refresh]);
  useShellEvent("extcal-status-changed", () => refresh());
  return links;
}

export function CalendarBell() {
  const links = useCalendarLinks();
  const [open, setOpen] = useState(false);
  const items = bellItems(links, Math.floor(Date.now() / 1000));
  if (items.length === 0) return null;
  return (
    <div className="relative">
      <button
        type="button"
        aria-label={`Calendar notices: ${items.length}`}
        aria-expanded={open}
        className="flex items-center gap-1 rounded-md px-2 py-1 text-sm hover:bg-chrome-2"
        onClick={() => setOpen((o) => !o)}
      >
        <BellIcon /> {items.length}
      </button>
      {open ? (
        <ul aria-label="Calendar notices" className="absolute right-0 z-40 mt-1 w-80 space-y-1 rounded-md bg-card p-2 text-sm text-ink shadow-lg">
          {items.map((item) => (
            <li key={item.workspaceId}>{item.text}</li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
