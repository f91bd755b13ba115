import { useState } from "react";
import { errorText } from "../../domain/format";
import { vaultTrustOwnerKey } from "../../ipc/vault";
import { ErrorBox, plainButton, primaryButton } from "./fields";

interface AsideItem {
  what: string;
  why: string;
  workspaceId?: string;
  ownerKey?: string;
}

/** Each workspace whose owner now signs with another key, once, with that key's fingerprint. */
function changedOwnerKeys(items: readonly AsideItem[]): { workspaceId: string; ownerKey: string }[] {
  const seen = new Map<string, { workspaceId: string; ownerKey: string }>();
  for (const item of items) {
    if (!item.workspaceId || !item.ownerKey) continue;
    seen.set(`${item.workspaceId}\u0000${item.ownerKey}`, { workspaceId: item.workspaceId, ownerKey: item.ownerKey });
  }
  return [...seen.values()];
}

/**
 * On the set-aside notice: a team owner who reset their vault signs with a new key, and their
 * shared passwords wait until the person trusts that key, after a confirm that shows it.
 */
export function OwnerKeyNotice({ items, onTrusted }: { items: readonly AsideItem[]; onTrusted: () => void }) {
  const [confirming, setConfirming] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const changed = changedOwnerKeys(items);
  if (changed.length === 0) return null;

  const trust = async (workspaceId: string, ownerKey: string) => {
    setBusy(true);
    setError(null);
    try {
      await vaultTrustOwnerKey(workspaceId, ownerKey);
      setConfirming(null);
      onTrusted();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="mt-1 flex flex-col gap-2">
      {changed.map(({ workspaceId, ownerKey }) => {
        const id = `${workspaceId}\u0000${ownerKey}`;
        return (
          <div key={id} className="flex flex-wrap items-center gap-2">
            <span aria-label="The new key's fingerprint" className="font-mono tracking-wide text-ink">
              {ownerKey}
            </span>
            {confirming === id ? (
              <span role="group" aria-label="Trust the new key" className="flex w-full flex-wrap items-center gap-2">
                <span className="w-full text-ink-2">
                  Only trust it if the team's owner told you they reset their vault. A key you did not expect may mean someone else is
                  sending passwords in their name.
                </span>
                <button type="button" className={primaryButton} disabled={busy} onClick={() => void trust(workspaceId, ownerKey)}>
                  Trust {ownerKey}
                </button>
                <button type="button" className={plainButton} disabled={busy} onClick={() => setConfirming(null)}>
                  Cancel
                </button>
              </span>
            ) : (
              <button type="button" className={plainButton} onClick={() => setConfirming(id)}>
                Trust the new key
              </button>
            )}
          </div>
        );
      })}
      <ErrorBox text={error} />
    </div>
  );
}
