// The password vault's commands: set-up, unlock and lock, master password and recovery key, the
// device settings, and the password generator. Answers are checked here; a failure rejects with
// the back end's message text.
import { z } from "zod";
import { invoke } from "./bridge";

export const VaultStateSchema = z.enum(["unset", "locked", "unlocked"]);
export type VaultState = z.infer<typeof VaultStateSchema>;

export const VaultSettingsSchema = z.object({
  lockByDefault: z.boolean(),
  autolockMins: z.number().int(),
  deviceUnlock: z.boolean(),
});
export type VaultSettings = z.infer<typeof VaultSettingsSchema>;

export const VaultSyncInfoSchema = z.looseObject({
  sealedItems: z.number().int().nonnegative(),
  mergePending: z.boolean(),
  hasBak: z.boolean(),
  lastSyncMs: z.number().nullable(),
});
export type VaultSyncInfo = z.infer<typeof VaultSyncInfoSchema>;

const done = z.null();

export const vaultStatus = () => invoke("vault_status", {}, VaultStateSchema);
export const vaultSyncInfo = () => invoke("vault_sync_info", {}, VaultSyncInfoSchema);
/** Creates the vault; answers the recovery key, its groups joined by "-". */
export const vaultSetup = (masterPassword: string) => invoke("vault_setup", { masterPassword }, z.string());
export const vaultUnlock = (masterPassword: string) => invoke("vault_unlock", { masterPassword }, done);
export const vaultUnlockWithRecovery = (recoveryKey: string, newMasterPassword: string) =>
  invoke("vault_unlock_with_recovery", { recoveryKey, newMasterPassword }, done);
export const vaultLock = () => invoke("vault_lock", {}, done);
export const vaultChangeMaster = (oldPassword: string, newPassword: string) =>
  invoke("vault_change_master", { oldPassword, newPassword }, done);
/** A new recovery key; the old one stops working. */
export const regenerateRecoveryKey = (masterPassword: string) => invoke("regenerate_recovery_key", { masterPassword }, z.string());
export const vaultReset = () => invoke("vault_reset", {}, done);
export const getVaultSettings = () => invoke("get_vault_settings", {}, VaultSettingsSchema);
export const setLockByDefault = (enabled: boolean) => invoke("set_lock_by_default", { enabled }, done);
export const setAutolock = (mins: number) => invoke("set_autolock", { mins }, done);

export interface PasswordClasses {
  lower: boolean;
  upper: boolean;
  digits: boolean;
  symbols: boolean;
}
export const generatePassword = (length: number, classes: PasswordClasses) =>
  invoke("generate_password", { length, ...classes }, z.string());

export const SaveScopeSchema = z.enum(["workspace", "tree", "personal_xteam", "personal"]);
export type SaveScope = z.infer<typeof SaveScopeSchema>;
export const saveCredential = (scope: SaveScope, workspaceId: string | null, origin: string, username: string, password: string) =>
  invoke("save_credential", { scope, workspaceId, origin, username, password, notes: "" }, done);
