// The tab commands a window's chrome calls, and the events it hears about its tabs.
import { z } from "zod/mini";
import { invoke } from "./bridge";
import type { TabRecord } from "../domain/tabStrip";

export const TabRecordSchema = z.object({
  id: z.string(),
  workspaceId: z.string(),
  url: z.string(),
  title: z.nullable(z.string()),
  position: z.number(),
  isActive: z.boolean(),
  isPinned: z.boolean(),
  isFocused: z.boolean(),
  isMuted: z.boolean(),
  isIncognito: z.boolean(),
  isAudible: z.boolean(),
  isAsleep: z.boolean(),
}) satisfies z.ZodMiniType<TabRecord>;

export const TabsChangedSchema = z.object({ tabs: z.array(TabRecordSchema) });
export const TabLoadingSchema = z.object({ tabId: z.string(), loading: z.boolean() });

export const tabsChangedEvent = (windowId: string) => `tabs-changed-${windowId}` as const;
export const urlChangedEvent = (windowId: string) => `url-changed-${windowId}` as const;
export const tabLoadingEvent = (windowId: string) => `tab-loading-${windowId}` as const;
export const shortcutEvent = (windowId: string) => `shortcut-${windowId}` as const;
export const findOpenEvent = (windowId: string) => `find-open-${windowId}` as const;
/** An item of a page's own context menu that the window's chrome carries out. */
export const ctxActionEvent = (windowId: string) => `ctx-action-${windowId}` as const;
export const CtxActionSchema = z.object({ action: z.string(), ws: z.string(), url: z.string(), title: z.string() });

const done = z.unknown();

export const getTabs = (workspaceId: string, windowId: string | null = null) =>
  invoke("get_tabs", { workspaceId, windowId }, z.array(TabRecordSchema));
export const switchTab = (workspaceId: string, windowId: string | null, tabId: string) =>
  invoke("switch_tab", { workspaceId, windowId, tabId }, done);
export const closeTab = (workspaceId: string, windowId: string | null, tabId: string) =>
  invoke("close_tab", { workspaceId, windowId, tabId }, done);
export const reopenClosedTab = (workspaceId: string, windowId: string | null) =>
  invoke("reopen_closed_tab", { workspaceId, windowId }, done);
export const openUrlHere = (workspaceId: string, url: string, windowId: string | null = null) =>
  invoke("open_url_here", { workspaceId, url, windowId }, done);
export const navigateWorkspace = (workspaceId: string, url: string) => invoke("navigate_workspace", { workspaceId, url }, done);
export const workspaceReload = (workspaceId: string) => invoke("workspace_reload", { workspaceId }, done);
export const workspaceGoBack = (workspaceId: string) => invoke("workspace_go_back", { workspaceId }, done);
export const workspaceGoForward = (workspaceId: string) => invoke("workspace_go_forward", { workspaceId }, done);
export const reorderTabs = (tabIds: string[]) => invoke("reorder_tabs", { tabIds }, done);
export const setTabPinned = (tabId: string, pinned: boolean) => invoke("set_tab_pinned", { tabId, pinned }, done);
export const setTabFocused = (tabId: string, focused: boolean) => invoke("set_tab_focused", { tabId, focused }, done);
export const setTabMuted = (tabId: string, muted: boolean) => invoke("set_tab_muted", { tabId, muted }, done);
export const revealActiveTab = (workspaceId: string) => invoke("reveal_active_tab", { workspaceId }, done);
export const tabGroupFullscreenToggle = (group: string) => invoke("tab_group_fullscreen_toggle", { group }, done);

export const MediaEntrySchema = z.looseObject({ tabId: z.string(), workspaceId: z.string() });
export const mediaState = () => invoke("media_state", {}, z.array(MediaEntrySchema));
export const mailUnreadTabs = () => invoke("mail_unread_tabs", {}, z.record(z.string(), z.number()));

export const TornWindowSchema = z.object({ id: z.string(), title: z.string() });
export const listTornWindows = (workspaceId: string) => invoke("list_torn_windows", { workspaceId }, z.array(TornWindowSchema));
export const tearOutTab = (workspaceId: string, windowId: string | null, tabId: string) =>
  invoke("tear_out_tab", { workspaceId, windowId, tabId }, done);
export const moveTab = (workspaceId: string, tabId: string, fromWindow: string | null, toWindow: string | null) =>
  invoke("move_tab", { workspaceId, tabId, fromWindow, toWindow }, done);
export const sendTabToWorkspace = (tabId: string, targetWorkspaceId: string) =>
  invoke("send_tab_to_workspace", { tabId, targetWorkspaceId }, done);
export const revealTornTab = (windowId: string) => invoke("reveal_torn_tab", { windowId }, done);
export const setTornChromeHeight = (windowId: string, height: number) => invoke("set_torn_chrome_height", { windowId, height }, done);
export const setTornToolbarExpanded = (windowId: string, expanded: boolean) =>
  invoke("set_torn_toolbar_expanded", { windowId, expanded }, done);
export const tornReload = (windowId: string) => invoke("torn_reload", { windowId }, done);
export const tornGoBack = (windowId: string) => invoke("torn_go_back", { windowId }, done);
export const tornGoForward = (windowId: string) => invoke("torn_go_forward", { windowId }, done);
