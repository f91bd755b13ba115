import { z } from "zod";
import { invoke } from "./bridge";

export const ChatPrefsSchema = z.looseObject({ notificationsOn: z.boolean(), muted: z.array(z.string()).optional() });
export type ChatPrefs = z.infer<typeof ChatPrefsSchema>;

export async function chatPrefs(): Promise<ChatPrefs> {
  return invoke("chat_prefs", {}, ChatPrefsSchema);
}

export async function chatSetNotifications(on: boolean): Promise<unknown> {
  return invoke("chat_set_notifications", { on }, z.unknown());
}

const ChatContactSchema = z.looseObject({
  accountId: z.string(),
  name: z.string().nullable().optional(),
  email: z.string().nullable().optional(),
  avatar: z.string().nullable().optional(),
  former: z.boolean().optional(),
  sharedWorkspaceIds: z.array(z.string()).optional(),
});
const ChatConversationSchema = z.looseObject({
  id: z.string(),
  kind: z.string(),
  title: z.string().nullable().optional(),
  workspaceId: z.string().nullable().optional(),
  memberIds: z.array(z.string()).optional(),
  lastMessage: z.looseObject({ body: z.string().optional(), deleted: z.boolean().optional() }).nullable().optional(),
  lastMsgAt: z.number().nullable().optional(),
  unread: z.number().optional(),
});
export const ChatMessageSchema = z.looseObject({
  id: z.string(),
  seq: z.number(),
  senderId: z.string().optional(),
  kind: z.string().nullable().optional(),
  body: z.string(),
  createdAt: z.number(),
  editedAt: z.number().nullable().optional(),
  deleted: z.boolean().optional(),
});
const SearchHitSchema = z.looseObject({
  id: z.string(),
  conversationId: z.string(),
  senderId: z.string().optional(),
  createdAt: z.number(),
  body: z.string(),
});

export const chatConversationList = () =>
  invoke("chat_conversations", {}, z.looseObject({ conversations: z.array(ChatConversationSchema) }));
export const chatContacts = () => invoke("chat_contacts", {}, z.looseObject({ contacts: z.array(ChatContactSchema) }));
export const chatCreate = (input: { kind: "dm"; otherAccountId: string } | { kind: "group"; accountIds: string[] }) =>
  invoke("chat_create", { input }, z.looseObject({ id: z.string() }));
export const chatMessages = (id: string, beforeSeq?: number) =>
  invoke("chat_messages", beforeSeq === undefined ? { id } : { id, beforeSeq }, z.looseObject({ messages: z.array(ChatMessageSchema), hasMore: z.boolean().optional() }));
/** `message` is null when the server took the message but its answer could not be read. */
export const chatSend = (id: string, body: string, kind?: string) =>
  invoke("chat_send", kind === undefined ? { id, body } : { id, body, kind }, z.looseObject({ message: ChatMessageSchema.nullable() }));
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
    z.array(z.looseObject({ id: z.string(), name: z.string().optional(), size: z.number().optional() }).nullable()),
  );

/** The calendar entries whose invitation waits for the user's answer. */
export const pendingInviteIds = async () =>
  (await invoke("list_invites", {}, z.array(z.looseObject({ id: z.string() })))).map((i) => i.id);
export const respondInvite = (id: string, accept: boolean) => invoke("respond_invite", { id, accept }, z.unknown());
