import { z } from "zod/mini";
import { inShell, invoke } from "./bridge";

// Other fields of the record are kept: the screens given the session may read them.
export const SessionSchema = z.looseObject({
  accountId: z.string(),
  email: z.optional(z.nullable(z.string())),
});
export type Session = z.infer<typeof SessionSchema>;

/** The signed-in session, or null; null in browser mode. */
export async function syncSession(): Promise<Session | null> {
  if (!inShell()) return null;
  return invoke("sync_session", {}, z.nullable(SessionSchema));
}

export async function syncSignOut(): Promise<void> {
  if (!inShell()) return;
  await invoke("sync_sign_out", {}, z.unknown());
}

export async function sendFeedback(kind: string, message: string, build: string, reference: string): Promise<unknown> {
  return invoke("send_feedback", { kind, message, build, reference }, z.unknown());
}

/** Sends the display name to the product's server; null on success, else a message. */
export async function profileUpdateName(name: string): Promise<unknown> {
  return invoke("profile_update_name", { name }, z.unknown());
}

/** Sends the profile photo (an image data address, or null to remove it). */
export async function setMyAvatar(avatar: string | null): Promise<unknown> {
  return invoke("set_my_avatar", { avatar }, z.unknown());
}

/** Signs in with the identity service; the e-mail is sent as given, the password never trimmed. */
export async function syncSignIn(email: string, password: string, remember: boolean): Promise<Session> {
  return invoke("sync_sign_in", { email, password, remember }, SessionSchema);
}

/** Creates the account; answers the verification flow whose code was e-mailed. */
export async function syncSignUpStart(email: string, password: string): Promise<string> {
  return invoke("sync_sign_up_start", { email, password }, z.string());
}

/** Has a verification code e-mailed to the address; answers the new flow id. */
export async function kratosVerificationStart(email: string): Promise<string> {
  return invoke("kratos_verification_start", { email }, z.string());
}

export interface SignUpFinish {
  email: string;
  password: string;
  name: string;
  flowId: string;
  code: string;
  remember: boolean;
}

/** Checks the e-mailed code, then signs in; also finishes a sign-in whose address was not verified. */
export async function syncSignUpFinish(args: SignUpFinish): Promise<Session> {
  return invoke("sync_sign_up_finish", { ...args }, SessionSchema);
}

// The server's migration replies are passed on unchanged; the screen reads only a few members.
export async function migrationSelfStatus(): Promise<unknown> {
  return invoke("migration_self_status", {}, z.unknown());
}

export async function migrationSelfRun(): Promise<unknown> {
  return invoke("migration_self_run", {}, z.unknown());
}
