// What the toolbar's keys and a tab's menu do, by action.
import { activeTab, neighbourTab, otherUnpinned, tabAtPlace, tabLabel, unpinnedToTheRight, type TabMenuAction, type TabRecord } from "../../domain/tabStrip";
import { isSwitchAction, switchPlace, type KeyResult } from "../../domain/toolbarKeys";
import { openHistory } from "../../ipc/history";
import { createTab } from "../../ipc/tabs";
import {
  closeTab,
  reopenClosedTab,
  setTabFocused,
  setTabMuted,
  setTabPinned,
  tabGroupFullscreenToggle,
  tearOutTab,
  tornGoBack,
  tornGoForward,
  tornReload,
  workspaceGoBack,
  workspaceGoForward,
  workspaceReload,
} from "../../ipc/tab_chrome";
import { openTabDevtools, zoomActiveTab } from "../../ipc/workspace_chrome";
import { quietly } from "./toolbarParts";
import { submitFor } from "../../domain/addressField";
import { navigateWorkspace, openUrlHere } from "../../ipc/tab_chrome";

/** An address typed (or picked) in the toolbar, where it goes. */
export function submitAddress(text: string, ws: string, win: string | null, activeUrl: string | null): void {
  if (win) {
    // A torn-off window opens typed addresses in its current tab; internal pages open as the
    // bookmarks page in a new tab of the window.
    const typed = text.trim();
    if (!typed) return;
    if (typed.toLowerCase().startsWith("tovelin://")) quietly(createTab(ws, win, "tovelin://bookmarks"));
    else quietly(openUrlHere(ws, typed, win));
    return;
  }
  const target = submitFor(text, activeUrl);
  if (!target) return;
  if (target.command === "create_tab") quietly(createTab(ws, null, target.url));
  else if (target.command === "open_url_here") quietly(openUrlHere(ws, target.url));
  else quietly(navigateWorkspace(ws, target.url));
}

/** The toolbar a key acts in, and what of it the keys use. */
export interface KeyContext {
  ws: string;
  win: string | null;
  key: string;
  tabs: TabRecord[];
  focusAddress(): void;
  openFind(): void;
  showDownloads(): void;
  bookmark(url: string, title: string): void;
  switchTo(tab: TabRecord | null): void;
  closeAll(): void;
}

export function runKeyAction(action: KeyResult, c: KeyContext): void {
  const { ws, win, key } = c;
  const list = c.tabs;
  const current = activeTab(list);
  switch (action) {
    case "new-tab":
      return quietly(createTab(ws, win, null));
    case "reopen-tab":
      return quietly(reopenClosedTab(ws, win));
    case "close-tab":
      return current ? quietly(closeTab(ws, win, current.id)) : undefined;
    case "focus-address":
      return c.focusAddress();
    case "find":
      return c.openFind();
    case "history":
      return quietly(openHistory(ws));
    case "downloads":
      return c.showDownloads();
    case "bookmark":
      return current ? c.bookmark(current.url, tabLabel(current)) : undefined;
    case "bookmarks":
      return quietly(createTab(ws, win, "tovelin://bookmarks"));
    case "reload":
    case "hard-reload":
      return quietly(win ? tornReload(win) : workspaceReload(ws));
    case "back":
      return quietly(win ? tornGoBack(win) : workspaceGoBack(ws));
    case "forward":
      return quietly(win ? tornGoForward(win) : workspaceGoForward(ws));
    case "next-tab":
      return c.switchTo(neighbourTab(list, 1));
    case "prev-tab":
      return c.switchTo(neighbourTab(list, -1));
    case "zoom-in":
      return quietly(zoomActiveTab(ws, "in", win));
    case "zoom-out":
      return quietly(zoomActiveTab(ws, "out", win));
    case "zoom-reset":
      return quietly(zoomActiveTab(ws, "reset", win));
    case "fullscreen":
      return quietly(tabGroupFullscreenToggle(key));
    case "escape":
      return c.closeAll();
    default:
      if (isSwitchAction(action)) c.switchTo(tabAtPlace(list, switchPlace(action)));
  }
}

/** The toolbar a tab's menu acts in, and what of it the menu uses. */
export interface MenuContext {
  ws: string;
  win: string | null;
  tabs: TabRecord[];
  saveSticky(url: string, title: string | null): void;
  openNote(): void;
  bookmark(url: string, title: string): void;
  confirmClear(tab: TabRecord): void;
  closeOneByOne(ids: string[]): void;
}

export function pickTabMenu(action: TabMenuAction, tab: TabRecord, c: MenuContext): void {
  const { ws, win } = c;
  const list = c.tabs;
  switch (action) {
    case "tear-out":
      return quietly(tearOutTab(ws, win, tab.id));
    case "move-to-window":
    case "send-to-workspace":
    case "share":
      return undefined;
    case "new-tab":
      return quietly(createTab(ws, win, null));
    case "new-private-tab":
      return quietly(createTab(ws, win, null, true));
    case "toggle-focus":
      return quietly(setTabFocused(tab.id, !tab.isFocused));
    case "inspect":
      return quietly(openTabDevtools(tab.id));
    case "sticky":
      return c.saveSticky(tab.url, tab.title);
    case "note":
      return c.openNote();
    case "bookmark":
      return c.bookmark(tab.url, tabLabel(tab));
    case "duplicate":
      return quietly(createTab(ws, win, tab.url));
    case "clear-site-data":
      return c.confirmClear(tab);
    case "toggle-pin":
      return quietly(setTabPinned(tab.id, !tab.isPinned));
    case "toggle-mute":
      return quietly(setTabMuted(tab.id, !tab.isMuted));
    case "close":
      return quietly(closeTab(ws, win, tab.id));
    case "close-others":
      return c.closeOneByOne(otherUnpinned(list, tab.id));
    case "close-right":
      return c.closeOneByOne(unpinnedToTheRight(list, tab.id));
  }
}
