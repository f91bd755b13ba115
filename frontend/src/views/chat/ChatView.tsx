import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { chatCreate, chatDeleteMessage, chatSend, cfmUploadDialog, respondInvite } from "../../ipc/chat";
import { cfmEnsureRoot } from "../../ipc/cloud_files";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import type { FinderPerson } from "../teams/MeetingFinder";
import {
  bookedCardBody,
  conversationName,
  conversationWorkspace,
  formatSize,
  isOfflineText,
  listed,
  meetingPeople,
  meetingWorkspace,
  personName,
  seenBy,
  type ChatConversation,
  type ChatMessage,
} from "../../domain/chat";
import { ChatComposer } from "./ChatComposer";
import { ChatMeeting, type Meeting } from "./ChatMeeting";
import { ConversationList } from "./ConversationList";
import { MessageRow } from "./MessageRow";
import { NewConversationDialog } from "./NewConversationDialog";
import { useActiveConversation } from "./useActiveConversation";
import { useChatDirectory } from "./useChatDirectory";
import { useConversations } from "./useConversations";
import { useMessageSearch } from "./useMessageSearch";

const OFFLINE = "You're offline - anything you send is queued and will go out the moment you reconnect.";
const text = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

/** The chat: conversations beside the open one. `workspaceId` is the starting workspace (null on Home). */
export function ChatView({ workspaceId }: { workspaceId: string | null }) {
  const [meeting, setMeeting] = useState<Meeting | null>(null);
  const [composer, setComposer] = useState("");
  const [search, setSearch] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [offline, setOffline] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const bottom = useRef<HTMLDivElement | null>(null);
  const openedFirst = useRef(false);

  const failed = useCallback((e: unknown) => {
    const t = text(e);
    if (isOfflineText(t)) setOffline(true);
    else setError(t);
  }, []);
  const scrollDown = useCallback(() => window.setTimeout(() => bottom.current?.scrollIntoView?.({ block: "end" }), 30), []);

  const dir = useChatDirectory();
  const { me, contacts, muted, writable, invites, workspaceNames } = dir;
  const chats = useConversations(failed, setOffline, scrollDown);
  const { conversations, openId, messages, loadList, open } = chats;

  // Start: the user, contacts, preferences, workspaces and the list.
  const { readOnce, loadContacts, loadWritable, loadInvites } = dir;
  useEffect(() => {
    readOnce();
    loadContacts();
    loadWritable();
    loadInvites();
    const timer = window.setInterval(() => {
      loadContacts();
      loadWritable();
    }, 30_000);
    void loadList().then((list) => {
      if (!list || openedFirst.current || !workspaceId) return;
      openedFirst.current = true;
      const team = list.find((c) => c.kind === "team" && c.workspaceId === workspaceId);
      if (team) void open(team.id);
    });
    return () => window.clearInterval(timer);
  }, [readOnce, loadContacts, loadWritable, loadInvites, loadList, open, workspaceId]);

  useActiveConversation(openId);
  const hits = useMessageSearch(search);

  const nameOf = useCallback((id: string) => personName(id, me, contacts), [me, contacts]);
  const titleOf = useCallback((c: ChatConversation) => conversationName(c, me, contacts, workspaceNames), [me, contacts, workspaceNames]);
  const current = conversations?.find((c) => c.id === openId) ?? null;
  const shown = useMemo(
    () => (conversations ?? []).filter((c) => listed(c, search, titleOf(c), me, contacts, dir.liveWorkspaces)),
    [conversations, search, titleOf, me, contacts, dir.liveWorkspaces],
  );
  const fileWorkspace = current ? conversationWorkspace(current, me, contacts) : null;
  const linkWorkspace = current ? (workspaceId ?? fileWorkspace) : workspaceId;
  const meetingWith = current ? meetingPeople(current, me, contacts) : [];
  const meetingIn = current && writable && meetingWith.length > 0 ? meetingWorkspace(current, me, contacts, writable) : null;

  // The user as "You" and the others, as members without grants or budgets.
  const findTime = () => {
    if (!current || !meetingIn) return;
    const person = (accountId: string, name: string, email: string, avatar: string | null): FinderPerson => ({
      accountId,
      email,
      name,
      avatar,
      role: "member",
      permissions: null,
      budgetHours: null,
      budgetCostMinor: null,
    });
    const people = [
      person(me, "You", dir.myEmail, null),
      ...meetingWith.map((id) => {
        const c = contacts.get(id);
        return person(id, nameOf(id), c?.email ?? "", c?.avatar ?? null);
      }),
    ];
    setMeeting({ step: "find", conversationId: current.id, workspaceId: meetingIn, people });
  };

  // The booked meeting is announced in the conversation by its entry card.
  const booked = async (conversationId: string, title: string, entryId: string, startUnix: number) => {
    setMeeting(null);
    try {
      await chatSend(conversationId, bookedCardBody(title, startUnix), `card:entry:${entryId}`);
    } catch (e) {
      setError(text(e));
    }
    void loadList();
    void open(conversationId);
  };

  // Files go into the workspace's "Chat" folder; each stored one is announced by a file card.
  const sendFiles = async () => {
    if (!openId || !fileWorkspace) return;
    try {
      const folder = await cfmEnsureRoot(fileWorkspace, "Chat");
      const files = (await cfmUploadDialog(fileWorkspace, folder.id)).filter((f) => f !== null);
      for (const file of files) {
        const r = await chatSend(openId, `📎 ${file.name ?? "file"} · ${formatSize(file.size ?? 0)}`, `card:file:${file.id}`);
        if (r.message) chats.append(r.message as ChatMessage);
      }
      if (files.length > 0) {
        void loadList();
        scrollDown();
      }
    } catch (e) {
      setError(text(e));
    }
  };

  const send = async () => {
    const body = composer.trim();
    if (!openId || body === "") return;
    setComposer("");
    try {
      const r = await chatSend(openId, body);
      if (r.message) chats.append(r.message as ChatMessage);
      else void open(openId, false);
      void loadList();
      scrollDown();
    } catch (e) {
      setError(text(e));
      setComposer(body);
    }
  };

  const start = async (ids: string[]) => {
    try {
      const only = ids.length === 1 ? ids[0] : undefined;
      const r = await chatCreate(only !== undefined ? { kind: "dm", otherAccountId: only } : { kind: "group", accountIds: ids });
      setChoosing(false);
      await loadList();
      void open(r.id);
    } catch (e) {
      setError(text(e));
    }
  };

  const seen = current ? seenBy(messages, chats.receipts, me, (current.memberIds ?? []).length, nameOf) : null;

  return (
    <div className="flex h-full min-h-0 text-sm">
      <ConversationList
        search={search}
        onSearch={setSearch}
        onNew={() => setChoosing(true)}
        conversations={conversations}
        shown={shown}
        hits={hits}
        openId={openId}
        titleOf={titleOf}
        nameOf={nameOf}
        onOpen={(id) => void open(id)}
      />

      <section className="flex min-w-0 flex-1 flex-col">
        {offline && !error ? <div role="status" className="bg-amber-100 px-3 py-2">{OFFLINE}</div> : null}
        {error ? (
          <div role="alert" className="flex items-center gap-2 bg-red-100 px-3 py-2">
            <span className="flex-1">{error}</span>
            <button type="button" onClick={() => setError(null)}>
              dismiss
            </button>
          </div>
        ) : null}
        {!current ? (
          <div className="grid flex-1 place-items-center text-muted">Pick a conversation</div>
        ) : (
          <>
            <header className="flex items-center gap-2 border-b border-line px-3 py-2">
              <h2 className="flex-1 truncate font-semibold">
                <OthersText text={titleOf(current)} />
              </h2>
              {meetingIn ? (
                <button type="button" onClick={findTime}>
                  Find a time
                </button>
              ) : null}
              <button
                type="button"
                aria-pressed={muted.has(current.id)}
                title={muted.has(current.id) ? "Notifications muted - click to unmute" : "Mute notifications for this conversation"}
                onClick={() => dir.toggleMute(current.id)}
              >
                {muted.has(current.id) ? "🔕" : "🔔"}
              </button>
            </header>
            <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2" aria-label="Messages">
              {chats.hasMore ? (
                <button type="button" className="mx-auto mb-2 block text-accent" onClick={() => void chats.older()}>
                  Load older messages
                </button>
              ) : null}
              {messages.map((m) => (
                <MessageRow
                  key={m.id}
                  message={m}
                  mine={m.senderId === me}
                  showName={current.kind !== "dm"}
                  senderName={nameOf(m.senderId ?? "")}
                  sender={contacts.get(m.senderId ?? "")}
                  linkWorkspace={linkWorkspace}
                  invited={m.kind?.startsWith("card:entry:") === true && invites.has(m.kind.slice("card:entry:".length))}
                  onAnswer={(accept) => respondInvite((m.kind ?? "").slice("card:entry:".length), accept).then(loadInvites, (e: unknown) => setError(text(e)))}
                  onDelete={() =>
                    chatDeleteMessage(m.id).then(
                      () => void open(current.id, false),
                      (e: unknown) => setError(`Couldn't delete that message - ${text(e)}`),
                    )
                  }
                  onError={(e) => setError(text(e))}
                />
              ))}
              {seen ? <p className="mt-1 text-right text-xs text-muted">{shownText(seen)}</p> : null}
              <div ref={bottom} />
            </div>
            <ChatComposer composer={composer} onComposer={setComposer} canSendFiles={Boolean(fileWorkspace)} onSendFiles={() => void sendFiles()} onSend={() => void send()} />
          </>
        )}
      </section>

      {meeting ? <ChatMeeting meeting={meeting} me={me} workspaceName={workspaceNames.get(meeting.workspaceId) ?? ""} onMeeting={setMeeting} onBooked={(...a) => void booked(...a)} /> : null}
      {choosing ? <NewConversationDialog contacts={contacts} onCancel={() => setChoosing(false)} onStart={(ids) => void start(ids)} /> : null}
    </div>
  );
}
