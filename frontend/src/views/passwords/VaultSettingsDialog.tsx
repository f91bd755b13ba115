import { useEffect, useState, type ReactNode } from "react";
import {
  getVaultSettings,
  regenerateRecoveryKey,
  setAutolock,
  setLockByDefault,
  vaultChangeMaster,
  vaultKeyFingerprint,
  vaultReset,
  vaultSyncInfo,
  type VaultSettings,
} from "../../ipc/vault";
import { errorText } from "../../domain/format";
import {
  AUTOLOCK_CHOICES,
  autolockLabel,
  changeMasterErrorText,
  changeProblem,
  charCount,
  MASTER_MIN_LENGTH,
  NO_KEYRING_NOTE,
  regenerateErrorText,
  resetErrorText,
  syncLine,
} from "../../domain/vault";
import { ErrorBox, inputClass, PasswordMeter, plainButton, primaryButton, SecretField } from "./fields";
import { RecoveryKeyBlock } from "./SetupView";

/** A modal over the screen that closes on a click outside it. */
export function Modal({ label, onClose, children, width = "w-[560px]" }: { label: string; onClose: () => void; children: ReactNode; width?: string }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" data-testid="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={label} className={`max-h-[90vh] ${width} overflow-y-auto rounded-xl bg-card p-6 shadow-xl`}>
        {children}
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="mt-5 border-t border-line pt-4">
      <h3 className="text-[15px] font-semibold text-ink">{title}</h3>
      {children}
    </section>
  );
}

/** "Password settings": stay unlocked and auto-lock, master password, recovery key, reset. A reset is reported to the screen. */
export function VaultSettingsDialog({ onClose, onReset }: { onClose: () => void; onReset: () => void }) {
  const [settings, setSettings] = useState<VaultSettings | null>(null);
  const [lastSyncMs, setLastSyncMs] = useState<number | null>(null);
  const [settingError, setSettingError] = useState<string | null>(null);
  const [fingerprint, setFingerprint] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getVaultSettings().then((s) => live && setSettings(s), () => undefined);
    vaultKeyFingerprint().then((f) => live && setFingerprint(f), () => undefined);
    vaultSyncInfo().then((i) => live && setLastSyncMs(i.lastSyncMs), () => undefined);
    return () => {
      live = false;
    };
  }, []);

  const changeStay = async (stay: boolean) => {
    if (!settings) return;
    setSettingError(null);
    try {
      await setLockByDefault(!stay);
      setSettings({ ...settings, lockByDefault: !stay });
    } catch (e) {
      setSettingError(errorText(e));
    }
  };
  const changeAutolock = async (mins: number) => {
    if (!settings) return;
    setSettingError(null);
    try {
      await setAutolock(mins);
      setSettings({ ...settings, autolockMins: mins });
    } catch (e) {
      setSettingError(errorText(e));
    }
  };
  const choices: number[] = [...AUTOLOCK_CHOICES];
  if (settings && !choices.includes(settings.autolockMins)) choices.push(settings.autolockMins);

  return (
    <Modal label="Password settings" onClose={onClose}>
      <h2 className="text-[18px] font-semibold text-ink">Password settings</h2>
      <p className="mt-2 text-[13px] text-ink-2">{syncLine(lastSyncMs)}</p>
      <label className="mt-4 flex items-start gap-2 text-[14px] text-ink">
        <input
          type="checkbox"
          className="mt-1"
          checked={settings ? settings.deviceKeyInKeyring && !settings.lockByDefault : true}
          disabled={!settings || !settings.deviceKeyInKeyring}
          onChange={(e) => void changeStay(e.target.checked)}
        />
        <span>
          Stay unlocked on this device
          <span className="block text-[12px] text-ink-2">
            Skip the master password each time you open Tovelin on this computer. Anyone who can use your user account could then open your passwords here.
          </span>
        </span>
      </label>
      {settings && !settings.deviceKeyInKeyring ? (
        <p role="note" className="mt-2 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-[13px] text-amber-900">
          {NO_KEYRING_NOTE}
        </p>
      ) : null}
      {settings?.lockByDefault ? (
        <label className="mt-3 flex items-center gap-2 text-[14px] text-ink">
          Auto-lock after
          <select className="rounded-md border border-line bg-card px-2 py-1" value={settings.autolockMins} onChange={(e) => void changeAutolock(Number(e.target.value))}>
            {choices.map((m) => (
              <option key={m} value={m}>
                {autolockLabel(m)}
              </option>
            ))}
          </select>
          of inactivity
        </label>
      ) : null}
      <ErrorBox text={settingError} />
      {fingerprint ? (
        <Section title="Sharing key">
          <p className="mt-1 text-[13px] text-ink-2">
            When a team owner asks you to confirm your key after you set your vault up again, read them this fingerprint. It must match the one on their
            screen.
          </p>
          <p aria-label="Your key fingerprint" className="mt-2 font-mono text-[15px] tracking-wide text-ink">
            {fingerprint}
          </p>
          {settings?.signingKeyFingerprint ? (
            <>
              <p className="mt-3 text-[13px] text-ink-2">
                Your team records are signed with this key. After you reset your vault, your team members are asked to trust it: read them this
                fingerprint so they can compare it.
              </p>
              <p aria-label="Your signing key fingerprint" className="mt-2 font-mono text-[15px] tracking-wide text-ink">
                {settings.signingKeyFingerprint}
              </p>
            </>
          ) : null}
        </Section>
      ) : null}
      <ChangeMaster />
      <NewRecoveryKey />
      <ResetVault onReset={onReset} />
      <div className="mt-6 flex justify-end">
        <button type="button" className={plainButton} onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}

function ChangeMaster() {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [changed, setChanged] = useState(false);
  const ready = current !== "" && charCount(next) >= MASTER_MIN_LENGTH && next === again;

  const change = async () => {
    const problem = changeProblem(next, again);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await vaultChangeMaster(current, next);
      setCurrent("");
      setNext("");
      setAgain("");
      setChanged(true);
    } catch (e) {
      setError(changeMasterErrorText(errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  if (changed) {
    return (
      <Section title="Change master password">
        <p role="status" className="mt-2 text-[14px] font-medium text-ink">
          Master password changed.
        </p>
        <p className="mt-1 text-[13px] text-ink-2">
          Your other computers take the new password within a few minutes while they are online. Any that ask for the master password will want the new one
          from then on.
        </p>
        <button type="button" className={`${plainButton} mt-3`} onClick={() => setChanged(false)}>
          Done
        </button>
      </Section>
    );
  }
  return (
    <Section title="Change master password">
      <SecretField label="Current master password" value={current} onChange={setCurrent} />
      <SecretField label="New master password" value={next} onChange={setNext} />
      <PasswordMeter value={next} />
      <SecretField label="New master password again" value={again} onChange={setAgain} />
      {again !== "" && again !== next ? <p className="mt-1 text-[12px] text-ink-2">These don't match yet.</p> : null}
      <ErrorBox text={error} />
      <button type="button" className={`${primaryButton} mt-3`} disabled={!ready || busy} onClick={() => void change()}>
        {busy ? "Changing..." : "Change password"}
      </button>
    </Section>
  );
}

function NewRecoveryKey() {
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [key, setKey] = useState<string | null>(null);

  const make = async () => {
    setBusy(true);
    setError(null);
    try {
      setKey(await regenerateRecoveryKey(password));
      setPassword("");
    } catch (e) {
      setError(regenerateErrorText(errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  if (key) {
    return (
      <Section title="Recovery key">
        <p role="status" className="mt-2 text-[14px] font-medium text-ink">
          New recovery key made.
        </p>
        <p className="mt-1 text-[13px] text-ink-2">Save it somewhere safe outside Tovelin now. The old key no longer works.</p>
        <RecoveryKeyBlock recoveryKey={key} download={false} />
        <button type="button" className={`${plainButton} mt-3`} onClick={() => setKey(null)}>
          I've saved it
        </button>
      </Section>
    );
  }
  return (
    <Section title="Recovery key">
      <p className="mt-1 text-[13px] text-ink-2">Generate a new recovery key (invalidates the old one). Requires your master password.</p>
      <SecretField label="Master password" value={password} onChange={setPassword} />
      <ErrorBox text={error} />
      <button type="button" className={`${primaryButton} mt-3`} disabled={password === "" || busy} onClick={() => void make()}>
        Generate new recovery key
      </button>
    </Section>
  );
}

function ResetVault({ onReset }: { onReset: () => void }) {
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const reset = async () => {
    setBusy(true);
    setError(null);
    try {
      await vaultReset();
      onReset();
    } catch (e) {
      setError(resetErrorText(errorText(e)));
      setBusy(false);
    }
  };

  return (
    <Section title="Reset vault">
      <p className="mt-1 text-[13px] text-ink-2">
        Lost both your master password and your recovery key? Because only you can ever unlock your vault, there is no way back in - resetting permanently
        destroys every saved password on every device. Type RESET to confirm.
      </p>
      <input aria-label="Type RESET" className={`${inputClass} mt-2`} placeholder="Type RESET" value={typed} onChange={(e) => setTyped(e.target.value)} />
      <ErrorBox text={error} />
      <button type="button" className="mt-3 rounded-md bg-red-700 px-4 py-2 text-[14px] font-medium text-white disabled:opacity-50" disabled={typed !== "RESET" || busy} onClick={() => void reset()}>
        Reset vault everywhere
      </button>
    </Section>
  );
}
