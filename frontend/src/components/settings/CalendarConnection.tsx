import { useCallback, useEffect, useState } from "react";
import { calendarChoiceLabel, calendarConnection, type CalendarConnection as Connection } from "../../domain/calendarLink";
import {
  extcalConnectStart,
  extcalDisconnect,
  extcalListCalendars,
  extcalSelectCalendar,
  extcalSetBlocksTime,
  extcalStatus,
  extcalSyncNow,
  type ExtCalendar,
  type ExtCalProvider,
} from "../../ipc/extcal";
import { subscribe } from "../../ipc/events";
import { errorText } from "../../domain/format";

const buttonClass = "rounded-md border border-line px-2 py-1 text-sm hover:bg-hover";

/**
 * The workspace's calendar link: connect a Google or Outlook calendar (the sign-in opens in the
 * connection window), choose which calendar of the account to mirror, change it, reconnect a link
 * the provider stopped accepting, or disconnect it.
 */
export function CalendarConnectionPanel({ workspaceId }: { workspaceId: string }) {
  // Null until the link was read: no buttons are offered for a state that is not known yet.
  const [connection, setConnection] = useState<Connection | null>(null);
  const [calendars, setCalendars] = useState<ExtCalendar[] | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [message, setMessage] = useState("");
  // Right after a calendar is bound: whether its events take up the user's time.
  const [askAvailability, setAskAvailability] = useState(false);

  const reload = useCallback(async () => {
    try {
      const next = calendarConnection(await extcalStatus(workspaceId));
      setConnection(next);
      return next;
    } catch (e) {
      setMessage(errorText(e));
      setConnection((known) => known ?? { kind: "none" });
      return null;
    }
  }, [workspaceId]);

  const listCalendars = useCallback(async () => {
    try {
      setCalendars(await extcalListCalendars(workspaceId));
    } catch (e) {
      setMessage(`Could not list your calendars: ${errorText(e)}`);
    }
  }, [workspaceId]);

  useEffect(() => {
    void reload().then((next) => {
      if (next?.kind === "choose") void listCalendars();
    });
    const off = [
      subscribe(`extcal-connected-${workspaceId}`, () => {
        setMessage("");
        void reload();
        void listCalendars();
      }),
      subscribe(`extcal-error-${workspaceId}`, (e) => {
        setMessage(e.payload);
        void reload();
      }),
      subscribe(`extcal-flow-ended-${workspaceId}`, () => void reload()),
    ];
    return () => off.forEach((release) => release());
  }, [workspaceId, reload, listCalendars]);

  const connect = async (provider: ExtCalProvider) => {
    setMessage("");
    try {
      await extcalConnectStart(workspaceId, provider);
      await reload();
    } catch (e) {
      setMessage(errorText(e));
    }
  };
  const choose = async (calendar: ExtCalendar) => {
    try {
      await extcalSelectCalendar(workspaceId, calendar.id, calendar.name);
      setChoosing(false);
      setCalendars(null);
      setAskAvailability(true);
      await reload();
    } catch (e) {
      setMessage(errorText(e));
    }
  };
  // The answer also rewrites the events already imported, then a sync brings the rest in.
  const answerAvailability = async (blocks: boolean) => {
    setAskAvailability(false);
    try {
      await extcalSetBlocksTime(workspaceId, blocks, true);
      await extcalSyncNow(workspaceId);
    } catch (e) {
      setMessage(errorText(e));
    }
  };
  const disconnect = async () => {
    try {
      await extcalDisconnect(workspaceId);
      setCalendars(null);
      setChoosing(false);
      await reload();
    } catch (e) {
      setMessage(errorText(e));
    }
  };

  const picker =
    (connection?.kind === "choose" || choosing) && calendars ? (
      <ul className="mt-2 space-y-1" aria-label="Calendars of the account">
        {calendars.map((calendar) => (
          <li key={calendar.id}>
            <button type="button" className={buttonClass} onClick={() => void choose(calendar)}>
              {calendarChoiceLabel(calendar)}
            </button>
          </li>
        ))}
      </ul>
    ) : null;

  return (
    <div className="text-sm" data-testid="calendar-connection">
      <span className="mb-1 block font-medium">Connected calendar</span>
      {/* The link's states differ in height: the space of the tallest common one is kept, so
          what lies below does not move when the state is read or changes. */}
      <div className="min-h-14" data-calendar-state>
      {connection === null ? <div className="text-ink-3">Checking the link…</div> : null}
      {connection?.kind === "none" ? (
        <div className="flex gap-2">
          <button type="button" className={buttonClass} onClick={() => void connect("google")}>
            Connect Google Calendar
          </button>
          <button type="button" className={buttonClass} onClick={() => void connect("ms")}>
            Connect Outlook
          </button>
        </div>
      ) : null}
      {connection?.kind === "connecting" ? <div>{`Waiting for the ${connection.providerName} sign-in window…`}</div> : null}
      {connection?.kind === "choose" ? (
        <div>{`Signed in${connection.accountEmail ? ` as ${connection.accountEmail}` : ""}. Choose the calendar this Workspace shows:`}</div>
      ) : null}
      {connection?.kind === "connected" ? (
        <div>
          <div>{`${connection.calendarName} (${connection.providerName}${connection.accountEmail ? `, ${connection.accountEmail}` : ""})`}</div>
          {connection.readOnlyRefused ? <div className="text-xs text-ink-3">{`${connection.readOnlyRefused} is read-only for this account.`}</div> : null}
          <div className="mt-1 flex gap-2">
            <button
              type="button"
              className={buttonClass}
              onClick={() => {
                setChoosing(true);
                void listCalendars();
              }}
            >
              Change calendar
            </button>
            <button type="button" className={buttonClass} onClick={() => void disconnect()}>
              Disconnect
            </button>
          </div>
        </div>
      ) : null}
      {connection?.kind === "reconnect" ? (
        <div>
          <div>{`${connection.providerName} stopped accepting this link - reconnect to keep ${connection.calendarName ?? "the calendar"} in step.`}</div>
          <div className="mt-1 flex gap-2">
            <button type="button" className={buttonClass} onClick={() => void connect(connection.provider)}>
              Reconnect
            </button>
            <button type="button" className={buttonClass} onClick={() => void disconnect()}>
              Disconnect
            </button>
          </div>
        </div>
      ) : null}
      </div>
      {picker}
      {askAvailability ? (
        <div role="group" aria-label="Availability" className="mt-2">
          <div>How should these events affect your availability?</div>
          <div className="mt-1 flex gap-2">
            <button type="button" className={buttonClass} onClick={() => void answerAvailability(true)}>
              They&apos;re my commitments
            </button>
            <button type="button" className={buttonClass} onClick={() => void answerAvailability(false)}>
              For information only
            </button>
          </div>
        </div>
      ) : null}
      <div className="mt-1 min-h-4 text-xs">
        {message ? (
          <div role="alert" className="text-danger">
            {message}
          </div>
        ) : null}
      </div>
    </div>
  );
}
