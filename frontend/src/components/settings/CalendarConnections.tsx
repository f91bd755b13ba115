// Which Workspace is connected to which calendar: every active Workspace with its link, a
// refresh for a working link, and the Workspace's own connection panel to connect, change or
// disconnect it.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../domain/format";
import { subscribe } from "../../ipc/events";
import { extcalConnectionsAll, extcalSyncNow, type CalConnection } from "../../ipc/extcal";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { CalendarConnectionPanel } from "./CalendarConnection";
import { Card } from "./controls";

const PROVIDER_NAMES: Record<string, string> = { google: "Google", ms: "Outlook" };
const STATUS_TEXT: Record<string, string> = {
  connected: "Connected",
  connecting: "Waiting for the sign-in",
  choose_calendar: "Choose a calendar",
  needs_reauth: "Needs reconnecting",
};
const button = "rounded-md border border-line px-2 py-1 text-xs hover:bg-hover";

export function linkSummary(link: CalConnection | undefined): string {
  if (!link) return "Not connected";
  const provider = link.provider ? (PROVIDER_NAMES[link.provider] ?? link.provider) : null;
  const where = [link.calendarName, provider, link.accountEmail].filter((part): part is string => !!part).join(" · ");
  const status = STATUS_TEXT[link.status] ?? link.status;
  return where ? `${where} - ${status}` : status;
}

export function WorkspaceCalendarsCard() {
  const [workspaces, setWorkspaces] = useState<Workspace[] | null>(null);
  const [links, setLinks] = useState<Map<string, CalConnection>>(new Map());
  const [open, setOpen] = useState<string | null>(null);
  const [notice, setNotice] = useState("");

  const load = useCallback(async () => {
    try {
      const [all, connections] = await Promise.all([listWorkspaces(), extcalConnectionsAll()]);
      setWorkspaces(all.filter((w) => w.archivedAt == null));
      setLinks(new Map(connections.map((c) => [c.workspaceId, c])));
    } catch (e) {
      setNotice(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
    const off = subscribe("extcal-status-changed", () => void load());
    return () => off();
  }, [load]);

  const refresh = async (workspaceId: string) => {
    setNotice("");
    try {
      await extcalSyncNow(workspaceId);
      await load();
    } catch (e) {
      setNotice(errorText(e));
    }
  };

  return (
    <Card title="Workspace calendars">
      {workspaces === null ? <p className="text-xs text-ink-3">Loading…</p> : null}
      {workspaces?.length === 0 ? <p className="text-xs text-ink-3">No Workspaces yet.</p> : null}
      <ul className="divide-y divide-line" aria-label="Workspace calendars">
        {(workspaces ?? []).map((w) => {
          const link = links.get(w.id);
          return (
            <li key={w.id} className="py-2" aria-label={w.name}>
              <div className="flex items-center gap-2 text-sm">
                <span className="flex-1">
                  <span className="font-medium">{w.name}</span>
                  <span className="block text-xs text-ink-3">{linkSummary(link)}</span>
                </span>
                {link?.status === "connected" ? (
                  <button type="button" className={button} onClick={() => void refresh(w.id)}>
                    Refresh
                  </button>
                ) : null}
                <button type="button" className={button} aria-expanded={open === w.id} onClick={() => setOpen(open === w.id ? null : w.id)}>
                  {link ? "Manage" : "Connect"}
                </button>
              </div>
              {open === w.id ? (
                <div className="mt-2">
                  <CalendarConnectionPanel workspaceId={w.id} />
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
      {notice ? (
        <p role="alert" className="text-xs text-danger">
          {notice}
        </p>
      ) : null}
    </Card>
  );
}
