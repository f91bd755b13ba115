import { useEffect, useState } from "react";
import { getVaultSettings, setLockByDefault, vaultUnlock, vaultUnlockWithRecovery, type VaultSettings } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import { autoLockedNote, charCount, counted, MASTER_MIN_LENGTH, recoveryProblem, unlockErrorText } from "../../domain/vault";
import { ErrorBox, inputClass, PasswordMeter, plainButton, primaryButton, SecretField } from "./fields";
import { UNSEEN_KEY_NOTE, UnseenRecoveryKeyOffer } from "./UnseenRecoveryKeyOffer";

/** The locked vault: the master password (or the recovery key) and the stay-unlocked choice. */
export function UnlockView({ sealedItems, onUnlocked }: { sealedItems: number; onUnlocked: () => void }) {
  const [settings, setSettings] = useState<VaultSettings | null>(null);
  const [stayUnlocked, setStayUnlocked] = useState(false);
  const [recovery, setRecovery] = useState(false);

  useEffect(() => {
    let live = true;
    getVaultSettings().then(
      (s) => {
        if (!live) return;
        setSettings(s);
        setStayUnlocked(!s.lockByDefault);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  if (recovery) return <RecoveryForm onBack={() => setRecovery(false)} onUnlocked={onUnlocked} />;
  return (
    <MasterForm
      settings={settings}
      sealedItems={sealedItems}
      stayUnlocked={stayUnlocked}
      setStayUnlocked={setStayUnlocked}
      onRecovery={() => setRecovery(true)}
      onUnlocked={onUnlocked}
    />
  );
}

function MasterForm({
  settings,
  sealedItems,
  stayUnlocked,
  setStayUnlocked,
  onRecovery,
  onUnlocked,
}: {
  settings: VaultSettings | null;
  sealedItems: number;
  stayUnlocked: boolean;
  setStayUnlocked: (v: boolean) => void;
  onRecovery: () => void;
  onUnlocked: () => void;
}) {
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The password just used, held only while the new recovery key is offered.
  const [offerWith, setOfferWith] = useState<string | null>(null);
  const unseenKey = settings?.recoveryKeyUnseen === true;

  const unlock = async () => {
    if (password === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      await vaultUnlock(password);
      const used = password;
      setPassword("");
      // The box decides the setting only when it says the opposite of what is stored.
      if (settings && stayUnlocked === settings.lockByDefault) await setLockByDefault(!stayUnlocked).catch(() => undefined);
      if (unseenKey) {
        setOfferWith(used);
        return;
      }
      onUnlocked();
    } catch (e) {
      setError(unlockErrorText(errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  if (offerWith !== null)
    return (
      <UnseenRecoveryKeyOffer
        masterPassword={offerWith}
        onDone={() => {
          setOfferWith(null);
          onUnlocked();
        }}
      />
    );
  return (
    <section aria-label="Unlock your vault" className="mx-auto max-w-[460px] p-8">
      <div className="text-[12px] font-semibold uppercase tracking-wide text-ink-2">Vault locked</div>
      <h2 className="mt-1 text-[22px] font-semibold text-ink">Welcome back</h2>
      <p className="mt-2 text-[14px] text-ink-2">
        {settings ? autoLockedNote(settings.lockByDefault, settings.autolockMins) : ""}Your master password decrypts the vault here on this device.
      </p>
      {unseenKey ? (
        <div role="note" className="mt-3 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-[13px] text-amber-900">
          {UNSEEN_KEY_NOTE}
        </div>
      ) : null}
      <SecretField label="Master password" value={password} onChange={setPassword} onEnter={() => void unlock()} autoFocus />
      {settings && !settings.deviceKeyInKeyring ? null : (
        <label className="mt-3 flex items-center gap-2 text-[14px] text-ink">
          <input type="checkbox" checked={stayUnlocked} onChange={(e) => setStayUnlocked(e.target.checked)} />
          Stay unlocked on this device
        </label>
      )}
      <ErrorBox text={error} />
      <div className="mt-4 flex items-center gap-3">
        <button type="button" className={primaryButton} disabled={password === "" || busy} onClick={() => void unlock()}>
          {busy ? "Unlocking…" : "Unlock vault"}
        </button>
        <button type="button" className="text-[13px] text-primary underline" onClick={onRecovery}>
          Forgotten it? Use recovery key
        </button>
      </div>
      <p className="mt-4 text-[12px] text-ink-2">{counted(sealedItems, "item")} sealed</p>
    </section>
  );
}

function RecoveryForm({ onBack, onUnlocked }: { onBack: () => void; onUnlocked: () => void }) {
  const [key, setKey] = useState("");
  const [password, setPassword] = useState("");
  const [again, setAgain] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = key.trim() !== "" && charCount(password) >= MASTER_MIN_LENGTH && password === again;

  const reset = async () => {
    const problem = recoveryProblem(password, again);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await vaultUnlockWithRecovery(key, password);
      onUnlocked();
    } catch (e) {
      setError(unlockErrorText(errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section aria-label="Reset your master password" className="mx-auto max-w-[460px] p-8">
      <div className="text-[12px] font-semibold uppercase tracking-wide text-ink-2">Recovery</div>
      <h2 className="mt-1 text-[22px] font-semibold text-ink">Reset your master password</h2>
      <p className="mt-2 text-[14px] text-ink-2">
        Enter your recovery key and choose a new master password - it becomes the master password on every device.
      </p>
      <label className="mt-3 block text-[13px] font-medium text-ink-2">
        Recovery key
        <input
          className={`${inputClass} mt-1 font-mono`}
          value={key}
          placeholder="XXXX-XXXX-…"
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => setKey(e.target.value)}
        />
      </label>
      <SecretField label="New master password" value={password} onChange={setPassword} />
      <PasswordMeter value={password} />
      <SecretField label="New master password again" value={again} onChange={setAgain} onEnter={() => ready && !busy && void reset()} />
      {again !== "" && again !== password ? <p className="mt-1 text-[12px] text-ink-2">These don't match yet.</p> : null}
      <ErrorBox text={error} />
      <div className="mt-4 flex items-center gap-3">
        <button type="button" className={primaryButton} disabled={!ready || busy} onClick={() => void reset()}>
          {busy ? "Resetting…" : "Reset & unlock"}
        </button>
        <button type="button" className={plainButton} onClick={onBack}>
          Back to master password
        </button>
      </div>
    </section>
  );
}
