import { useState } from "react";
import { regenerateRecoveryKey } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import { ErrorBox, plainButton, primaryButton } from "./fields";
import { RecoveryKeyBlock } from "./SetupView";

/** Said on the locked vault when its set-up stopped before the recovery key was shown. */
export const UNSEEN_KEY_NOTE =
  "Setting up this vault stopped before its recovery key was shown, so nobody has it. Unlock to make a new one.";

/**
 * Right after an unlock, when the set-up was cut short before its recovery key was shown: a new
 * recovery key replaces the one nobody saw, or the person goes on without one for now (asked
 * again at the next unlock).
 */
export function UnseenRecoveryKeyOffer({ masterPassword, onDone }: { masterPassword: string; onDone: () => void }) {
  const [key, setKey] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);

  const make = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      setKey(await regenerateRecoveryKey(masterPassword));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (key !== null)
    return (
      <section aria-label="Save your new recovery key" className="mx-auto max-w-[560px] p-8">
        <div className="text-[12px] font-semibold uppercase tracking-wide text-ink-2">New recovery key</div>
        <h2 className="mt-1 text-[22px] font-semibold text-ink">Save your recovery key</h2>
        <p className="mt-2 text-[14px] text-ink-2">
          This key replaces the one nobody saw. It is the only way to reset your master password if you forget it, and it is shown only now.
        </p>
        <RecoveryKeyBlock recoveryKey={key} />
        <label className="mt-4 flex items-center gap-2 text-[14px] text-ink">
          <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} />
          I've saved my recovery key somewhere safe outside Tovelin
        </label>
        <div className="mt-4">
          <button type="button" className={primaryButton} disabled={!saved} onClick={onDone}>
            Open my vault
          </button>
        </div>
      </section>
    );
  return (
    <section aria-label="Make a new recovery key" className="mx-auto max-w-[460px] p-8">
      <div className="text-[12px] font-semibold uppercase tracking-wide text-ink-2">Recovery key never shown</div>
      <h2 className="mt-1 text-[22px] font-semibold text-ink">Make a new recovery key</h2>
      <p className="mt-2 text-[14px] text-ink-2">
        Setting up this vault stopped before its recovery key was shown, so nobody has it. Without a recovery key a forgotten master password cannot be
        reset. A new key replaces the old one.
      </p>
      <ErrorBox text={error} />
      <div className="mt-4 flex items-center gap-3">
        <button type="button" className={primaryButton} disabled={busy} onClick={() => void make()}>
          {busy ? "Making…" : "Make a new recovery key"}
        </button>
        <button type="button" className={plainButton} disabled={busy} onClick={onDone}>
          Not now
        </button>
      </div>
    </section>
  );
}
