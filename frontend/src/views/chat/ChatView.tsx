import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { emit } from "../../ipc/bridge";
import {
  chatContacts,
  chatConversationList,
  chatCreate,
  chatDeleteMessage,
  chatMessages,
  chatPollNow,
  chatPrefs,
  chatRead,
  chatReceipts,
  chatSearch,
  chatSend,
  chatSetActive,
  chatSetMute,
  cfmUploadDialog,
  pendingInviteIds,
  respondInvite,
} from "../../ipc/chat";
import { cfmDownloadDialog, cfmEnsureRoot } from "../../ipc/cloud_files";
import { syncSession } from "../../ipc/sync_session";
import { teamMemberships } from "../../ipc/teams";
import { listWorkspaces } from "../../ipc/workspaces";
import { openInNewTab } from "../../ipc/workspace_window";
import { useShellEvent } from "../../hooks/useShellEvent";
import { displayName } from "../../domain/teams";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { BookingDialog } from "../calendar/BookingDialog";
import { MeetingFinder, type FinderPerson } from "../teams/MeetingFinder";
import {
  EMOJI,
  avatarInitials,
  bookedCardBody,
  calendarWritable,
  cardFileName,
  colourFor,
  conversationName,
  conversationWorkspace,
  formatSize,
  formatTime,
  initialsOf,
  isOfflineText,
  linkPieces,
  listed,
  meetingPeople,
  meetingWorkspace,
  personName,
  seenBy,
  type ChatContact,
  type ChatConversation,
  type ChatMessage,
} from "../../domain/chat";

const OFFLINE = "You're offline - anything you send is queued and will go out the moment you reconnect.";
const text = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
const quietly = (p: Promise<unknown>) => void p.catch(() => undefined);

// A meeting being arranged for a conversation: first the time is found, then it is booked.
type Meeting =
  | { step: "find"; conversationId: string; workspaceId: string; people: FinderPerson[] }
  | { step: "book"; conversationId: string; workspaceId: string; startUnix: number; endUnix: number; attendees: Array<{ label: string; accountId: string }> };

interface Hit {
  id: string;
  conversationId: string;
  senderId?: string;
  createdAt: number;
  body: string;
}

/** The chat: conversations beside the open one. `workspaceId` is the starting workspace (null on Home). */
export function ChatView({ workspaceId }: { workspaceId: string | null }) {
  const [me, setMe] = useState("");
  const [myEmail, setMyEmail] = useState("");
  // Null until the memberships are read: till then no calendar counts as writable.
  const [writable, setWritable] = useState<Map<string, boolean> | null>(null);
  const [meeting, setMeeting] = useState<Meeting | null>(null);
  const [contacts, setContacts] = useState<Map<string, ChatContact>>(new Map());
  const [muted, setMuted] = useState<Set<string>>(new Set());
  const [workspaceNames, setWorkspaceNames] = useState<Map<string, string>>(new Map());
  const [liveWorkspaces, setLiveWorkspaces] = useState<Set<string> | null>(null);
  const [conversations, setConversations] = useState<ChatConversation[] | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [receipts, setReceipts] = useState<Map<string, number>>(new Map());
  const [composer, setComposer] = useState("");
  const [search, setSearch] = useState("");
  const [hits, setHits] = useState<Hit[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [offline, setOffline] = useState(false);
  const [choosing, setChoosing] = useState<Set<string> | null>(null);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [invites, setInvites] = useState<Set<string>>(new Set());
  const bottom = useRef<HTMLDivElement | null>(null);
  const field = useRef<HTMLTextAreaElement | null>(null);
  const openedFirst = useRef(false);
  const openRef = useRef<string | null>(null);
  openRef.current = openId;

  const failed = useCallback((e: unknown) => {
    const t = text(e);
    if (isOfflineText(t)) setOffline(true);
    else setError(t);
  }, []);

  const scrollDown = () => window.setTimeout(() => bottom.current?.scrollIntoView?.({ block: "end" }), 30);

  const loadContacts = useCallback(() => {
    chatContacts().then((r) => setContacts(new Map(r.contacts.map((c) => [c.accountId, c]))), () => undefined);
  }, []);

  // Which workspaces' calendars the user may write; a failed read leaves the last map.
  const loadWritable = useCallback(() => {
    teamMemberships().then((list) => setWritable(calendarWritable(list)), () => undefined);
  }, []);

  const loadInvites = useCallback(() => {
    pendingInviteIds().then((ids) => setInvites(new Set(ids)), () => undefined);
  }, []);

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
  }, [failed]);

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
    [failed],
  );

  // Start: the user, contacts, preferences, workspaces and the list.
  useEffect(() => {
    syncSession().then(
      (s) => {
        setMe(s?.accountId ?? "");
        setMyEmail(s?.email ?? "");
      },
      () => undefined,
    );
    chatPrefs().then((p) => setMuted(new Set(p.muted ?? [])), () => undefined);
    listWorkspaces().then(
      (list) => {
        setWorkspaceNames(new Map(list.map((w) => [w.id, w.name])));
        setLiveWorkspaces(new Set(list.filter((w) => w.archivedAt === null || w.archivedAt === undefined).map((w) => w.id)));
      },
      () => undefined,
    );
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
  }, [loadContacts, loadWritable, loadInvites, loadList, open, workspaceId]);

  // The open conversation is told to the back end (it does not alert) and polled every 3 seconds.
  // While the window is in the background nobody sees it, so its messages alert like any other's.
  useEffect(() => {
    const tell = () => quietly(chatSetActive(openId && !document.hidden && document.hasFocus() ? openId : null));
    tell();
    if (!openId) return undefined;
    window.addEventListener("focus", tell);
    window.addEventListener("blur", tell);
    document.addEventListener("visibilitychange", tell);
    const timer = window.setInterval(() => {
      if (!document.hidden) quietly(chatPollNow());
    }, 3000);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", tell);
      window.removeEventListener("blur", tell);
      document.removeEventListener("visibilitychange", tell);
      quietly(chatSetActive(null));
    };
  }, [openId]);

  useShellEvent("chat-updates", () => {
    void loadList();
    if (openRef.current) void open(openRef.current, false);
  });
  useShellEvent("chat-read", () => void loadList());
  useShellEvent("calendar-invites-changed", loadInvites);

  // Message search, 300 ms after the last change, from two characters on.
  useEffect(() => {
    const q = search.trim();
    if (q.length < 2) {
      setHits([]);
      return undefined;
    }
    let stale = false;
    const timer = window.setTimeout(() => {
      chatSearch(q).then((r) => !stale && setHits(r.messages), () => undefined);
    }, 300);
    return () => {
      stale = true;
      window.clearTimeout(timer);
    };
  }, [search]);

  const nameOf = useCallback((id: string) => personName(id, me, contacts), [me, contacts]);
  const titleOf = useCallback((c: ChatConversation) => conversationName(c, me, contacts, workspaceNames), [me, contacts, workspaceNames]);
  const current = conversations?.find((c) => c.id === openId) ?? null;
  const shown = useMemo(
    () => (conversations ?? []).filter((c) => listed(c, search, titleOf(c), me, contacts, liveWorkspaces)),
    [conversations, search, titleOf, me, contacts, liveWorkspaces],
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
      person(me, "You", myEmail, null),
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
        if (r.message) setMessages((m) => [...m, r.message as ChatMessage]);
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
      if (r.message) setMessages((m) => [...m, r.message as ChatMessage]);
      else void open(openId, false);
      void loadList();
      scrollDown();
    } catch (e) {
      setError(text(e));
      setComposer(body);
    }
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      void send();
    }
  };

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

  const start = async () => {
    if (!choosing || choosing.size === 0) return;
    const ids = [...choosing];
    try {
      const only = ids.length === 1 ? ids[0] : undefined;
      const r = await chatCreate(only !== undefined ? { kind: "dm", otherAccountId: only } : { kind: "group", accountIds: ids });
      setChoosing(null);
      await loadList();
      void open(r.id);
    } catch (e) {
      setError(text(e));
    }
  };

  const toggleMute = (id: string) => {
    const next = !muted.has(id);
    setMuted((s) => {
      const out = new Set(s);
      if (next) out.add(id);
      else out.delete(id);
      return out;
    });
    quietly(chatSetMute(id, next));
  };

  const insertEmoji = (emoji: string) => {
    const el = field.current;
    const at = el?.selectionStart ?? composer.length;
    setComposer((t) => t.slice(0, at) + emoji + t.slice(el?.selectionEnd ?? at));
    setEmojiOpen(false);
  };

  const rows = Math.min(4, Math.max(1, composer.split("\n").length));
  const seen = current ? seenBy(messages, receipts, me, (current.memberIds ?? []).length, nameOf) : null;

  return (
    <div className="flex h-full min-h-0 text-sm">
      <aside className="flex w-72 shrink-0 flex-col border-r border-line">
        <div className="flex gap-2 p-2">
          <input
            aria-label="Search chats"
            placeholder="Search"
            className="min-w-0 flex-1 rounded border border-line px-2 py-1"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <button type="button" className="rounded border border-line px-2" onClick={() => setChoosing(new Set())}>
            New
          </button>
        </div>
        <ul className="min-h-0 flex-1 overflow-y-auto" aria-label="Conversations">
          {conversations !== null && conversations.length === 0 ? (
            <li className="p-3 text-muted">No conversations yet - start one with New, or say hi in a team channel.</li>
          ) : null}
          {shown.map((c) => {
            const name = titleOf(c);
            const last = c.lastMessage;
            return (
              <li key={c.id}>
                <button
                  type="button"
                  className={`flex w-full items-center gap-2 px-2 py-2 text-left ${c.id === openId ? "bg-chrome-2/20" : ""}`}
                  onClick={() => void open(c.id)}
                >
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
          {hits.length > 0 ? (
            <li className="px-2 pt-3 text-xs font-semibold uppercase text-muted">Messages</li>
          ) : null}
          {hits.map((h) => {
            const conv = conversations?.find((c) => c.id === h.conversationId);
            return (
              <li key={`hit-${h.id}`}>
                <button type="button" className="block w-full px-2 py-1 text-left" onClick={() => void open(h.conversationId)}>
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
                onClick={() => toggleMute(current.id)}
              >
                {muted.has(current.id) ? "🔕" : "🔔"}
              </button>
            </header>
            <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2" aria-label="Messages">
              {hasMore ? (
                <button type="button" className="mx-auto mb-2 block text-accent" onClick={() => void older()}>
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
                  onAnswer={(accept) =>
                    respondInvite((m.kind ?? "").slice("card:entry:".length), accept).then(loadInvites, (e: unknown) => setError(text(e)))
                  }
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
            <footer className="relative flex items-end gap-2 border-t border-line p-2">
              {fileWorkspace ? (
                <button type="button" title="Send a file" aria-label="Send a file" onClick={() => void sendFiles()}>
                  📎
                </button>
              ) : null}
              <button type="button" title="Emoji" aria-label="Emoji" onClick={() => setEmojiOpen((o) => !o)}>
                🙂
              </button>
              {emojiOpen ? (
                <div
                  role="dialog"
                  aria-label="Emoji"
                  className="absolute bottom-12 left-2 grid grid-cols-8 gap-1 rounded border border-line bg-surface p-2 shadow"
                  onKeyDown={(e) => e.key === "Escape" && setEmojiOpen(false)}
                >
                  {EMOJI.map((e) => (
                    <button key={e} type="button" className="text-lg" onClick={() => insertEmoji(e)}>
                      {e}
                    </button>
                  ))}
                </div>
              ) : null}
              <textarea
                ref={field}
                aria-label="Message"
                rows={rows}
                className="min-w-0 flex-1 resize-none rounded border border-line px-2 py-1"
                placeholder="Type a message - Enter to send, Shift+Enter for a new line"
                value={composer}
                onChange={(e) => setComposer(e.target.value)}
                onKeyDown={onKey}
              />
              <button type="button" className="rounded bg-accent px-3 py-1 text-white disabled:opacity-50" disabled={composer.trim() === ""} onClick={() => void send()}>
                Send
              </button>
            </footer>
          </>
        )}
      </section>

      {meeting?.step === "find" ? (
        <MeetingFinder
          workspaceId={meeting.workspaceId}
          people={meeting.people}
          me={me}
          onPick={(slot, chosen) =>
            setMeeting({
              step: "book",
              conversationId: meeting.conversationId,
              workspaceId: meeting.workspaceId,
              startUnix: slot.startUnix,
              endUnix: slot.endUnix,
              attendees: chosen.filter((p) => p.accountId !== me).map((p) => ({ label: displayName(p), accountId: p.accountId })),
            })
          }
          onClose={() => setMeeting(null)}
        />
      ) : null}
      {meeting?.step === "book" ? (
        <BookingDialog
          workspaceId={meeting.workspaceId}
          workspaceName={workspaceNames.get(meeting.workspaceId) ?? ""}
          startUnix={meeting.startUnix}
          endUnix={meeting.endUnix}
          attendees={meeting.attendees}
          onCreated={(title, entryId) => void booked(meeting.conversationId, title, entryId, meeting.startUnix)}
          onClose={() => setMeeting(null)}
        />
      ) : null}
      {choosing ? (
        <div role="dialog" aria-label="New conversation" className="fixed inset-0 grid place-items-center bg-black/30">
          <div className="w-80 rounded bg-surface p-4 shadow">
            <h3 className="mb-2 font-semibold">New conversation</h3>
            {[...contacts.values()].filter((c) => !c.former).length === 0 ? (
              <p className="text-muted">No contacts yet - share a team with someone first.</p>
            ) : (
              <ul className="max-h-64 overflow-y-auto">
                {[...contacts.values()]
                  .filter((c) => !c.former)
                  .map((c) => (
                    <li key={c.accountId}>
                      <label className="flex items-center gap-2 py-1">
                        <input
                          type="checkbox"
                          checked={choosing.has(c.accountId)}
                          onChange={() =>
                            setChoosing((s) => {
                              const out = new Set(s);
                              if (out.has(c.accountId)) out.delete(c.accountId);
                              else out.add(c.accountId);
                              return out;
                            })
                          }
                        />
                        <OthersText text={c.name || c.email} />
                      </label>
                    </li>
                  ))}
              </ul>
            )}
            <div className="mt-3 flex justify-end gap-2">
              <button type="button" onClick={() => setChoosing(null)}>
                Cancel
              </button>
              <button type="button" className="rounded bg-accent px-3 py-1 text-white disabled:opacity-50" disabled={choosing.size === 0} onClick={() => void start()}>
                Start {choosing.size > 1 ? "group" : "chat"}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}

function MessageRow(props: {
  message: ChatMessage;
  mine: boolean;
  showName: boolean;
  senderName: string;
  sender: ChatContact | undefined;
  linkWorkspace: string | null;
  invited: boolean;
  onAnswer: (accept: boolean) => void;
  onDelete: () => void;
  onError: (e: unknown) => void;
}) {
  const { message: m, mine, sender } = props;
  const colour = colourFor(m.senderId ?? "");
  const fileId = m.kind?.startsWith("card:file:") ? m.kind.slice("card:file:".length) : null;
  const former = !sender || sender.former;
  return (
    <div className={`my-1 flex gap-2 ${mine ? "flex-row-reverse" : ""}`}>
      {!mine ? (
        <span
          title={former ? "Former member" : shownText(props.senderName)}
          className="grid h-10 w-10 shrink-0 place-items-center rounded-full text-xs text-white"
          style={{ background: colour }}
        >
          {former ? initialsOf(props.senderName) : avatarInitials(sender?.name ?? "", sender?.email ?? "")}
        </span>
      ) : null}
      <div
        className={`max-w-[70%] rounded-lg border px-3 py-1.5 ${mine ? "bg-accent/10" : ""}`}
        style={mine ? undefined : { background: `${colour}1c`, borderColor: `${colour}55` }}
      >
        {!mine && props.showName ? (
          <div className="text-xs font-semibold">
            <OthersText text={props.senderName} />
          </div>
        ) : null}
        {m.deleted ? (
          <p className="italic text-muted">message deleted</p>
        ) : (
          <p dir="auto" className="whitespace-pre-wrap break-words">
            {linkPieces(m.body).map((piece, i) =>
              piece.kind === "link" && props.linkWorkspace ? (
                <a
                  key={i}
                  href={piece.url}
                  className="text-accent underline"
                  onClick={(e) => {
                    e.preventDefault();
                    openInNewTab(props.linkWorkspace as string, piece.url).catch(props.onError);
                  }}
                >
                  <OthersText text={piece.text} />
                </a>
              ) : (
                <span key={i}>{shownText(piece.text)}</span>
              ),
            )}
          </p>
        )}
        {fileId && !m.deleted ? (
          <button
            type="button"
            className="mt-1 text-accent"
            onClick={() => cfmDownloadDialog(fileId, cardFileName(m.body), `chat-${m.id}`).catch(props.onError)}
          >
            Download
          </button>
        ) : null}
        {props.invited && !m.deleted ? (
          <span className="mt-1 flex gap-2">
            <button type="button" onClick={() => props.onAnswer(false)}>
              Decline
            </button>
            <button type="button" className="text-accent" onClick={() => props.onAnswer(true)}>
              Accept
            </button>
          </span>
        ) : null}
        <div className="mt-0.5 flex items-center gap-2 text-xs text-muted">
          <span>{m.seq === 0 ? "sending…" : formatTime(m.createdAt)}</span>
          {m.editedAt && !m.deleted ? <span>(edited)</span> : null}
          {mine && m.seq !== 0 && !m.deleted ? (
            <button type="button" title="Delete message" aria-label="Delete message" onClick={props.onDelete}>
              🗑
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
