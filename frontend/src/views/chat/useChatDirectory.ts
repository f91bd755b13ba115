// Who and what the chat knows beside its conversations: the user, their contacts, the muted
// conversations, the workspaces (by name, and which are not archived), whose calendars the user
// may write and the invitations waiting for an answer.
import { useCallback, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { chatContacts, chatPrefs, chatSetMute, pendingInviteIds } from "../../ipc/chat";
import { syncSession } from "../../ipc/sync_session";
import { teamMemberships } from "../../ipc/teams";
import { listWorkspaces } from "../../ipc/workspaces";
import { calendarWritable, type ChatContact } from "../../domain/chat";

const quietly = (p: Promise<unknown>) => void p.catch(() => undefined);

export function useChatDirectory() {
  const [me, setMe] = useState("");
  const [myEmail, setMyEmail] = useState("");
  // Null until the memberships are read: till then no calendar counts as writable.
  const [writable, setWritable] = useState<Map<string, boolean> | null>(null);
  const [contacts, setContacts] = useState<Map<string, ChatContact>>(new Map());
  const [muted, setMuted] = useState<Set<string>>(new Set());
  const [workspaceNames, setWorkspaceNames] = useState<Map<string, string>>(new Map());
  const [liveWorkspaces, setLiveWorkspaces] = useState<Set<string> | null>(null);
  const [invites, setInvites] = useState<Set<string>>(new Set());

  /** The user, the muted conversations and the workspaces, read once at the start. */
  const readOnce = useCallback(() => {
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
  }, []);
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
  useShellEvent("calendar-invites-changed", loadInvites);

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

  return { me, myEmail, writable, contacts, muted, workspaceNames, liveWorkspaces, invites, readOnce, loadContacts, loadWritable, loadInvites, toggleMute };
}
