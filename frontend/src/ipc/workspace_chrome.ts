// Workspace-window commands of the toolbar: its size, find in page, zoom and page commands.
import { z } from "zod/mini";
import { invoke } from "./bridge";

const done = z.unknown();

export const setChromeHeight = (workspaceId: string, height: number) => invoke("set_chrome_height", { workspaceId, height }, done);
export const setToolbarExpanded = (workspaceId: string, expanded: boolean) =>
  invoke("set_toolbar_expanded", { workspaceId, expanded }, done);

// The find and zoom commands act on the active tab of one window: a torn-off window passes its
// window id, the workspace's main window passes none.
export const findStart = (workspaceId: string, term: string, windowId: string | null = null) =>
  invoke("find_start", { workspaceId, windowId, term }, done);
export const findStep = (workspaceId: string, forward: boolean, windowId: string | null = null) =>
  invoke("find_step", { workspaceId, windowId, forward }, done);
export const findStop = (workspaceId: string, windowId: string | null = null) => invoke("find_stop", { workspaceId, windowId }, done);
export const FindStateSchema = z.object({ tabId: z.string(), count: z.number(), active: z.number() });

export type ZoomAction = "in" | "out" | "reset";
export const zoomActiveTab = (workspaceId: string, action: ZoomAction, windowId: string | null = null) =>
  invoke("zoom_active_tab", { workspaceId, windowId, action }, done);
export const getUrlZoom = (workspaceId: string, url: string) => invoke("get_url_zoom", { workspaceId, url }, z.number());
export const zoomChangedEvent = (windowId: string) => `zoom-changed-${windowId}` as const;

export const stopLoading = (tabId: string) => invoke("stop_loading", { tabId }, done);
export const openTabDevtools = (tabId: string) => invoke("open_tab_devtools", { tabId }, done);
export const clearSiteData = (tabId: string) => invoke("clear_site_data", { tabId }, done);
export const focusWindow = (label: string) => invoke("focus_window", { label }, done);
export const focusHomeWindow = () => invoke("focus_home_window", {}, done);
