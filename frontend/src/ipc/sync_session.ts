import { z } from "zod";
import { inShell, invoke } from "./bridge";

// Other fields of the record are kept: the screens given the session may read them.
export const SessionSchema = z.looseObject({
  accountId: z.string(),
  email: z.string().nullable().optional(),
});
export type Session = z.infer<typeof SessionSchema>;

/** The signed-in session, or null; null in browser mode. */
export async function syncSession(): Promise<Session | null> {
  if (!inShell()) return null;
  return invoke("sync_session", {}, SessionSchema.nullable());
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
