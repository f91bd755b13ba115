// Asks before a saved login is deleted.
import { useState } from "react";
import { deleteCredential } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import { siteOf, type CredRow } from "../../domain/vaultList";
import { ErrorBox, plainButton, primaryButton } from "./fields";
import { Modal } from "./VaultSettingsDialog";

export function DeleteDialog({ row, onClose, onDeleted }: { row: CredRow; onClose: () => void; onDeleted: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await deleteCredential(row.id);
      onDeleted();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Modal label="Delete password?" onClose={onClose} width="w-[420px]">
      <h2 className="text-[18px] font-semibold text-ink">Delete password?</h2>
      <p className="mt-2 text-[14px] text-ink-2">Delete the saved login for {siteOf(row.origin)}?</p>
      <ErrorBox text={error} />
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={busy} onClick={() => void confirm()}>
          Delete
        </button>
      </div>
    </Modal>
  );
}
