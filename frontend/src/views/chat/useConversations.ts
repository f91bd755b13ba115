// The conversations and the open one's messages: the list, opening one (its first page, read up
// to its last message, and who has read how far), older pages, and both read again on each update.
import { useCallback, useRef, useState } from "react";
import { emit } from "../../ipc/bridge";
import { chatConversationList, chatMessages, chatRead, chatReceipts } from "../../ipc/chat";
import { useShellEvent } from "../../hooks/useShellEvent";
import type { ChatConversation, ChatMessage } from "../../domain/chat";

const quietly = (p: Promise<unknown>) => void p.catch(() => undefined);

export function useConversations(failed: (e: unknown) => void, setOffline: (offline: boolean) => void, scrollDown: () => void) {
  const [conversations, setConversations] = useState<ChatConversation[] | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [receipts, setReceipts] = useState<Map<string, number>>(new Map());
  const openRef = useRef<string | null>(null);
  openRef.current = openId;

  const loadList = useCallback(async () => {
    try {
      const r = await chatConversationList();
      setOffline(false);
      setConversations(r.conversations);
      return r.conversations;
    } catch (e) {
      failed(e);
      return null;
    }
  }, [failed, setOffline]);

  const open = useCallback(
    async (id: string, scroll = true) => {
      // Set at once: the answer below may come before the next render.
      openRef.current = id;
      setOpenId(id);
      try {
        const page = await chatMessages(id);
        if (openRef.current !== id) return;
        setMessages(page.messages);
        setHasMore(page.hasMore ?? false);
        const last = page.messages[page.messages.length - 1];
        if (last && last.seq !== 0) {
          chatRead(id, last.seq).then(() => quietly(emit("chat-read", id)), () => undefined);
        }
        chatReceipts(id).then(
          (r) => openRef.current === id && setReceipts(new Map(r.receipts.map((x) => [x.accountId, x.lastReadSeq]))),
          () => undefined,
        );
        if (scroll) scrollDown();
      } catch (e) {
        failed(e);
      }
    },
    [failed, scrollDown],
  );

  useShellEvent("chat-updates", () => {
    void loadList();
    if (openRef.current) void open(openRef.current, false);
  });
  useShellEvent("chat-read", () => void loadList());

  const older = async () => {
    const first = messages[0];
    if (!openId || !first) return;
    try {
      const page = await chatMessages(openId, first.seq);
      setMessages((m) => [...page.messages, ...m]);
      setHasMore(page.hasMore ?? false);
    } catch {
      // An older page that does not come is asked for again by the next click.
    }
  };
  /** A message this view sent, shown before the next read of the conversation. */
  const append = (message: ChatMessage) => setMessages((m) => [...m, message]);

  return { conversations, openId, messages, hasMore, receipts, loadList, open, older, append };
}
