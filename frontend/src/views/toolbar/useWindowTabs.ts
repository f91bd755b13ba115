import { useCallback, useEffect, useState } from "react";
import { z } from "zod/mini";
import { useShellEvent } from "../../hooks/useShellEvent";
import { stripOrder, type TabRecord } from "../../domain/tabStrip";
import {
  MediaEntrySchema,
  
  
  getTabs,
  mailUnreadTabs,
  mediaState,
  revealActiveTab,
  revealTornTab,
  tabLoadingEvent,
  tabsChangedEvent,
} from "../../ipc/tab_chrome";

export interface WindowTabs {
  tabs: TabRecord[];
  loading: ReadonlySet<string>;
  capturing: ReadonlySet<string>;
  unread: Readonly<Record<string, number>>;
  setLoading(tabId: string, on: boolean): void;
}

function withMember(set: ReadonlySet<string>, id: string, on: boolean): ReadonlySet<string> {
  if (set.has(id) === on) return set;
  const next = new Set(set);
  if (on) next.add(id);
  else next.delete(id);
  return next;
}

const CaptureListSchema = z.array(MediaEntrySchema);

/**
 * The workspace window's tabs as the back end announces them, with the tabs that are loading,
 * capturing camera or microphone, and the new-mail counts of web-mail tabs. The list shown is
 * always the last one received.
 */
export function useWindowTabs(workspaceId: string, windowId: string | null = null): WindowTabs {
  const key = windowId ?? workspaceId;
  const [tabs, setTabs] = useState<TabRecord[]>([]);
  const [loading, setLoadingSet] = useState<ReadonlySet<string>>(new Set());
  const [capturing, setCapturing] = useState<ReadonlySet<string>>(new Set());
  const [unread, setUnread] = useState<Readonly<Record<string, number>>>({});

  const readUnread = () => mailUnreadTabs().then(setUnread, () => undefined);
  const takeCaptures = useCallback(
    (payload: unknown) => {
      const parsed = CaptureListSchema.safeParse(payload);
      if (parsed.success) setCapturing(new Set(parsed.data.filter((e) => e.workspaceId === workspaceId).map((e) => e.tabId)));
    },
    [workspaceId],
  );

  useEffect(() => {
    let live = true;
    getTabs(workspaceId, windowId).then(
      (list) => {
        if (live) setTabs(stripOrder(list));
        // The active tab's view is placed once the strip knows its tabs.
        (windowId ? revealTornTab(windowId) : revealActiveTab(workspaceId)).catch(() => undefined);
      },
      () => undefined,
    );
    // A torn-off window's back end calls into its toolbar page directly.
    const page = window as unknown as Record<string, unknown>;
    if (windowId) {
      page.__tovelinRefresh = () => {
        getTabs(workspaceId, windowId).then((list) => live && setTabs(stripOrder(list)), () => undefined);
      };
      page.__tovelinLoading = (tabId: unknown, on: unknown) => {
        if (typeof tabId === "string") setLoadingSet((set) => withMember(set, tabId, on === true));
      };
    }
    mediaState().then((list) => live && takeCaptures(list), () => undefined);
    void readUnread();
    return () => {
      live = false;
      if (windowId) {
        delete page.__tovelinRefresh;
        delete page.__tovelinLoading;
      }
    };
    // Read once per window; the events below keep it current.
  }, [workspaceId, windowId, takeCaptures]);

  useShellEvent(tabsChangedEvent(key), (e) => {
    setTabs(stripOrder(e.payload.tabs));
    // A tab that left the window no longer loads here.
    const ids = new Set(e.payload.tabs.map((t) => t.id));
    setLoadingSet((set) => ([...set].every((id) => ids.has(id)) ? set : new Set([...set].filter((id) => ids.has(id)))));
  });
  useShellEvent(tabLoadingEvent(key), (e) => setLoadingSet((set) => withMember(set, e.payload.tabId, e.payload.loading)));
  useShellEvent("media-capture-changed", (e) => takeCaptures(e.payload));
  useShellEvent("mail-unread-changed", () => void readUnread());

  return {
    tabs,
    loading,
    capturing,
    unread,
    setLoading: (tabId, on) => setLoadingSet((set) => withMember(set, tabId, on)),
  };
}
