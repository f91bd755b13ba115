import { useEffect, useState } from "react";
import { saveRecoveryKeyFile, vaultRecoveryKeyShown, vaultSetup } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import {
  passwordScore,
  recoveryKeyFile,
  recoveryKeyGroups,
  recoveryKeyLength,
  RECOVERY_WARNING,
  setupProblem,
} from "../../domain/vault";
import { copyText, ErrorBox, PasswordMeter, plainButton, primaryButton, SecretField } from "./fields";

/** First set-up: the master password with its rules; answers the recovery key once the vault exists. */
export function SetupView({ onCreated }: { onCreated: (recoveryKey: string) => void }) {
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const matches = confirm !== "" && confirm === password;
  const ready = passwordScore(password) > 0 && matches;

  const create = async () => {
    const problem = setupProblem(password, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const key = await vaultSetup(password);
      setPassword("");
      setConfirm("");
      onCreated(key);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section aria-label="Set up your vault" className="mx-auto max-w-[520px] p-8">
      <div className="text-[12px] font-semibold uppercase tracking-wide text-ink-2">Zero-knowledge vault</div>
      <h2 className="mt-1 text-[22px] font-semibold text-ink">Set your master password</h2>
      <p className="mt-2 text-[14px] text-ink-2">
        This one password encrypts everything in your vault, on every device. It never leaves this machine and we never see it - so pick something
        strong you'll actually remember.
      </p>
      <SecretField label="Master password" value={password} onChange={setPassword} autoFocus />
      <PasswordMeter value={password} showChips />
      <SecretField
        label="Confirm master password"
        value={confirm}
        onChange={setConfirm}
        onEnter={() => ready && !busy && void create()}
        extra={
          // A slot of its own width, so the field keeps its size when the match shows.
          <span className="w-16 shrink-0 self-center text-[13px] text-green-700" data-testid="match-slot">
            {matches ? " Match" : ""}
          </span>
        }
      />
      <div role="note" className="mt-4 rounded-md border border-line bg-raise px-3 py-2 text-[13px] text-ink">
        <strong>We can't reset this for you.</strong> Because we never see your master password, the only way back in is the recovery key we'll show you
        once your vault is created - you'll only see it that one time, so keep it somewhere safe.
      </div>
      <ErrorBox text={error} />
      <div className="mt-4">
        <button type="button" className={primaryButton} disabled={!ready || busy} onClick={() => void create()}>
          {busy ? "Creating…" : "Create vault"}
        </button>
      </div>
      <p className="mt-4 text-[12px] text-ink-2">XChaCha20-Poly1305 · encrypted on this device · Tovelin never sees your keys</p>
    </section>
  );
}

const DONE_MS = 2500;

/**
 * Saves the text file of the key where the person chooses in the save dialog; the program writes it
 * readable by its owner only. True once saved, false when cancelled.
 */
function downloadKey(key: string): Promise<boolean> {
  return saveRecoveryKeyFile(recoveryKeyFile(key));
}

/** A "done" flag that falls back after a moment, for the Copy and Download buttons. */
function useDoneFlag(): [boolean, () => void] {
  const [done, setDone] = useState(false);
  useEffect(() => {
    if (!done) return undefined;
    const timer = setTimeout(() => setDone(false), DONE_MS);
    return () => clearTimeout(timer);
  }, [done]);
  return [done, () => setDone(true)];
}

/**
 * Columns of the key's grid that leave no row short: four for eight groups (two rows of four),
 * three for six or nine; four otherwise.
 */
export function keyColumns(groups: number): number {
  if (groups > 0 && groups % 4 === 0) return 4;
  if (groups > 0 && groups % 3 === 0) return 3;
  return 4;
}

/**
 * Tells the program once the key is on the screen: a frame is drawn after the callback of the next
 * animation frame, and the timer it sets runs after that drawing. Until then a program stopped
 * (killed, crashed) has a key nobody saw, and the next unlock offers a new one.
 */
function useKeyShownOnceDrawn(recoveryKey: string) {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        // Not said, the next unlock offers a new key: nothing is lost.
        vaultRecoveryKeyShown().catch(() => undefined);
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [recoveryKey]);
}

/** The recovery key's grid with Copy and Download, shared by set-up and the settings' new key. */
export function RecoveryKeyBlock({ recoveryKey, download = true }: { recoveryKey: string; download?: boolean }) {
  const groups = recoveryKeyGroups(recoveryKey);
  useKeyShownOnceDrawn(recoveryKey);
  const [copied, markCopied] = useDoneFlag();
  const [downloaded, markDownloaded] = useDoneFlag();
  const [saveError, setSaveError] = useState<string | null>(null);
  return (
    <div className="mt-4 rounded-lg border border-line p-4">
      <div className="flex items-baseline justify-between">
        <span className="text-[13px] font-medium text-ink">Recovery key</span>
        <span className="text-[12px] text-ink-2">{recoveryKeyLength(recoveryKey)} characters · case-insensitive</span>
      </div>
      <ol
        aria-label="Recovery key groups"
        className="mt-3 grid gap-2 font-mono text-[15px] text-ink"
        style={{ gridTemplateColumns: `repeat(${keyColumns(groups.length)}, minmax(0, 1fr))` }}
      >
        {groups.map((group, i) => (
          <li key={i} className="rounded-md border border-line bg-card px-2 py-1.5 text-center tracking-wider">
            {group}
          </li>
        ))}
      </ol>
      <div className="mt-3 flex gap-2">
        <button
          type="button"
          className={plainButton}
          onClick={() => {
            void copyText(recoveryKey).then((ok) => ok && markCopied());
          }}
        >
          {copied ? "Copied to clipboard" : "Copy"}
        </button>
        {download ? (
          <button
            type="button"
            className={plainButton}
            onClick={() => {
              setSaveError(null);
              downloadKey(recoveryKey).then(
                (saved) => saved && markDownloaded(),
                (e: unknown) => setSaveError(errorText(e)),
              );
            }}
          >
            {downloaded ? "Downloaded" : "Download .txt"}
          </button>
        ) : null}
      </div>
      <ErrorBox text={saveError} />
    </div>
  );
}

/** Shown once, right after set-up: the key, and the promise to keep it before going on. */
export function RecoveryKeyView({ recoveryKey, onOpen }: { recoveryKey: string; onOpen: () => void }) {
  const [saved, setSaved] = useState(false);
  return (
    <section aria-label="Save your recovery key" className="mx-auto max-w-[560px] p-8">
      <div className="text-[12px] font-semibold uppercase tracking-wide text-ink-2">Vault created</div>
      <h2 className="mt-1 text-[22px] font-semibold text-ink">Save your recovery key</h2>
      <p className="mt-2 text-[14px] text-ink-2">
        This key is the only way to reset your master password if you forget it. <strong>We're showing it once and we can't show it again</strong> - it
        isn't stored on our servers either. Put it somewhere you'll still have in a year.
      </p>
      <div role="note" className="mt-3 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-[13px] text-amber-900">
        Once you close this window the key is gone from Tovelin for good.
      </div>
      <RecoveryKeyBlock recoveryKey={recoveryKey} />
      <label className="mt-4 flex items-center gap-2 text-[14px] text-ink">
        <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} />
        I've saved my recovery key somewhere safe outside Tovelin
      </label>
      <div className="mt-4">
        <button type="button" className={primaryButton} disabled={!saved} onClick={onOpen}>
          Open my vault
        </button>
      </div>
      <p className="mt-4 text-[12px] text-ink-2">{RECOVERY_WARNING}</p>
    </section>
  );
}
