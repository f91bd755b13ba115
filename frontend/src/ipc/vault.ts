// The password vault's commands: set-up, unlock and lock, master password and recovery key, the
// device settings, and the password generator. Answers are checked here; a failure rejects with
// the back end's message text.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const VaultStateSchema = z.enum(["unset", "locked", "unlocked"]);
export type VaultState = z.infer<typeof VaultStateSchema>;

export const VaultSettingsSchema = z.object({
  lockByDefault: z.boolean(),
  autolockMins: z.int(),
  deviceUnlock: z.boolean(),
  /** False: no keyring holds the device key, so the vault keeps no device copy and asks at every start. */
  deviceKeyInKeyring: z.boolean(),
  /** True: the set-up stopped after the vault was made and before its recovery key was shown. */
  recoveryKeyUnseen: z.optional(z.boolean()),
});
export type VaultSettings = z.infer<typeof VaultSettingsSchema>;

export const VaultSyncInfoSchema = z.looseObject({
  sealedItems: z.int().check(z.nonnegative()),
  mergePending: z.boolean(),
  hasBak: z.boolean(),
  lastSyncMs: z.nullable(z.number()),
  /** Records from the service that did not open with this device's keys (or wait for an unlock); the local copies stay. */
  setAside: z.int().check(z.nonnegative()),
  /**
   * The first of them: what each is ("vault", "key", "entry", "identity") and why it waits; one signed
   * by another key than its team owner's pinned one names the workspace and that key's fingerprint.
   */
  asideItems: z.optional(
    z.array(
      z.looseObject({
        what: z.string(),
        id: z.string(),
        why: z.string(),
        workspaceId: z.optional(z.string()),
        ownerKey: z.optional(z.string()),
      }),
    ),
  ),
});
export type VaultSyncInfo = z.infer<typeof VaultSyncInfoSchema>;

const done = z.null();

export const vaultStatus = () => invoke("vault_status", {}, VaultStateSchema);
export const vaultSyncInfo = () => invoke("vault_sync_info", {}, VaultSyncInfoSchema);
/** Trusts the key a workspace's team owner now signs with; answers how many waiting records went in. */
export const vaultTrustOwnerKey = (workspaceId: string, fingerprint: string) =>
  invoke("vault_trust_owner_key", { workspaceId, fingerprint }, z.int());
/** Creates the vault; answers the recovery key, its groups joined by "-". */
export const vaultSetup = (masterPassword: string) => invoke("vault_setup", { masterPassword }, z.string());
export const vaultUnlock = (masterPassword: string) => invoke("vault_unlock", { masterPassword }, done);
export const vaultUnlockWithRecovery = (recoveryKey: string, newMasterPassword: string) =>
  invoke("vault_unlock_with_recovery", { recoveryKey, newMasterPassword }, done);
export const vaultLock = () => invoke("vault_lock", {}, done);
export const vaultChangeMaster = (oldPassword: string, newPassword: string) =>
  invoke("vault_change_master", { oldPassword, newPassword }, done);
/**
 * Said once the page has drawn a recovery key that set-up or a new key answered: until then the key
 * counts as unseen, and the next unlock offers a new one.
 */
export const vaultRecoveryKeyShown = () => invoke("vault_recovery_key_shown", {}, done);
/** A new recovery key; the old one stops working. */
export const regenerateRecoveryKey = (masterPassword: string) => invoke("regenerate_recovery_key", { masterPassword }, z.string());
export const vaultReset = () => invoke("vault_reset", {}, done);
export const vaultKeyFingerprint = () => invoke("vault_key_fingerprint", {}, z.nullable(z.string()));
/** Saves the recovery key file where the person chooses in the save dialog (owner-only); false when cancelled. */
export const saveRecoveryKeyFile = (text: string) => invoke("vault_save_recovery_key", { text }, z.boolean());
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

/** A saved login of the everywhere list, without its secret. */
export const CredRowSchema = z.looseObject({
  id: z.string(),
  origin: z.string(),
  username: z.string(),
  scope: z.string(),
  workspaceId: z.nullable(z.string()),
  workspaceName: z.nullable(z.string()),
  workspaceColour: z.nullable(z.string()),
  strength: z.int().check(z.gte(0)).check(z.lte(4)),
  length: z.int().check(z.nonnegative()),
  reused: z.boolean(),
  updatedAt: z.number(),
  canReveal: z.boolean(),
  /** The login's own title (an import's name column); empty or absent when it has none. */
  name: z.optional(z.string()),
});
export const CredMetaSchema = z.looseObject({ id: z.string(), origin: z.string(), username: z.string(), scope: z.string() });

export const listCredentials = (workspaceId: string) => invoke("list_credentials", { workspaceId }, z.array(CredMetaSchema));
export const listAllCredentials = () => invoke("list_all_credentials", {}, z.array(CredRowSchema));
const GroupSchema = z.object({ key: z.string(), workspaceId: z.nullable(z.string()), name: z.string(), colour: z.nullable(z.string()), count: z.number() });
const CredPageSchema = z.object({
  rows: z.array(CredRowSchema),
  total: z.number(),
  all: z.number(),
  counts: z.object({
    shown: z.number(),
    weak: z.number(),
    reused: z.number(),
    old: z.number(),
    personal: z.number(),
    xteam: z.number(),
    groups: z.array(GroupSchema),
  }),
});
export type CredPage = z.infer<typeof CredPageSchema>;
export interface CredView {
  /** The workspace whose view is listed; "" lists every row. */
  workspaceId: string;
  filter: "all" | "weak" | "reused" | "old" | "personal" | "personal_xteam" | "group";
  /** A group's key for the "group" filter. */
  group?: string;
  search: string;
  /** "Over a year old" is judged against this time. */
  now: number;
}
/**
 * A page of the passwords screen's list: the rows seen from the workspace under the filter and the
 * search, in the back end's order (host, then id), with how many match, how many there are in all
 * and the side bar's counts.
 */
export const listCredentialsPage = (view: CredView, offset: number, limit: number) =>
  invoke("list_all_credentials", { ...view, offset, limit }, CredPageSchema);
export const personalFillCount = (workspaceId: string) => invoke("personal_fill_count", { workspaceId }, z.int().check(z.nonnegative()));
/** The saved password of one login; the caller keeps it only as long as it is shown or copied. */
export const revealCredential = (id: string) => invoke("reveal_credential", { id }, z.string());
/**
 * Changes a login's username and password. `notes` is left out of the call so that the notes an entry
 * already holds (imported ones, say) are kept: the screen never reads them.
 */
export const updateCredential = (id: string, username: string, password: string) =>
  invoke("update_credential", { id, username, password }, done);
export const deleteCredential = (id: string) => invoke("delete_credential", { id }, done);

export const MoveResultSchema = z.looseObject({ moved: z.int().check(z.nonnegative()), skipped: z.int().check(z.nonnegative()) });
export const moveCredentials = (ids: string[], scope: SaveScope, workspaceId: string | null) =>
  invoke("move_credentials", { ids, scope, workspaceId }, MoveResultSchema);

export interface ImportItemArg {
  origin: string;
  username: string;
  password: string;
  notes: string;
  scope?: string;
  workspaceId?: string;
}
export const ImportResultSchema = z.looseObject({ imported: z.int().check(z.nonnegative()), skipped: z.int().check(z.nonnegative()) });
export const importCredentials = (scope: SaveScope, workspaceId: string | null, items: ImportItemArg[]) =>
  invoke("import_credentials", { scope, workspaceId, items }, ImportResultSchema);
export const V1ImportResultSchema = z.looseObject({
  imported: z.int().check(z.nonnegative()),
  duplicates: z.int().check(z.nonnegative()),
  rehomed: z.int().check(z.nonnegative()),
  rehomedToPersonal: z.boolean(),
  unmatched: z.int().check(z.nonnegative()),
  needsMigration: z.boolean(),
});
export const importV1Passwords = () => invoke("import_v1_passwords", {}, V1ImportResultSchema);

export const PwshareStatusSchema = z.looseObject({ iManage: z.boolean(), pendingMigration: z.int().check(z.nonnegative()) });
export const pwshareStatus = (workspaceId: string) => invoke("pwshare_status", { workspaceId }, PwshareStatusSchema);
export const pwshareReconcileNow = () => invoke("pwshare_reconcile_now", {}, z.unknown());
export const setCredentialShared = (id: string, shared: boolean) => invoke("set_credential_shared", { id, shared }, z.unknown());

export const vaultAdoptCloud = (accountPassword: string, localPassword: string | null) =>
  invoke("vault_adopt_cloud", { accountPassword, localPassword }, z.unknown());
export const vaultMergeBak = (oldPassword: string) => invoke("vault_merge_bak", { oldPassword }, z.unknown());
