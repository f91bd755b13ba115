import { z } from "zod/mini";
import { invoke } from "./bridge";

export const ChatPrefsSchema = z.looseObject({ notificationsOn: z.boolean(), muted: z.optional(z.array(z.string())) });
export type ChatPrefs = z.infer<typeof ChatPrefsSchema>;

export async function chatPrefs(): Promise<ChatPrefs> {
  return invoke("chat_prefs", {}, ChatPrefsSchema);
}

export async function chatSetNotifications(on: boolean): Promise<unknown> {
  return invoke("chat_set_notifications", { on }, z.unknown());
}

const ChatContactSchema = z.looseObject({
  accountId: z.string(),
  name: z.optional(z.nullable(z.string())),
  email: z.optional(z.nullable(z.string())),
  avatar: z.optional(z.nullable(z.string())),
  former: z.optional(z.boolean()),
  sharedWorkspaceIds: z.optional(z.array(z.string())),
});
const ChatConversationSchema = z.looseObject({
  id: z.string(),
  kind: z.string(),
  title: z.optional(z.nullable(z.string())),
  workspaceId: z.optional(z.nullable(z.string())),
  memberIds: z.optional(z.array(z.string())),
  lastMessage: z.optional(z.nullable(z.looseObject({ body: z.optional(z.string()), deleted: z.optional(z.boolean()) }))),
  lastMsgAt: z.optional(z.nullable(z.number())),
  unread: z.optional(z.number()),
});
export const ChatMessageSchema = z.looseObject({
  id: z.string(),
  seq: z.number(),
  senderId: z.optional(z.string()),
  kind: z.optional(z.nullable(z.string())),
  body: z.string(),
  createdAt: z.number(),
  editedAt: z.optional(z.nullable(z.number())),
  deleted: z.optional(z.boolean()),
});
const SearchHitSchema = z.looseObject({
  id: z.string(),
  conversationId: z.string(),
  senderId: z.optional(z.string()),
  createdAt: z.number(),
  body: z.string(),
});

export const chatConversationList = () =>
  invoke("chat_conversations", {}, z.looseObject({ conversations: z.array(ChatConversationSchema) }));
export const chatContacts = () => invoke("chat_contacts", {}, z.looseObject({ contacts: z.array(ChatContactSchema) }));
export const chatCreate = (input: { kind: "dm"; otherAccountId: string } | { kind: "group"; accountIds: string[] }) =>
  invoke("chat_create", { input }, z.looseObject({ id: z.string() }));
export const chatMessages = (id: string, beforeSeq?: number) =>
  invoke("chat_messages", beforeSeq === undefined ? { id } : { id, beforeSeq }, z.looseObject({ messages: z.array(ChatMessageSchema), hasMore: z.optional(z.boolean()) }));
/** `message` is null when the server took the message but its answer could not be read. */
export const chatSend = (id: string, body: string, kind?: string) =>
  invoke("chat_send", kind === undefined ? { id, body } : { id, body, kind }, z.looseObject({ message: z.nullable(ChatMessageSchema) }));
export const chatDeleteMessage = (id: string) => invoke("chat_edit_message", { id, delete: true }, z.unknown());
export const chatRead = (id: string, seq: number) => invoke("chat_read", { id, seq }, z.unknown());
export const chatReceipts = (id: string) =>
  invoke("chat_receipts", { id }, z.looseObject({ receipts: z.array(z.looseObject({ accountId: z.string(), lastReadSeq: z.number() })) }));
export const chatSearch = (q: string) => invoke("chat_search", { q }, z.looseObject({ messages: z.array(SearchHitSchema) }));
export const chatPollNow = () => invoke("chat_poll_now", {}, z.number());
export const chatSetActive = (id: string | null) => invoke("chat_set_active", { id }, z.unknown());
export const chatSetMute = (id: string, muted: boolean) => invoke("chat_set_mute", { id, muted }, z.unknown());

/** Lets the user pick files and uploads them into the folder; answers the stored files' records. */
export const cfmUploadDialog = (workspaceId: string, folderId: string) =>
  invoke(
    "cfm_upload_dialog",
    { workspaceId, folderId },
    z.array(z.nullable(z.looseObject({ id: z.string(), name: z.optional(z.string()), size: z.optional(z.number()) }))),
  );

/** The calendar entries whose invitation waits for the user's answer. */
export const pendingInviteIds = async () =>
  (await invoke("list_invites", {}, z.array(z.looseObject({ id: z.string() })))).map((i) => i.id);
export const respondInvite = (id: string, accept: boolean) => invoke("respond_invite", { id, accept }, z.unknown());
