// The accounting settings: connecting one accounting package through the token broker's sign-in
// window, the connected package's row and mapping, and disconnecting it again.
import { useCallback, useEffect, useState } from "react";
import { accountingProvidersEnabled } from "../../ipc/account";
import { accountPrefGet } from "../../ipc/account_prefs";
import {
  accountingRaisedCount,
  brokerConnectionsList,
  brokerDisconnect,
  brokerStart,
  type BrokerConnection,
} from "../../ipc/accounting";
import { billingCloseWindow, billingOpenWindow } from "../../ipc/billing_window";
import { subscribe } from "../../ipc/events";
import {
  ACCOUNTING_PROVIDERS,
  accountingErrorText,
  isAccountingProvider,
  mappingKey,
  parseMapping,
  providerDisplayName,
  providerVocabulary,
} from "../../domain/accounting";
import { Modal, PrimaryButton } from "../dialog/Modal";
import { MappingCard } from "./MappingCard";
import { useMounted } from "../../hooks/useMounted";

export const WAIT_POLL_MS = 3000;
export const WAIT_LIMIT_MS = 900_000;
export const LANDED_RETRY_MS = 1000;
export const LANDED_READS = 9;

const button = "rounded-md border border-line px-3 py-1 text-sm disabled:opacity-50";

const isActive = (list: BrokerConnection[], provider: string) => list.some((c) => c.provider === provider && c.status === "active");

export function AccountingCard() {
  const [enabled, setEnabled] = useState<string[] | null | undefined>(undefined);
  const [connections, setConnections] = useState<BrokerConnection[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [disconnecting, setDisconnecting] = useState(false);
  const [raised, setRaised] = useState<number | null>(null);
  const [firstConnection, setFirstConnection] = useState<string | null>(null);
  const mounted = useMounted();

  const keep = (list: BrokerConnection[]) => setConnections(list.filter((c) => isAccountingProvider(c.provider)));

  const readConnections = useCallback(async (): Promise<BrokerConnection[]> => {
    const r = await brokerConnectionsList();
    if (mounted.current) keep(r.connections);
    return r.connections;
  }, [mounted]);

  useEffect(() => {
    accountingProvidersEnabled().then((list) => mounted.current && setEnabled(list));
    readConnections().catch((e: unknown) => mounted.current && setError(accountingErrorText(e)));
  }, [readConnections, mounted]);

  // A package just connected: the window goes, and a package without a mapping asks for one.
  const connected = useCallback((provider: string) => {
    setWaiting((w) => (w === provider ? null : w));
    void billingCloseWindow().catch(() => undefined);
    accountPrefGet(mappingKey(provider)).then(
      (text) => {
        if (mounted.current && parseMapping(text) === null) setFirstConnection(provider);
      },
      () => mounted.current && setFirstConnection(provider),
    );
  }, [mounted]);

  useEffect(() => {
    if (!waiting) return;
    const poll = setInterval(() => {
      readConnections().then(
        (list) => {
          if (isActive(list, waiting)) connected(waiting);
        },
        () => undefined,
      );
    }, WAIT_POLL_MS);
    const limit = setTimeout(() => setWaiting(null), WAIT_LIMIT_MS);
    return () => {
      clearInterval(poll);
      clearTimeout(limit);
    };
  }, [waiting, readConnections, connected]);

  // The sign-in came back to the broker: the connection shows up within a few reads.
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const unlisten = subscribe("broker-callback-landed", (e) => {
      const provider = e.payload;
      if (!isAccountingProvider(provider)) return;
      const read = (count: number) => {
        readConnections().then(
          (list) => {
            if (isActive(list, provider)) connected(provider);
            else next(count);
          },
          () => next(count),
        );
      };
      const next = (count: number) => {
        if (count >= LANDED_READS || !mounted.current) return;
        const t = setTimeout(() => {
          timers.delete(t);
          read(count + 1);
        }, LANDED_RETRY_MS);
        timers.add(t);
      };
      read(1);
    });
    return () => {
      unlisten();
      for (const t of timers) clearTimeout(t);
    };
  }, [readConnections, connected, mounted]);

  const current = connections.find((c) => c.status === "active") ?? connections[0] ?? null;

  const currentProvider = current?.provider;
  useEffect(() => {
    setRaised(null);
    if (!currentProvider) return;
    let live = true;
    accountingRaisedCount(currentProvider).then(
      (n) => live && setRaised(n),
      () => undefined,
    );
    return () => {
      live = false;
    };
    // A new list may change the count even when the provider stays.
  }, [currentProvider, connections]);

  const connect = async (provider: string) => {
    setError(null);
    setStarting(provider);
    const name = providerDisplayName(provider);
    try {
      const { url } = await brokerStart(provider);
      await billingOpenWindow(url, `Connect ${name}`, true, `${name}'s sign-in`);
      if (mounted.current) setWaiting(provider);
    } catch (e) {
      if (mounted.current) setError(accountingErrorText(e));
    } finally {
      if (mounted.current) setStarting(null);
    }
  };

  const disconnect = async (provider: string) => {
    setDisconnecting(true);
    try {
      await brokerDisconnect(provider);
      if (!mounted.current) return;
      setConfirming(null);
      await readConnections();
    } catch (e) {
      if (mounted.current) setError(accountingErrorText(e));
    } finally {
      if (mounted.current) setDisconnecting(false);
    }
  };

  const rows = enabled === undefined ? [] : ACCOUNTING_PROVIDERS.filter((p) => enabled === null || enabled.includes(p));
  const busy = starting !== null || disconnecting;

  const secondLine = (c: BrokerConnection) => {
    let text = `Connected as ${c.externalName || c.providerEmail || "your account"}`;
    if (raised !== null) text += ` · ${raised} ${raised === 1 ? "invoice" : "invoices"} raised`;
    if (c.status !== "active" && c.lastError) text += ` - ${c.lastError}`;
    return text;
  };

  const disconnectControls = (provider: string) =>
    confirming === provider ? (
      <span className="flex items-center gap-2 text-sm">
        <span>Invoices already raised there are untouched.</span>
        <button type="button" className={button} disabled={disconnecting} onClick={() => void disconnect(provider)}>
          {disconnecting ? "…" : "Disconnect"}
        </button>
        <button type="button" className={button} onClick={() => setConfirming(null)}>
          Keep
        </button>
      </span>
    ) : (
      <button type="button" className={button} onClick={() => setConfirming(provider)}>
        Disconnect
      </button>
    );

  return (
    <div className="space-y-3 text-ink">
      <p className="text-xs text-ink-2">
        Raise your invoices directly into your accounting package. Connect below and then "Finalise Invoice" sends the draft to your accounting
        package. Once sent, the invoice is managed from the accounts package - you send it, chase it and mark it paid from there.
      </p>
      {error ? (
        <p className="text-sm text-red-600" role="alert">
          {error}
        </p>
      ) : null}
      {enabled !== undefined && rows.length === 0 ? (
        <p className="text-sm text-ink-2">Connecting an accounting package is being switched on for accounts shortly - nothing to do here yet.</p>
      ) : null}
      <ul className="divide-y divide-line">
        {rows.map((provider) => {
          const name = providerDisplayName(provider);
          const isCurrent = current?.provider === provider;
          return (
            <li key={provider} className="flex items-center gap-3 py-2" aria-label={name}>
              <span className="flex h-8 w-8 items-center justify-center rounded-md bg-raise text-sm font-bold" aria-hidden="true">
                {name[0]}
              </span>
              <div className="min-w-0 flex-1">
                <p className="text-sm font-medium">
                  {name}
                  {isCurrent && current.status === "active" ? <span className="ml-2 text-xs text-green-700">● Connected</span> : null}
                  {isCurrent && current.status !== "active" ? <span className="ml-2 text-xs text-amber-700">Needs reconnecting</span> : null}
                </p>
                {isCurrent ? <p className="text-xs text-ink-2">{secondLine(current)}</p> : null}
                {!isCurrent && waiting === provider ? (
                  <p className="text-xs text-ink-2">{`Finish signing in to ${name} in the window that opened - this updates by itself.`}</p>
                ) : null}
              </div>
              {isCurrent ? (
                <span className="flex items-center gap-2">
                  {current.status !== "active" ? (
                    <button type="button" className={button} disabled={busy} onClick={() => void connect(provider)}>
                      {starting === provider ? "Opening…" : "Reconnect"}
                    </button>
                  ) : null}
                  {disconnectControls(provider)}
                </span>
              ) : waiting === provider ? (
                <span className="flex items-center gap-2">
                  <button
                    type="button"
                    className={button}
                    onClick={() => {
                      setWaiting(null);
                      void readConnections().catch(() => undefined);
                    }}
                  >
                    Refresh
                  </button>
                  <button
                    type="button"
                    className={button}
                    onClick={() => {
                      setWaiting(null);
                      void billingCloseWindow().catch(() => undefined);
                    }}
                  >
                    Cancel
                  </button>
                </span>
              ) : (
                <button
                  type="button"
                  className={button}
                  disabled={busy || current !== null || waiting !== null}
                  title={current !== null ? "One package connects per account - disconnect the other first." : undefined}
                  onClick={() => void connect(provider)}
                >
                  {starting === provider ? "Opening…" : "Connect"}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {current && current.status === "active" ? <MappingCard provider={current.provider} /> : null}
      {firstConnection ? <FirstConnectionDialog provider={firstConnection} onClose={() => setFirstConnection(null)} /> : null}
    </div>
  );
}

function FirstConnectionDialog({ provider, onClose }: { provider: string; onClose: () => void }) {
  const name = providerDisplayName(provider);
  const heading = `Connected to ${name}.`;
  return (
    <Modal label={heading} onBackdrop={onClose} wide>
      <h3 className="text-base font-semibold">{heading}</h3>
      <p className="mt-2 text-sm text-ink-2">
        {`Now tell Tovelin which ${name} ${providerVocabulary(provider).plural} and which tax rates to use for each kind of invoice line. Invoices can't be raised in ${name} until this is done. You can change it later under Settings > Invoicing > Accounting.`}
      </p>
      <div className="mt-3">
        <MappingCard provider={provider} />
      </div>
      <div className="mt-4 flex justify-end">
        <PrimaryButton onClick={onClose}>Done</PrimaryButton>
      </div>
    </Modal>
  );
}
