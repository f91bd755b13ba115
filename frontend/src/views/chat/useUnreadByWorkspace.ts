import { useCallback, useEffect, useState } from "react";
import { z } from "zod/mini";
import { invoke } from "../../ipc/bridge";
import { chatConversationList } from "../../ipc/chat";
import { useShellEvent } from "../../hooks/useShellEvent";

const mailUnreadWorkspaces = () => invoke("mail_unread_workspaces", {}, z.record(z.string(), z.number()));

/**
 * Unread counts per workspace for the Home cards: chat messages of the workspace's team chat, and
 * new mail in its web-mail tabs. Asked again when the back end says either changed.
 */
export function useUnreadByWorkspace(): { chat: ReadonlyMap<string, number>; mail: ReadonlyMap<string, number> } {
  const [chat, setChat] = useState<ReadonlyMap<string, number>>(new Map());
  const [mail, setMail] = useState<ReadonlyMap<string, number>>(new Map());
  const readChat = useCallback(() => {
    chatConversationList().then(
      (r) => setChat(new Map(r.conversations.filter((c) => c.kind === "team" && c.workspaceId).map((c) => [c.workspaceId as string, c.unread ?? 0]))),
      () => undefined,
    );
  }, []);
  const readMail = useCallback(() => {
    mailUnreadWorkspaces().then((r) => setMail(new Map(Object.entries(r))), () => undefined);
  }, []);
  useEffect(() => {
    readChat();
    readMail();
  }, [readChat, readMail]);
  useShellEvent("chat-updates", readChat);
  useShellEvent("chat-read", readChat);
  useShellEvent("mail-unread-changed", readMail);
  return { chat, mail };
}
