// The calendar accounts the server's booking service reads through the token broker: connecting
// one in the sign-in window, testing it, and disconnecting it.
import { useCallback, useEffect, useState } from "react";
import { brokerConnectionsList, brokerDisconnect, brokerProbe, brokerStart, type BrokerConnection } from "../../ipc/accounting";
import { billingCloseWindow, billingOpenWindow } from "../../ipc/billing_window";
import { accountingErrorText } from "../../domain/accounting";
import { WAIT_POLL_MS } from "./AccountingCard";
import { useMounted } from "../../hooks/useMounted";

export const CALENDAR_WAIT_LIMIT_MS = 180_000;

const CALENDAR_PROVIDERS = [
  { key: "google", name: "Google" },
  { key: "microsoft", name: "Microsoft" },
] as const;

const button = "rounded-md border border-line px-3 py-1 text-sm disabled:opacity-50";

export function ServerConnectionsCard() {
  const [connections, setConnections] = useState<BrokerConnection[]>([]);
  const [waiting, setWaiting] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const mounted = useMounted();

  const read = useCallback(async () => {
    const r = await brokerConnectionsList();
    if (mounted.current) setConnections(r.connections);
    return r.connections;
  }, [mounted]);

  useEffect(() => {
    read().catch((e: unknown) => mounted.current && setMessage(accountingErrorText(e)));
  }, [read, mounted]);

  useEffect(() => {
    if (!waiting) return;
    const poll = setInterval(() => {
      read().then(
        (list) => {
          if (list.some((c) => c.provider === waiting && c.status === "active")) {
            setWaiting(null);
            void billingCloseWindow().catch(() => undefined);
          }
        },
        () => undefined,
      );
    }, WAIT_POLL_MS);
    const limit = setTimeout(() => setWaiting(null), CALENDAR_WAIT_LIMIT_MS);
    return () => {
      clearInterval(poll);
      clearTimeout(limit);
    };
  }, [waiting, read]);

  const connect = async (key: string, name: string) => {
    setMessage(null);
    try {
      const { url } = await brokerStart(key);
      await billingOpenWindow(url, `Connect ${name}`, true, `${name}'s sign-in`);
      if (mounted.current) setWaiting(key);
    } catch (e) {
      if (mounted.current) setMessage(accountingErrorText(e));
    }
  };

  const test = async (key: string, name: string) => {
    try {
      const { busyNext24h } = await brokerProbe(key);
      if (mounted.current) setMessage(`${name} answered: ${busyNext24h} busy slot${busyNext24h === 1 ? "" : "s"} in the next 24h.`);
    } catch (e) {
      if (mounted.current) setMessage(accountingErrorText(e));
    }
  };

  const disconnect = async (key: string) => {
    try {
      await brokerDisconnect(key);
      await read();
    } catch (e) {
      if (mounted.current) setMessage(accountingErrorText(e));
    }
  };

  return (
    <section className="space-y-3 rounded-lg border border-line bg-card p-4 text-ink" aria-label="Server connections - Tovelin Bookings">
      <h3 className="text-sm font-semibold">Server connections - Tovelin Bookings</h3>
      <p className="text-xs text-ink-2">Calendars the booking server reads for the free and busy times of your booking pages.</p>
      {message ? <p className="text-sm text-ink-2" role="status">{message}</p> : null}
      <ul className="divide-y divide-line">
        {CALENDAR_PROVIDERS.map(({ key, name }) => {
          const c = connections.find((x) => x.provider === key);
          return (
            <li key={key} className="flex items-center gap-3 py-2" aria-label={name}>
              <div className="min-w-0 flex-1">
                <p className="text-sm font-medium">{name}</p>
                {c ? (
                  <p className="text-xs text-ink-2">
                    {[c.status === "active" ? "Connected" : "Needs attention", c.providerEmail].filter(Boolean).join(" · ") +
                      (c.status !== "active" && c.lastError ? ` - ${c.lastError}` : "")}
                  </p>
                ) : null}
              </div>
              {waiting === key ? (
                <button
                  type="button"
                  className={button}
                  onClick={() => {
                    setWaiting(null);
                    void billingCloseWindow().catch(() => undefined);
                    void read().catch(() => undefined);
                  }}
                >
                  Refresh
                </button>
              ) : c ? (
                <span className="flex gap-2">
                  <button type="button" className={button} onClick={() => void test(key, name)}>
                    Test
                  </button>
                  <button type="button" className={button} onClick={() => void disconnect(key)}>
                    Disconnect
                  </button>
                </span>
              ) : (
                <button type="button" className={button} onClick={() => void connect(key, name)}>
                  Connect
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
