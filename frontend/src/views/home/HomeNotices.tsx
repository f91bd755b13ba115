import { useCallback, useEffect, useState } from "react";
import { consentsSet, noticeDismiss, noticesList } from "../../ipc/account_services";
import { NOTICE_POLL_MS, PENDING_CONSENTS_KEY, noticeDate, noticesOf, opensSettings, type Notice } from "../../domain/account";

/** The server's notices for the account: read when Home opens and every 20 seconds; failures are ignored. */
export function useNotices() {
  const [notices, setNotices] = useState<Notice[]>([]);
  const refresh = useCallback(() => {
    noticesList().then((reply) => setNotices(noticesOf(reply)), () => undefined);
  }, []);
  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, NOTICE_POLL_MS);
    return () => clearInterval(timer);
  }, [refresh]);
  const dismiss = useCallback((id: string) => {
    setNotices((list) => list.filter((n) => n.id !== id));
    noticeDismiss(id).catch(() => undefined);
  }, []);
  return { notices, dismiss };
}

/** Sends the sign-up consents a failed call left behind; they are kept until the server takes them. */
export function usePendingConsentsRetry() {
  useEffect(() => {
    let stored: string | null = null;
    try {
      stored = window.localStorage.getItem(PENDING_CONSENTS_KEY);
    } catch {
      return;
    }
    if (stored === null) return;
    let payload: unknown;
    try {
      payload = JSON.parse(stored);
    } catch {
      window.localStorage.removeItem(PENDING_CONSENTS_KEY);
      return;
    }
    consentsSet(payload).then(() => window.localStorage.removeItem(PENDING_CONSENTS_KEY), () => undefined);
  }, []);
}

/** Records the consents given at sign-up; a failed call keeps them for the next time Home opens. */
export async function sendSignUpConsents(payload: Record<string, unknown>): Promise<void> {
  try {
    await consentsSet(payload);
  } catch {
    window.localStorage.setItem(PENDING_CONSENTS_KEY, JSON.stringify(payload));
  }
}

export function HomeNotices({ notices, onDismiss, onOpenSettings }: { notices: Notice[]; onDismiss: (id: string) => void; onOpenSettings: () => void }) {
  if (notices.length === 0) return null;
  return (
    <ul aria-label="Notices" className="space-y-1 border-b border-line bg-raise px-3 py-2">
      {notices.map((n) => (
        <li key={n.id} className="flex items-center gap-3 text-sm text-ink">
          <span className="text-xs text-ink-3">{noticeDate(n.createdAt)}</span>
          <span className="flex-1">{n.body}</span>
          {opensSettings(n) ? (
            <button type="button" className="rounded-md border border-line px-2 py-0.5 text-xs" onClick={onOpenSettings}>
              Open settings
            </button>
          ) : null}
          <button type="button" aria-label={`Dismiss notice: ${n.body}`} className="text-ink-3" onClick={() => onDismiss(n.id)}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}
