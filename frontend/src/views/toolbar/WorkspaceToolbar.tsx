import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { useWorkspaceStallReports } from "../../hooks/useWorkspaceStallReports";
import { addressPlaceholder, submitFor } from "../../domain/addressField";
import {
  activeTab,
  clearSiteDataText,
  isWebAddress,
  moveTargets,
  neighbourTab,
  orderAfterDrop,
  otherUnpinned,
  sendTargets,
  shareMessage,
  shareTargets,
  shouldSwitch,
  tabAtPlace,
  tabLabel,
  unpinnedToTheRight,
  type ShareChoice,
  type TabMenuAction,
  type TabRecord,
  type WindowChoice,
  type WorkspaceChoice,
} from "../../domain/tabStrip";
import { actionForKey, isSwitchAction, isToolbarAction, switchPlace, type KeyResult } from "../../domain/toolbarKeys";
import { siteName } from "../../domain/library";
import { toggleBookmark } from "../../ipc/bookmarks";
import { addSticky } from "../../ipc/library";
import { timerAddNote } from "../../ipc/timer";
import { chatContacts, chatCreate, chatSend } from "../../ipc/chat";
import { openDownloads, openHistory, type OmniSuggestion } from "../../ipc/history";
import { createTab, openPasswordsManager } from "../../ipc/tabs";
import { listWorkspaces } from "../../ipc/workspaces";
import {
  closeTab,
  ctxActionEvent,
  findOpenEvent,
  listTornWindows,
  moveTab,
  navigateWorkspace,
  openUrlHere,
  reopenClosedTab,
  reorderTabs,
  sendTabToWorkspace,
  setTabFocused,
  setTabMuted,
  setTabPinned,
  setTornChromeHeight,
  setTornToolbarExpanded,
  shortcutEvent,
  switchTab,
  tabGroupFullscreenToggle,
  tearOutTab,
  tornGoBack,
  tornGoForward,
  tornReload,
  workspaceGoBack,
  workspaceGoForward,
  workspaceReload,
} from "../../ipc/tab_chrome";
import {
  clearSiteData,
  focusHomeWindow,
  focusWindow,
  openTabDevtools,
  setChromeHeight,
  setToolbarExpanded,
  stopLoading,
  zoomActiveTab,
} from "../../ipc/workspace_chrome";
import { AddressBar } from "./AddressBar";
import { BookmarksBar, StarButton, useBookmarkTree, useStarred } from "./BookmarksBar";
import { DownloadsButton } from "./DownloadsButton";
import { onTypeAhead, takeTypeAhead, typeAheadWaiting, typedText } from "../../frame/typeAhead";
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
import { useTabStalls } from "./useTabStalls";
import { useToolbarWorkspace } from "./useToolbarWorkspace";
import { useWindowTabs } from "./useWindowTabs";

// How long the note "Added to the bookmarks bar" stays beside the star.
const ADDED_NOTE_MS = 2500;

// Every command's failure is left alone: the next tab list brings the strip back in line.
function quietly(call: Promise<unknown>): void {
  call.catch(() => undefined);
}

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA";
}

function NavButton(props: { label: string; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      onClick={props.onClick}
      className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-ink-2 hover:bg-raise hover:text-ink"
    >
      {props.children}
    </button>
  );
}

/**
 * The toolbar of a workspace's main window (no `windowId`) or of one of its torn-off windows: tab
 * strip, navigation, address field and find bar.
 */
export function WorkspaceToolbar({ workspaceId, windowId = null }: { workspaceId: string; windowId?: string | null }) {
  const ws = workspaceId;
  const win = windowId;
  const key = win ?? ws;
  const { tabs, loading, capturing, unread, setLoading } = useWindowTabs(ws, win);
  const [moveChoices, setMoveChoices] = useState<WindowChoice[]>([]);
  const [sendChoices, setSendChoices] = useState<WorkspaceChoice[] | null>(null);
  const [shareChoices, setShareChoices] = useState<ShareChoice[] | null>(null);
  const [menu, setMenu] = useState<{ tab: TabRecord; x: number; y: number } | null>(null);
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
  }, []);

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

  const run = (action: KeyResult) => {
    const list = tabsRef.current;
    const current = activeTab(list);
    switch (action) {
      case "new-tab":
        return quietly(createTab(ws, win, null));
      case "reopen-tab":
        return quietly(reopenClosedTab(ws, win));
      case "close-tab":
        return current ? quietly(closeTab(ws, win, current.id)) : undefined;
      case "focus-address":
        addressRef.current?.focus();
        addressRef.current?.select();
        return;
      case "find":
        return openFind();
      case "history":
        return quietly(openHistory(ws));
      case "downloads":
        return showDownloads();
      case "bookmark":
        return current ? bookmark(current.url, tabLabel(current)) : undefined;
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
        return switchTo(neighbourTab(list, 1));
      case "prev-tab":
        return switchTo(neighbourTab(list, -1));
      case "zoom-in":
        return quietly(zoomActiveTab(ws, "in", win));
      case "zoom-out":
        return quietly(zoomActiveTab(ws, "out", win));
      case "zoom-reset":
        return quietly(zoomActiveTab(ws, "reset", win));
      case "fullscreen":
        return quietly(tabGroupFullscreenToggle(key));
      case "escape":
        return closeAll();
      default:
        if (isSwitchAction(action)) switchTo(tabAtPlace(list, switchPlace(action)));
    }
  };
  const runRef = useRef(run);
  runRef.current = run;

  const submit = (text: string) => {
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
  };
  const submitRef = useRef(submit);
  submitRef.current = submit;
  // Keys typed at this page before it could take them (the window's focus came here by Ctrl+L
  // while it started) belong to the address field: it takes the focus and the keys, in order.
  // The field takes them itself on its focus event; a page that did not have the window's focus
  // yet gets none, and they are put in here.
  useEffect(() => {
    const take = () => {
      addressRef.current?.focus();
      const keys = takeTypeAhead();
      if (keys.length === 0) return;
      const { text, entered } = typedText(keys);
      dispatchAddress({ type: "focus" });
      dispatchAddress({ type: "typed", text });
      if (entered) submitRef.current(text);
    };
    onTypeAhead(take);
    if (typeAheadWaiting()) take();
    return () => onTypeAhead(null);
  }, [dispatchAddress]);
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
    const list = tabsRef.current;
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
        return saveSticky(tab.url, tab.title);
      case "note":
        return setNoteOpen(true);
      case "bookmark":
        return bookmark(tab.url, tabLabel(tab));
      case "duplicate":
        return quietly(createTab(ws, win, tab.url));
      case "clear-site-data":
        return setConfirmClear(tab);
      case "toggle-pin":
        return quietly(setTabPinned(tab.id, !tab.isPinned));
      case "toggle-mute":
        return quietly(setTabMuted(tab.id, !tab.isMuted));
      case "close":
        return quietly(closeTab(ws, win, tab.id));
      case "close-others":
        return closeOneByOne(otherUnpinned(list, tab.id));
      case "close-right":
        return closeOneByOne(unpinnedToTheRight(list, tab.id));
    }
  };
  // A pinned link for an address, named by the library's rule from the site and the title.
  const saveSticky = (url: string, title: string | null) => quietly(addSticky(ws, siteName(url, title), url, null));
  const closeOneByOne = (ids: string[]) => {
    void ids.reduce<Promise<unknown>>((before, id) => before.then(() => closeTab(ws, win, id).catch(() => undefined)), Promise.resolve());
  };
  const moveTo = (target: string | null, tab: TabRecord) => {
    setMenu(null);
    quietly(moveTab(ws, tab.id, win, target));
  };
  // To the user a send is a move: the copy arrives there, the tab closes here.
  const sendTo = (target: string, tab: TabRecord) => {
    setMenu(null);
    quietly(sendTabToWorkspace(tab.id, target).then(() => closeTab(ws, win, tab.id)));
  };
  const dockToMain = () => {
    const list = tabsRef.current;
    const shown = activeTab(list) ?? list[0];
    if (win && shown) quietly(moveTab(ws, shown.id, win, null));
  };
  // A direct conversation with the contact, then the tab's title and address as one message.
  const shareWith = (accountId: string, tab: TabRecord) => {
    setMenu(null);
    quietly(chatCreate({ kind: "dm", otherAccountId: accountId }).then((conversation) => chatSend(conversation.id, shareMessage(tab))));
  };
  const readShareChoices = () => {
    setShareChoices(null);
    chatContacts().then(
      (answer) => setShareChoices(shareTargets(answer.contacts, ws)),
      () => setShareChoices([]),
    );
  };
  const openMenu = (tab: TabRecord, x: number, y: number) => {
    setCloseSignal((n) => n + 1);
    setDownloadsOpen(false);
    setMenu({ tab, x, y });
    setMoveChoices([]);
    setSendChoices(null);
    listTornWindows(ws).then((list) => setMoveChoices(moveTargets(list, win)), () => undefined);
    listWorkspaces().then((list) => setSendChoices(sendTargets(list, ws)), () => setSendChoices([]));
  };

  // --- events --------------------------------------------------------------------------------
  // "Bookmark this Page" and "Save to Stickies" of the page's own menu: the page's address with its title.
  useShellEvent(ctxActionEvent(key), (e) => {
    const action = e.payload;
    if (!isWebAddress(action.url)) return;
    if (action.action === "bookmark") bookmark(action.url, tabLabel({ title: action.title, url: action.url }));
    else if (action.action === "sticky") saveSticky(action.url, action.title);
  });
  useShellEvent(shortcutEvent(key), (e) => {
    if (isToolbarAction(e.payload)) runRef.current(e.payload);
  });
  // A torn-off window's back end hands shortcuts straight to its toolbar page.
  useEffect(() => {
    if (!win) return undefined;
    const page = window as unknown as Record<string, unknown>;
    page.__tovelinShortcut = (action: unknown) => {
      if (isToolbarAction(action)) runRef.current(action);
    };
    return () => {
      delete page.__tovelinShortcut;
    };
  }, [win]);
  useShellEvent(findOpenEvent(key), () => openFind());

  // Keys, the system context menu, outside presses and leaving the window.
  const anyOpen =
    menu !== null || confirmClear !== null || noteOpen || downloadsOpen || suggestOpen || promptOpen || timerOpen || pomodoroOpen || barOpen;
  const anyOpenRef = useRef(anyOpen);
  anyOpenRef.current = anyOpen;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const result = actionForKey(e);
      if (result === null) return;
      if (result !== "escape") e.preventDefault();
      runRef.current(result);
    };
    const onContext = (e: MouseEvent) => {
      if (!isTextField(e.target)) e.preventDefault();
    };
    const onPress = (e: MouseEvent) => {
      if (!anyOpenRef.current) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest("[data-toolbar-menu],[data-menu-toggle],[role=dialog]")) return;
      closeAll();
    };
    const onBlur = () => closeAll();
    document.addEventListener("keydown", onKey);
    document.addEventListener("contextmenu", onContext);
    document.addEventListener("mousedown", onPress);
    window.addEventListener("blur", onBlur);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("contextmenu", onContext);
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("blur", onBlur);
    };
  }, [closeAll]);

  // The window learns the toolbar's height, and whether a menu needs the page area too.
  const lastHeight = useRef(0);
  useEffect(() => {
    const top = topRef.current;
    if (!top || typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => {
      const height = Math.round(top.getBoundingClientRect().height);
      if (height > 0 && Math.abs(height - lastHeight.current) >= 1) {
        lastHeight.current = height;
        quietly(win ? setTornChromeHeight(win, height) : setChromeHeight(ws, height));
      }
    });
    observer.observe(top);
    return () => observer.disconnect();
  }, [ws, win]);
  const lastExpanded = useRef(false);
  useEffect(() => {
    if (anyOpen === lastExpanded.current) return;
    lastExpanded.current = anyOpen;
    quietly(win ? setTornToolbarExpanded(win, anyOpen) : setToolbarExpanded(ws, anyOpen));
  }, [anyOpen, ws, win]);

  const accent = workspace?.colour || "var(--color-primary)";
  const note = active ? stalls[active.id] : undefined;
  const isLoading = active !== null && loading.has(active.id);
  const homepage = workspace?.homepageUrl ?? null;

  return (
    <>
      <div ref={topRef} data-toolbar-top className="select-none border-b border-line bg-app">
        <div className="flex h-10 items-end gap-2 px-2 pt-1.5">
          <button
            type="button"
            aria-label="Back to Home"
            title={`${workspace?.name ?? ""} - back to Home (Ctrl+Shift+H)`}
            onClick={() => quietly(focusHomeWindow())}
            style={{ background: accent }}
            className="mb-1 flex h-7 w-10 shrink-0 items-center justify-center rounded-md text-[13px] font-semibold text-white hover:opacity-85"
          >
            {(workspace?.name ?? "").trim().charAt(0).toUpperCase()}
          </button>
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
          windows={moveChoices}
          workspaces={sendChoices}
          onMove={moveTo}
          onSend={sendTo}
          contacts={shareChoices}
          onShareOpen={readShareChoices}
          onShare={shareWith}
        />
      ) : null}
      {downloadsOpen ? <DownloadsPanel workspaceId={ws} top={lastHeight.current || 86} /> : null}
      {confirmClear ? (
        <div role="dialog" aria-label="Clear this site's data" className="fixed left-1/2 top-24 z-50 w-[420px] -translate-x-1/2 rounded-xl border border-line bg-card p-4 shadow-xl">
          <p className="text-[13px] text-ink">{clearSiteDataText(confirmClear.url)}</p>
          <div className="mt-3 flex justify-end gap-2">
            <button type="button" className="rounded-md border border-line px-3 py-1 text-[13px] text-ink" onClick={() => setConfirmClear(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="rounded-md bg-primary px-3 py-1 text-[13px] text-white"
              onClick={() => {
                quietly(clearSiteData(confirmClear.id));
                setConfirmClear(null);
              }}
            >
              Clear &amp; reload
            </button>
          </div>
        </div>
      ) : null}
      {noteOpen ? <NoteDialog onSave={(text) => timerAddNote(ws, text)} onClose={() => setNoteOpen(false)} /> : null}
      <PasswordOffer workspaceId={ws} activeTabId={active?.id ?? null} />
      <PermissionPrompt group={key} onOpenChange={setPromptOpen} />
    </>
  );
}
