import { z } from "zod/mini";
import { inShell, invoke } from "./bridge";
import { SessionSchema, type Session } from "./sync_session";

// The account screens' commands: recovery, e-mail and password change, deletion, notices, consents.

export const RecoveryStartSchema = z.object({ flowId: z.string(), cookie: z.string(), csrf: z.string() });
export type RecoveryStart = z.infer<typeof RecoveryStartSchema>;

/** Has a recovery code e-mailed; the answer is handed back to `kratosRecoveryFinish`. */
export async function kratosRecoveryStart(email: string): Promise<RecoveryStart> {
  return invoke("kratos_recovery_start", { email }, RecoveryStartSchema);
}

export interface RecoveryFinish extends RecoveryStart {
  email: string;
  code: string;
  newPassword: string;
  remember: boolean;
}

/** Sets the new password with the code and signs in. */
export async function kratosRecoveryFinish(args: RecoveryFinish): Promise<Session> {
  return invoke("kratos_recovery_finish", { ...args }, SessionSchema);
}

/** The address the user signs in with, asked of the identity service each time. */
export async function accountEmail(): Promise<string> {
  return invoke("account_email", {}, z.string());
}

export async function accountChangeEmail(email: string, currentPassword: string, newEmail: string): Promise<void> {
  await invoke("account_change_email", { email, currentPassword, newEmail }, z.unknown());
}

export const EmailChangeOutcomeSchema = z.object({ verified: z.boolean(), note: z.nullable(z.string()) });
export type EmailChangeOutcome = z.infer<typeof EmailChangeOutcomeSchema>;

export async function accountVerifyEmailCode(email: string, currentPassword: string, code: string): Promise<EmailChangeOutcome> {
  return invoke("account_verify_email_code", { email, currentPassword, code }, EmailChangeOutcomeSchema);
}

export async function accountChangePassword(email: string, currentPassword: string, newPassword: string): Promise<void> {
  await invoke("account_change_password", { email, currentPassword, newPassword }, z.unknown());
}

export async function accountDelete(email: string, password: string): Promise<void> {
  await invoke("account_delete", { email, password }, z.unknown());
}

/** The server's notices as it sent them; `noticesOf` reads the list. */
export async function noticesList(): Promise<unknown> {
  return invoke("notices_list", {}, z.unknown());
}

export async function noticeDismiss(id: string): Promise<void> {
  await invoke("notice_dismiss", { id }, z.unknown());
}

export async function consentsGet(): Promise<unknown> {
  return invoke("consents_get", {}, z.unknown());
}

export async function consentsSet(payload: unknown): Promise<void> {
  if (!inShell()) return;
  await invoke("consents_set", { payload }, z.unknown());
}
