import { useCallback, useEffect, useState } from "react";
import { errorText, vaultLock, vaultStatus, vaultSyncInfo, type VaultState, type VaultSyncInfo } from "../../ipc";
import { useShellEvent } from "../../hooks/useShellEvent";
import { counted } from "../../domain/vault";
import { AddPasswordDialog } from "./AddPasswordDialog";
import { ErrorBox, plainButton, primaryButton } from "./fields";
import { RecoveryKeyView, SetupView } from "./SetupView";
import { UnlockView } from "./UnlockView";
import { VaultSettingsDialog } from "./VaultSettingsDialog";

const NO_SYNC_FACTS: VaultSyncInfo = { sealedItems: 0, mergePending: false, hasBak: false, lastSyncMs: null };

export interface PasswordsScreenProps {
  /** The workspace of the tab the screen fills; empty for the home window's overlay. */
  workspaceId: string;
  /** Present when the screen is the home window's overlay: its Back button. */
  onBack?: () => void;
}

/**
 * The vault's screen: set-up with the recovery key, unlock (also with the recovery key), and, once
 * unlocked, the header with the settings and the lock.
 */
export function PasswordsScreen({ workspaceId, onBack }: PasswordsScreenProps) {
  const [state, setState] = useState<VaultState | null>(null);
  const [facts, setFacts] = useState<VaultSyncInfo>(NO_SYNC_FACTS);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);
  const [dialog, setDialog] = useState<"settings" | "add" | null>(null);
  const [lockError, setLockError] = useState<string | null>(null);

  const refresh = useCallback(() => {
    // A status that cannot be read shows the unlock view; sync facts that cannot be read stay as they were.
    vaultStatus().then(setState, () => setState("locked"));
    vaultSyncInfo().then(setFacts, () => undefined);
  }, []);

  useEffect(refresh, [refresh]);
  useShellEvent("vault-changed", () => {
    if (recoveryKey === null) refresh();
  });

  const lock = async () => {
    setLockError(null);
    try {
      await vaultLock();
    } catch (e) {
      setLockError(errorText(e));
    }
    refresh();
  };

  const showingKey = recoveryKey !== null;
  const unlocked = state === "unlocked" && !showingKey;

  return (
    <div className="flex h-full flex-col overflow-y-auto bg-app">
      {unlocked ? (
        <header className="flex items-center gap-3 border-b border-line px-6 py-4">
          {onBack ? (
            <button type="button" className="rounded-md px-2 py-1 text-sm text-ink-2 hover:bg-raise" onClick={onBack}>
              ← Back
            </button>
          ) : null}
          <div className="mr-auto">
            <h1 className="text-[20px] font-semibold text-ink">Password Vault</h1>
            <p className="text-[13px] text-ink-2">Unlocked · {counted(facts.sealedItems, "item")} · end-to-end encrypted</p>
          </div>
          <button type="button" title="Settings" className={plainButton} onClick={() => setDialog("settings")}>
            Settings
          </button>
          <button type="button" title="Lock the vault" className={plainButton} onClick={() => void lock()}>
            Lock now
          </button>
        </header>
      ) : onBack ? (
        <header className="flex items-center gap-3 border-b border-line px-6 py-3">
          <button type="button" className="rounded-md px-2 py-1 text-sm text-ink-2 hover:bg-raise" onClick={onBack}>
            ← Back
          </button>
          <h1 className="text-[16px] font-semibold text-ink">Passwords</h1>
        </header>
      ) : null}
      <div className="min-h-0 flex-1">
        {state === null && !showingKey ? <p className="p-8 text-[14px] text-ink-2">Loading…</p> : null}
        {showingKey ? (
          <RecoveryKeyView
            recoveryKey={recoveryKey}
            onOpen={() => {
              setRecoveryKey(null);
              refresh();
            }}
          />
        ) : null}
        {!showingKey && state === "unset" ? <SetupView onCreated={setRecoveryKey} /> : null}
        {!showingKey && state === "locked" ? <UnlockView sealedItems={facts.sealedItems} onUnlocked={refresh} /> : null}
        {unlocked ? (
          <div className="p-6">
            <ErrorBox text={lockError} />
            <div className="flex justify-end">
              <button type="button" className={primaryButton} onClick={() => setDialog("add")}>
                Add
              </button>
            </div>
          </div>
        ) : null}
      </div>
      {dialog === "settings" ? (
        <VaultSettingsDialog
          onClose={() => setDialog(null)}
          onReset={() => {
            setDialog(null);
            refresh();
          }}
        />
      ) : null}
      {dialog === "add" ? (
        <AddPasswordDialog
          workspaceId={workspaceId}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            refresh();
          }}
        />
      ) : null}
    </div>
  );
}
