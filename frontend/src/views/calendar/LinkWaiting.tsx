import { smallButton } from "../../components/controls";

/** The calendar's link waits for the vault: the person may unlock it here. */
export function LinkWaiting({ unlocking, onUnlock }: { unlocking: boolean; onUnlock(): void }) {
  return (
    <div role="status" aria-label="Calendar connection waiting" className="flex items-center gap-3 bg-amber-50 p-2 text-sm text-amber-900 dark:bg-neutral-800 dark:text-amber-200">
      <div className="flex-1">
        <p className="font-medium">Calendar connection waiting.</p>
        <p>Unlock your Password Vault to allow calendar syncing.</p>
      </div>
      {!unlocking && (
        <button type="button" className={smallButton} onClick={onUnlock}>
          Unlock vault
        </button>
      )}
    </div>
  );
}
