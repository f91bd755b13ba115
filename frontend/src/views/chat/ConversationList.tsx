// The chat's left column: search, New, the conversations the search leaves and the messages it found.
import { OthersText } from "../../components/OthersText";
import { colourFor, formatTime, initialsOf, type ChatConversation } from "../../domain/chat";
import type { Hit } from "./useMessageSearch";

export function ConversationList({
  search,
  onSearch,
  onNew,
  conversations,
  shown,
  hits,
  openId,
  titleOf,
  nameOf,
  onOpen,
}: {
  search: string;
  onSearch(text: string): void;
  onNew(): void;
  conversations: ChatConversation[] | null;
  shown: ChatConversation[];
  hits: Hit[];
  openId: string | null;
  titleOf(c: ChatConversation): string;
  nameOf(accountId: string): string;
  onOpen(conversationId: string): void;
}) {
  return (
    <aside className="flex w-72 shrink-0 flex-col border-r border-line">
      <div className="flex gap-2 p-2">
        <input aria-label="Search chats" placeholder="Search" className="min-w-0 flex-1 rounded border border-line px-2 py-1" value={search} onChange={(e) => onSearch(e.target.value)} />
        <button type="button" className="rounded border border-line px-2" onClick={onNew}>
          New
        </button>
      </div>
      <ul className="min-h-0 flex-1 overflow-y-auto" aria-label="Conversations">
        {conversations !== null && conversations.length === 0 ? <li className="p-3 text-muted">No conversations yet - start one with New, or say hi in a team channel.</li> : null}
        {shown.map((c) => {
          const name = titleOf(c);
          const last = c.lastMessage;
          return (
            <li key={c.id}>
              <button type="button" className={`flex w-full items-center gap-2 px-2 py-2 text-left ${c.id === openId ? "bg-chrome-2/20" : ""}`} onClick={() => onOpen(c.id)}>
                <span className="grid h-8 w-8 shrink-0 place-items-center rounded-full text-xs text-white" style={{ background: colourFor(name) }}>
                  {initialsOf(name)}
                </span>
                <span className="min-w-0 flex-1">
                  <OthersText className="block truncate font-medium" text={name} />
                  <span className="block truncate text-muted">{last ? last.deleted ? "message deleted" : <OthersText text={last.body} /> : "No messages yet"}</span>
                </span>
                {c.lastMsgAt ? <span className="text-xs text-muted">{formatTime(c.lastMsgAt)}</span> : null}
                {(c.unread ?? 0) > 0 ? <span className="rounded-full bg-accent px-1.5 text-xs text-white">{c.unread}</span> : null}
              </button>
            </li>
          );
        })}
        {hits.length > 0 ? <li className="px-2 pt-3 text-xs font-semibold uppercase text-muted">Messages</li> : null}
        {hits.map((h) => {
          const conv = conversations?.find((c) => c.id === h.conversationId);
          return (
            <li key={`hit-${h.id}`}>
              <button type="button" className="block w-full px-2 py-1 text-left" onClick={() => onOpen(h.conversationId)}>
                <span className="block truncate text-xs text-muted">
                  {conv ? <OthersText text={titleOf(conv)} /> : "Conversation"} · <OthersText text={nameOf(h.senderId ?? "")} /> {formatTime(h.createdAt)}
                </span>
                <OthersText className="block truncate" text={h.body} />
              </button>
            </li>
          );
        })}
      </ul>
    </aside>
  );
}
