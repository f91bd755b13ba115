import { useState } from "react";
import { vaultAdoptCloud, vaultMergeBak } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import { ErrorBox, SecretField, plainButton, primaryButton } from "./fields";
import { Modal } from "./VaultSettingsDialog";

/** "Connect to your account vault": use the vault set up on another device, folding this device's in. */
export function ConnectDialog({ onClose, onConnected }: { onClose: () => void; onConnected: () => void }) {
  const [accountPassword, setAccountPassword] = useState("");
  const [merge, setMerge] = useState(true);
  const [localPassword, setLocalPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = accountPassword !== "" && (!merge || localPassword !== "");

  const connect = async () => {
    if (!ready || busy) return;
    setBusy(true);
    setError(null);
    try {
      await vaultAdoptCloud(accountPassword, merge ? localPassword : null);
      onConnected();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal label="Connect to your account vault" onClose={onClose} width="w-[480px]">
      <h2 className="text-[18px] font-semibold text-ink">Connect to your account vault</h2>
      <p className="mt-2 text-[13px] text-ink-2">Your account's vault was set up on another device. Enter its master password to use it on this one too.</p>
      <SecretField label="Account master password" value={accountPassword} onChange={setAccountPassword} autoFocus />
      <label className="mt-3 flex items-center gap-2 text-[13px] text-ink">
        <input type="checkbox" checked={merge} onChange={(e) => setMerge(e.target.checked)} />
        Also merge the passwords already saved on this device
      </label>
      {merge ? (
        <SecretField label="This device's master password" value={localPassword} onChange={setLocalPassword} onEnter={() => void connect()} />
      ) : (
        <p className="mt-2 text-[12px] text-ink-2">This device's vault stays saved - you can merge it any time from the Passwords screen.</p>
      )}
      <ErrorBox text={error} />
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Not now
        </button>
        <button type="button" className={primaryButton} disabled={!ready || busy} onClick={() => void connect()}>
          {busy ? "Connecting…" : "Connect"}
        </button>
      </div>
    </Modal>
  );
}

/** "Merge your older vault": the vault this device kept, opened with the master password it had. */
export function MergeDialog({ onClose, onMerged }: { onClose: () => void; onMerged: () => void }) {
  const [oldPassword, setOldPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const merge = async () => {
    if (oldPassword === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      await vaultMergeBak(oldPassword);
      onMerged();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal label="Merge your older vault" onClose={onClose} width="w-[460px]">
      <h2 className="text-[18px] font-semibold text-ink">Merge your older vault</h2>
      <p className="mt-2 text-[13px] text-ink-2">Enter the master password that vault had, and its passwords join your account vault.</p>
      <SecretField label="Old master password" value={oldPassword} onChange={setOldPassword} onEnter={() => void merge()} autoFocus />
      <ErrorBox text={error} />
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={oldPassword === "" || busy} onClick={() => void merge()}>
          {busy ? "Merging…" : "Merge"}
        </button>
      </div>
    </Modal>
  );
}
