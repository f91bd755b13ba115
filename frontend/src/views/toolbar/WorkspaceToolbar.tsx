import { useCallback, useEffect, useRef, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { useWorkspaceStallReports } from "../../hooks/useWorkspaceStallReports";
import { addressPlaceholder } from "../../domain/addressField";
import {
  activeTab,
  clearSiteDataText,
  isWebAddress,
  orderAfterDrop,
  shouldSwitch,
  tabLabel,
  type TabMenuAction,
  type TabRecord,
} from "../../domain/tabStrip";
import type { KeyResult } from "../../domain/toolbarKeys";
import { siteName } from "../../domain/library";
import { toggleBookmark } from "../../ipc/bookmarks";
import { addSticky } from "../../ipc/library";
import { timerAddNote } from "../../ipc/timer";
import { openDownloads, type OmniSuggestion } from "../../ipc/history";
import { createTab, openPasswordsManager } from "../../ipc/tabs";
import {
  closeTab,
  ctxActionEvent,
  moveTab,
  navigateWorkspace,
  openUrlHere,
  reorderTabs,
  switchTab,
} from "../../ipc/tab_chrome";
import {
  clearSiteData,
  focusWindow,
  stopLoading,
} from "../../ipc/workspace_chrome";
import { AddressBar } from "./AddressBar";
import { BookmarksBar, StarButton, useBookmarkTree, useStarred } from "./BookmarksBar";
import { DownloadsButton } from "./DownloadsButton";
import { DownloadsPanel } from "./DownloadsPanel";
import { FindBar } from "./FindBar";
import { NoteDialog } from "./NoteDialog";
import { BackIcon, ForwardIcon, HomeIcon, LockIcon, ReloadIcon, StopIcon } from "./icons";
import { PasswordKey } from "./PasswordKey";
import { PasswordOffer } from "./PasswordOffer";
import { PermissionPrompt } from "./PermissionPrompt";
import { StallNote } from "./StallNote";
import { TimerControl } from "../timer/TimerControl";
import { PauseStrips } from "../timer/PauseStrips";
import { PomodoroPill } from "../timer/Pomodoro";
import { TabMenu } from "./TabMenu";
import { TabStrip } from "./TabStrip";
import { useActiveAddress } from "./useActiveAddress";
import { ClearSiteDataDialog, HomeButton, NavButton, quietly } from "./toolbarParts";
import { useChromeSize } from "./useChromeSize";
import { pickTabMenu, runKeyAction, submitAddress } from "./toolbarCommands";
import { useTypeAheadAddress } from "./useTypeAheadAddress";
import { useTabMenu } from "./useTabMenu";
import { useTabStalls } from "./useTabStalls";
import { useToolbarKeys } from "./useToolbarKeys";
import { useToolbarWorkspace } from "./useToolbarWorkspace";
import { useWindowTabs } from "./useWindowTabs";

// How long the note "Added to the bookmarks bar" stays beside the star.
const ADDED_NOTE_MS = 2500;

/**
 * The toolbar of a workspace's main window (no `windowId`) or of one of its torn-off windows: tab
 * strip, navigation, address field and find bar.
 */
export function WorkspaceToolbar({ workspaceId, windowId = null }: { workspaceId: string; windowId?: string | null }) {
  const ws = workspaceId;
  const win = windowId;
  const key = win ?? ws;
  const { tabs, loading, capturing, unread, setLoading } = useWindowTabs(ws, win);
  const tabMenu = useTabMenu(ws, win);
  const { menu, setMenu } = tabMenu;
  const [confirmClear, setConfirmClear] = useState<TabRecord | null>(null);
  const [noteOpen, setNoteOpen] = useState(false);
  const [downloadsOpen, setDownloadsOpen] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const [suggestOpen, setSuggestOpen] = useState(false);
  const [promptOpen, setPromptOpen] = useState(false);
  const [timerOpen, setTimerOpen] = useState(false);
  const [pomodoroOpen, setPomodoroOpen] = useState(false);
  const [barOpen, setBarOpen] = useState(false);
  const [closeSignal, setCloseSignal] = useState(0);
  // A short note beside the star after a bookmark was added, from any of the ways to add one.
  const [added, setAdded] = useState(0);

  const topRef = useRef<HTMLDivElement>(null);
  const addressRef = useRef<HTMLInputElement>(null);
  const findRef = useRef<HTMLInputElement>(null);
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const active = activeTab(tabs);
  const activeUrl = active?.url ?? null;

  useWorkspaceStallReports(ws);

  // Only the bar itself is painted: while a menu or the suggestions make the view cover the window,
  // the page below stays visible around them.
  useEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
  }, []);

  const { data: workspace } = useToolbarWorkspace(ws);
  // A new active tab: its held address shows, its zoom is read, notes of closed tabs go.
  const { address, dispatchAddress, zoom } = useActiveAddress(key, ws, active);
  const { stalls, dismiss: dismissStall } = useTabStalls(tabs);
  const bookmarkTree = useBookmarkTree(ws);
  const starred = useStarred(ws, activeUrl);
  useEffect(() => {
    if (added === 0) return undefined;
    const timer = window.setTimeout(() => setAdded(0), ADDED_NOTE_MS);
    return () => window.clearTimeout(timer);
  }, [added]);

  const closeAll = useCallback(() => {
    setMenu(null);
    setConfirmClear(null);
    setNoteOpen(false);
    setDownloadsOpen(false);
    setCloseSignal((n) => n + 1);
  }, [setMenu]);

  // --- actions -------------------------------------------------------------------------------
  // Only web addresses are bookmarked; an answer of true means the address was added.
  const bookmark = (url: string, title: string) => {
    if (!isWebAddress(url)) return;
    toggleBookmark(ws, url, title).then(
      (now) => setAdded((n) => (now ? n + 1 : 0)),
      () => undefined,
    );
  };
  const switchTo = (target: TabRecord | null) => {
    if (target && shouldSwitch(tabsRef.current, target)) quietly(switchTab(ws, win, target.id));
  };
  const showDownloads = () => {
    // The downloads window when the program offers it, else the toolbar's own list.
    openDownloads(ws).then(
      () => setDownloadsOpen(false),
      () => {
        setCloseSignal((n) => n + 1);
        setDownloadsOpen(true);
      },
    );
  };
  // A bar that opens takes the focus as it mounts (autoFocus) and keeps what is typed at once; only
  // a bar already open gets its text selected, so that the new term replaces the old one. Selecting
  // a moment after opening would select the first keys typed and let the next ones replace them.
  const openFind = () => {
    const field = findRef.current;
    if (!field) {
      setFindOpen(true);
      return;
    }
    field.focus();
    field.select();
  };

  const run = (action: KeyResult) =>
    runKeyAction(action, {
      ws,
      win,
      key,
      tabs: tabsRef.current,
      focusAddress: () => {
        addressRef.current?.focus();
        addressRef.current?.select();
      },
      openFind,
      showDownloads,
      bookmark,
      switchTo,
      closeAll,
    });
  const runRef = useRef(run);
  runRef.current = run;

  const submit = (text: string) => submitAddress(text, ws, win, activeUrl);
  const submitRef = useRef(submit);
  submitRef.current = submit;
  useTypeAheadAddress(addressRef, dispatchAddress, submitRef);
  // A bookmark of the bar shows in the window's current tab, as a typed address would.
  const openBookmark = (url: string) => {
    if (win) quietly(openUrlHere(ws, url, win));
    else submit(url);
  };
  const pickSuggestion = (s: OmniSuggestion) => {
    if (s.kind === "tab" && s.tabId) {
      quietly(switchTab(ws, s.windowId ?? null, s.tabId));
      if (s.windowId && s.windowId !== key) quietly(focusWindow(s.windowId));
      return;
    }
    submit(s.url);
  };

  const onMenuPick = (action: TabMenuAction, tab: TabRecord) => {
    setMenu(null);
    pickTabMenu(action, tab, { ws, win, tabs: tabsRef.current, saveSticky, openNote: () => setNoteOpen(true), bookmark, confirmClear: setConfirmClear, closeOneByOne });
  };
  // A pinned link for an address, named by the library's rule from the site and the title.
  const saveSticky = (url: string, title: string | null) => quietly(addSticky(ws, siteName(url, title), url, null));
  const closeOneByOne = (ids: string[]) => {
    void ids.reduce<Promise<unknown>>((before, id) => before.then(() => closeTab(ws, win, id).catch(() => undefined)), Promise.resolve());
  };
  const dockToMain = () => {
    const list = tabsRef.current;
    const shown = activeTab(list) ?? list[0];
    if (win && shown) quietly(moveTab(ws, shown.id, win, null));
  };
  const openMenu = (tab: TabRecord, x: number, y: number) => {
    setCloseSignal((n) => n + 1);
    setDownloadsOpen(false);
    tabMenu.openMenu(tab, x, y);
  };

  // --- events --------------------------------------------------------------------------------
  // "Bookmark this Page" and "Save to Stickies" of the page's own menu: the page's address with its title.
  useShellEvent(ctxActionEvent(key), (e) => {
    const action = e.payload;
    if (!isWebAddress(action.url)) return;
    if (action.action === "bookmark") bookmark(action.url, tabLabel({ title: action.title, url: action.url }));
    else if (action.action === "sticky") saveSticky(action.url, action.title);
  });
  // Keys, the system context menu, outside presses and leaving the window.
  const anyOpen =
    menu !== null || confirmClear !== null || noteOpen || downloadsOpen || suggestOpen || promptOpen || timerOpen || pomodoroOpen || barOpen;
  useToolbarKeys({ chromeKey: key, win, run: runRef, openFind, anyOpen, closeAll });
  const lastHeight = useChromeSize(topRef, ws, win, anyOpen);

  const accent = workspace?.colour || "var(--color-primary)";
  const note = active ? stalls[active.id] : undefined;
  const isLoading = active !== null && loading.has(active.id);
  const homepage = workspace?.homepageUrl ?? null;

  return (
    <>
      <div ref={topRef} data-toolbar-top className="select-none border-b border-line bg-app">
        <div className="flex h-10 items-end gap-2 px-2 pt-1.5">
          <HomeButton name={workspace?.name ?? ""} accent={accent} />
          <TabStrip
            tabs={tabs}
            loading={loading}
            capturing={capturing}
            unread={unread}
            accent={accent}
            onSelect={(tab) => switchTo(tab)}
            onClose={(tab) => quietly(closeTab(ws, win, tab.id))}
            onMenu={openMenu}
            onDrop={(dragged, index) => {
              const order = orderAfterDrop(tabsRef.current, dragged, index);
              if (order) quietly(reorderTabs(order));
            }}
            onNewTab={() => run("new-tab")}
            menuOpen={menu !== null}
          />
          <div className="mb-1">
            <PomodoroPill onOpenChange={setPomodoroOpen} />
          </div>
        </div>
        {win ? null : <PauseStrips workspaceId={ws} />}
        <div className="flex h-11 items-center gap-1 border-t border-line bg-card px-2">
          <NavButton label="Back" onClick={() => run("back")}>
            <BackIcon />
          </NavButton>
          <NavButton label="Forward" onClick={() => run("forward")}>
            <ForwardIcon />
          </NavButton>
          {isLoading ? (
            <NavButton
              label="Stop loading"
              onClick={() => {
                if (!active) return;
                setLoading(active.id, false);
                quietly(stopLoading(active.id));
              }}
            >
              <StopIcon />
            </NavButton>
          ) : (
            <NavButton label="Reload" onClick={() => run("reload")}>
              <ReloadIcon />
            </NavButton>
          )}
          {win ? (
            <button
              type="button"
              title="Move this tab back into the main window"
              onClick={dockToMain}
              className="h-7 shrink-0 whitespace-nowrap rounded-md border border-line px-2 text-[12px] text-ink-2 hover:bg-raise"
            >
              Dock to main
            </button>
          ) : (
            <NavButton label="Home" onClick={() => homepage && quietly(navigateWorkspace(ws, homepage))}>
              <HomeIcon />
            </NavButton>
          )}
          <div className="mx-1 flex min-w-0 flex-1">
            <AddressBar
              workspaceId={ws}
              state={address}
              dispatch={dispatchAddress}
              placeholder={win ? "Search or enter address" : addressPlaceholder(activeUrl, homepage)}
              inputRef={addressRef}
              closeSignal={closeSignal}
              onOpenChange={setSuggestOpen}
              onSubmit={submit}
              onPick={pickSuggestion}
            />
          </div>
          {added > 0 ? (
            <span role="status" data-bookmark-added className="shrink-0 whitespace-nowrap rounded-md bg-brand-pale px-2 py-1 text-[12px] text-ink">
              Added to the bookmarks bar
            </span>
          ) : null}
          <StarButton
            starred={starred}
            disabled={activeUrl === null || !isWebAddress(activeUrl)}
            onClick={() => {
              if (active) bookmark(active.url, tabLabel(active));
            }}
          />
          <PasswordKey workspaceId={ws} windowId={win ?? null} activeUrl={activeUrl} />
          <NavButton label="Passwords" onClick={() => quietly(openPasswordsManager(ws, win ?? null))}>
            <LockIcon />
          </NavButton>
          <TimerControl workspaceId={ws} onOpenChange={setTimerOpen} />
          {Math.abs(zoom - 1) > 0.001 ? (
            <button
              type="button"
              title="Reset zoom to 100%"
              data-zoom
              onClick={() => run("zoom-reset")}
              className="h-7 shrink-0 whitespace-nowrap rounded-md border border-line px-2 text-[12px] text-ink-2 hover:bg-raise"
            >
              {Math.round(zoom * 100)}%
            </button>
          ) : null}
          <DownloadsButton workspaceId={ws} onClick={() => (downloadsOpen ? setDownloadsOpen(false) : showDownloads())} />
        </div>
        <BookmarksBar
          workspaceId={ws}
          nodes={bookmarkTree}
          closeSignal={closeSignal}
          onOpenChange={setBarOpen}
          actions={{ open: (url) => openBookmark(url), openInNewTab: (url) => quietly(createTab(ws, win, url)) }}
        />
        {findOpen ? <FindBar workspaceId={ws} windowId={win} activeTabId={active?.id ?? null} inputRef={findRef} onClose={() => setFindOpen(false)} /> : null}
        {note && active ? (
          <StallNote
            note={note}
            onReload={() => {
              dismissStall(active.id);
              run("reload");
            }}
            onDismiss={() => dismissStall(active.id)}
          />
        ) : null}
      </div>
      {menu ? (
        <TabMenu
          tab={menu.tab}
          x={menu.x}
          y={menu.y}
          onPick={onMenuPick}
          windows={tabMenu.moveChoices}
          workspaces={tabMenu.sendChoices}
          onMove={tabMenu.moveTo}
          onSend={tabMenu.sendTo}
          contacts={tabMenu.shareChoices}
          onShareOpen={tabMenu.readShareChoices}
          onShare={tabMenu.shareWith}
        />
      ) : null}
      {downloadsOpen ? <DownloadsPanel workspaceId={ws} top={lastHeight.current || 86} /> : null}
      {confirmClear ? (
        <ClearSiteDataDialog
          text={clearSiteDataText(confirmClear.url)}
          onCancel={() => setConfirmClear(null)}
          onClear={() => {
            quietly(clearSiteData(confirmClear.id));
            setConfirmClear(null);
          }}
        />
      ) : null}
      {noteOpen ? <NoteDialog onSave={(text) => timerAddNote(ws, text)} onClose={() => setNoteOpen(false)} /> : null}
      <PasswordOffer workspaceId={ws} activeTabId={active?.id ?? null} />
      <PermissionPrompt group={key} onOpenChange={setPromptOpen} />
    </>
  );
}
