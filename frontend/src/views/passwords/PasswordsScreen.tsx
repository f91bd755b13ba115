import { useCallback, useEffect, useState } from "react";
import { vaultLock, vaultStatus, vaultSyncInfo, type VaultState, type VaultSyncInfo } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import { useFrontAgain } from "../../hooks/useFrontAgain";
import { useShellEvent } from "../../hooks/useShellEvent";
import { asideReasons, counted, setAsideLine } from "../../domain/vault";
import { ErrorBox, plainButton, primaryButton } from "./fields";
import { PasswordManager } from "./PasswordManager";
import { RecoveryKeyView, SetupView } from "./SetupView";
import { UnlockView } from "./UnlockView";
import { OwnerKeyNotice } from "./OwnerKeyNotice";
import { ConnectDialog, MergeDialog } from "./VaultJoinDialogs";
import { VaultSettingsDialog } from "./VaultSettingsDialog";

const NO_SYNC_FACTS: VaultSyncInfo = { sealedItems: 0, mergePending: false, hasBak: false, lastSyncMs: null, setAside: 0 };

export interface PasswordsScreenProps {
  /** The workspace of the tab the screen fills; empty for the home window's overlay. */
  workspaceId: string;
  /** Present when the screen is the home window's overlay: its Back button. */
  onBack?: () => void;
  /** Opens the import of Tovelin 1 passwords as soon as the vault is unlocked. */
  openImportV1?: boolean;
}

/**
 * The vault's screen: set-up with the recovery key, unlock (also with the recovery key), and, once
 * unlocked, the header with the settings and the lock over the manager of saved logins.
 */
export function PasswordsScreen({ workspaceId, onBack, openImportV1 = false }: PasswordsScreenProps) {
  const [state, setState] = useState<VaultState | null>(null);
  const [facts, setFacts] = useState<VaultSyncInfo>(NO_SYNC_FACTS);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);
  const [dialog, setDialog] = useState<"settings" | "connect" | "merge" | null>(null);
  // Bumped when a dialog of the screen changed the vault, so the manager reads its lists again.
  const [generation, setGeneration] = useState(0);
  const [lockError, setLockError] = useState<string | null>(null);

  const refresh = useCallback(() => {
    // A status that cannot be read shows the unlock view; sync facts that cannot be read stay as they were.
    vaultStatus().then(setState, () => setState("locked"));
    vaultSyncInfo().then(setFacts, () => undefined);
  }, []);

  useEffect(refresh, [refresh]);
  // An unlock in another window raises no event: the status is read again whenever the screen's
  // window or tab comes to the front.
  useFrontAgain(() => {
    if (recoveryKey === null) refresh();
  });
  useShellEvent("vault-changed", () => {
    if (recoveryKey === null) refresh();
  });
  // A lock made anywhere puts the list away at once, before the status is read again: nothing of
  // the vault stays on screen once its keys are gone.
  useShellEvent("vault-locked", () => {
    if (recoveryKey !== null) return;
    setState("locked");
    setDialog(null);
    refresh();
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
            {facts.setAside > 0 ? (
              <div role="status" className="text-[13px] text-amber-800">
                <p>{setAsideLine(facts.setAside)}</p>
                {facts.asideItems?.length ? (
                  <ul aria-label="What waits aside" className="list-disc pl-5">
                    {asideReasons(facts.asideItems).map((line) => (
                      <li key={line}>{line}</li>
                    ))}
                  </ul>
                ) : null}
                {facts.asideItems?.length ? <OwnerKeyNotice items={facts.asideItems} onTrusted={refresh} /> : null}
              </div>
            ) : null}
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
      {!showingKey && state !== null && state !== "unset" ? (
        <Banners facts={facts} unlocked={unlocked} onConnect={() => setDialog("connect")} onMerge={() => setDialog("merge")} />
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
          <div className="flex h-full min-h-[480px] flex-col">
            <ErrorBox text={lockError} />
            <PasswordManager key={generation} workspaceId={workspaceId} openImportV1={openImportV1} onChanged={refresh} />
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
      {dialog === "connect" ? (
        <ConnectDialog
          onClose={() => setDialog(null)}
          onConnected={() => {
            setDialog(null);
            refresh();
            setGeneration((g) => g + 1);
          }}
        />
      ) : null}
      {dialog === "merge" ? (
        <MergeDialog
          onClose={() => setDialog(null)}
          onMerged={() => {
            setDialog(null);
            vaultSyncInfo().then(setFacts, () => undefined);
            setGeneration((g) => g + 1);
          }}
        />
      ) : null}
    </div>
  );
}

/** The notices over the screen about a vault set up elsewhere, or an older one kept on this device. */
function Banners({ facts, unlocked, onConnect, onMerge }: { facts: VaultSyncInfo; unlocked: boolean; onConnect: () => void; onMerge: () => void }) {
  const box = "mx-6 mt-4 flex items-center gap-3 rounded-lg border border-line bg-raise px-4 py-3";
  if (facts.mergePending)
    return (
      <div className={box} role="region" aria-label="Your account already has a vault">
        <div className="mr-auto">
          <p className="text-[14px] font-semibold text-ink">Your account already has a vault</p>
          <p className="text-[13px] text-ink-2">
            It was set up on another device. Connect this device to it - the passwords saved here can be folded in at the same time.
          </p>
        </div>
        <button type="button" className={primaryButton} onClick={onConnect}>
          Connect
        </button>
      </div>
    );
  if (facts.hasBak)
    return (
      <div className={box} role="region" aria-label="An older vault from this device is saved">
        <div className="mr-auto">
          <p className="text-[14px] font-semibold text-ink">An older vault from this device is saved</p>
          <p className="text-[13px] text-ink-2">
            {unlocked ? "Remembered its master password? Merge its passwords into your vault." : "Unlock your vault, then you can merge it in."}
          </p>
        </div>
        {unlocked ? (
          <button type="button" className={primaryButton} onClick={onMerge}>
            Unlock &amp; merge
          </button>
        ) : null}
      </div>
    );
  return null;
}

