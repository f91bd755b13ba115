// Password sharing's commands: where sharing stands in a workspace, confirming a member's new key,
// reconciling at once, the preview of what sharing exposes, and the revocation checklists.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const MemberShareStateSchema = z.enum(["off", "waiting", "blocked", "pending", "granted"]);
export type MemberShareState = z.infer<typeof MemberShareStateSchema>;

export const ShareStatusSchema = z.object({
  vaultExists: z.boolean(),
  iOwnIt: z.boolean(),
  sharedEntries: z.int().check(z.nonnegative()),
  consentAcked: z.boolean(),
  members: z.array(z.object({ accountId: z.string(), label: z.string(), state: MemberShareStateSchema })),
  mode: z.string(),
  sharing: z.boolean(),
  iManage: z.boolean(),
  pendingMigration: z.int().check(z.nonnegative()),
});
export type ShareStatus = z.infer<typeof ShareStatusSchema>;

export const ReconcileReportSchema = z.object({
  wrapped: z.int().check(z.nonnegative()),
  rotated: z.int().check(z.nonnegative()),
  waiting: z.int().check(z.nonnegative()),
  blocked: z.int().check(z.nonnegative()),
  migrated: z.int().check(z.nonnegative()),
});
export type ReconcileReport = z.infer<typeof ReconcileReportSchema>;

export const SiteUserSchema = z.object({ site: z.string(), username: z.string() });
export const RevokeCardSchema = z.object({
  id: z.string(),
  workspaceId: z.string(),
  memberLabel: z.string(),
  items: z.array(SiteUserSchema),
  createdAt: z.int(),
});
export type RevokeCard = z.infer<typeof RevokeCardSchema>;

export const shareStatus = (workspaceId: string) => invoke("pwshare_status", { workspaceId }, ShareStatusSchema);
export const shareReconcileNow = () => invoke("pwshare_reconcile_now", {}, ReconcileReportSchema);
export const pendingKeyFingerprint = (accountId: string) => invoke("pwshare_pending_key", { accountId }, z.string());
// With the fingerprint the user compared: a key that changed again meanwhile is refused.
export const confirmMemberKey = (accountId: string, fingerprint: string) => invoke("pwshare_confirm_member_key", { accountId, fingerprint }, z.null());
export const sharedPreview = (workspaceId: string) => invoke("pwshare_shared_preview", { workspaceId }, z.array(SiteUserSchema));
export const revokeCards = () => invoke("pwshare_cards", {}, z.array(RevokeCardSchema));
export const revokeCardCsv = (id: string) => invoke("pwshare_card_csv", { id }, z.string());
export const dismissRevokeCard = (id: string) => invoke("pwshare_dismiss_card", { id }, z.null());
