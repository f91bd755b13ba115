import { z } from "zod";
import { invoke } from "./bridge";

export const ChatPrefsSchema = z.looseObject({ notificationsOn: z.boolean() });
export type ChatPrefs = z.infer<typeof ChatPrefsSchema>;

export async function chatPrefs(): Promise<ChatPrefs> {
  return invoke("chat_prefs", {}, ChatPrefsSchema);
}

export async function chatSetNotifications(on: boolean): Promise<unknown> {
  return invoke("chat_set_notifications", { on }, z.unknown());
}
