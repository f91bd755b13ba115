import { useCallback, useEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { z } from "zod";
import { useShellEvent } from "../../hooks/useShellEvent";
import { useWorkspaceStallReports } from "../../hooks/useWorkspaceStallReports";
import { INITIAL_ADDRESS, addressPlaceholder, addressReducer, submitFor } from "../../domain/addressField";
import { stallReducer } from "../../domain/stallNotes";
import {
  activeTab,
  clearSiteDataText,
  isWebAddress,
  neighbourTab,
  orderAfterDrop,
  otherUnpinned,
  shouldSwitch,
  tabAtPlace,
  tabLabel,
  unpinnedToTheRight,
  type TabMenuAction,
  type TabRecord,
} from "../../domain/tabStrip";
import { actionForKey, isSwitchAction, isToolbarAction, switchPlace, type KeyResult } from "../../domain/toolbarKeys";
import { invoke } from "../../ipc/bridge";
import { toggleBookmark } from "../../ipc/bookmarks";
import { openDownloads, openHistory, type OmniSuggestion } from "../../ipc/history";
import { createTab } from "../../ipc/tabs";
import {
  closeTab,
  findOpenEvent,
  navigateWorkspace,
  openUrlHere,
  reopenClosedTab,
  reorderTabs,
  setTabFocused,
  setTabMuted,
  setTabPinned,
  shortcutEvent,
  switchTab,
  tabGroupFullscreenToggle,
  urlChangedEvent,
  workspaceGoBack,
  workspaceGoForward,
  workspaceReload,
} from "../../ipc/tab_chrome";
import {
  clearSiteData,
  focusWindow,
  getUrlZoom,
  openTabDevtools,
  setChromeHeight,
  setToolbarExpanded,
  stopLoading,
  zoomActiveTab,
  zoomChangedEvent,
} from "../../ipc/workspace_chrome";
import { AddressBar } from "./AddressBar";
import { DownloadsPanel } from "./DownloadsPanel";
import { FindBar } from "./FindBar";
import { BackIcon, DownloadIcon, ForwardIcon, HomeIcon, ReloadIcon, StopIcon } from "./icons";
import { PermissionPrompt } from "./PermissionPrompt";
import { StallNote } from "./StallNote";
import { TimerControl } from "../timer/TimerControl";
import { TabMenu } from "./TabMenu";
import { TabStrip } from "./TabStrip";
import { useWindowTabs } from "./useWindowTabs";

const ToolbarWorkspaceSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  colour: z.string().nullable().optional(),
  homepageUrl: z.string().nullable().optional(),
});
type ToolbarWorkspace = z.infer<typeof ToolbarWorkspaceSchema>;

const StallPayloadSchema = z.object({ tabId: z.string(), url: z.string().optional() });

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

/** The toolbar of a workspace's main window: tab strip, navigation, address field and find bar. */
export function WorkspaceToolbar({ workspaceId }: { workspaceId: string }) {
  const ws = workspaceId;
  const [workspace, setWorkspace] = useState<ToolbarWorkspace | null>(null);
  const { tabs, loading, capturing, unread, setLoading } = useWindowTabs(ws);
  const [address, dispatchAddress] = useReducer(addressReducer, INITIAL_ADDRESS);
  const [stalls, dispatchStall] = useReducer(stallReducer, {});
  const [zoom, setZoom] = useState(1);
  const [menu, setMenu] = useState<{ tab: TabRecord; x: number; y: number } | null>(null);
  const [confirmClear, setConfirmClear] = useState<TabRecord | null>(null);
  const [downloadsOpen, setDownloadsOpen] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const [suggestOpen, setSuggestOpen] = useState(false);
  const [promptOpen, setPromptOpen] = useState(false);
  const [timerOpen, setTimerOpen] = useState(false);
  const [closeSignal, setCloseSignal] = useState(0);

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

  useEffect(() => {
    let live = true;
    invoke("get_workspace", { id: ws }, ToolbarWorkspaceSchema).then(
      (w) => live && setWorkspace(w),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [ws]);

  // A new active tab: its held address shows, its zoom is read, notes of closed tabs go.
  const activeId = active?.id ?? null;
  useEffect(() => {
    dispatchAddress({ type: "activeChanged", url: activeUrl });
    if (activeUrl && isWebAddress(activeUrl)) getUrlZoom(ws, activeUrl).then(setZoom, () => undefined);
    else setZoom(1);
    // Only a change of the active tab counts here; its address changes arrive as events.
  }, [activeId]);
  useEffect(() => dispatchStall({ type: "tabs", ids: tabs.map((t) => t.id) }), [tabs]);

  const closeAll = useCallback(() => {
    setMenu(null);
    setConfirmClear(null);
    setDownloadsOpen(false);
    setCloseSignal((n) => n + 1);
  }, []);

  // --- actions -------------------------------------------------------------------------------
  const switchTo = (target: TabRecord | null) => {
    if (target && shouldSwitch(tabsRef.current, target)) quietly(switchTab(ws, null, target.id));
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
  const openFind = () => {
    setFindOpen(true);
    setTimeout(() => {
      findRef.current?.focus();
      findRef.current?.select();
    }, 0);
  };

  const run = (action: KeyResult) => {
    const list = tabsRef.current;
    const current = activeTab(list);
    switch (action) {
      case "new-tab":
        return quietly(createTab(ws, null, null));
      case "reopen-tab":
        return quietly(reopenClosedTab(ws, null));
      case "close-tab":
        return current ? quietly(closeTab(ws, null, current.id)) : undefined;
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
        return current && isWebAddress(current.url) ? quietly(toggleBookmark(ws, current.url, tabLabel(current))) : undefined;
      case "bookmarks":
        return quietly(createTab(ws, null, "tovelin://bookmarks"));
      case "reload":
      case "hard-reload":
        return quietly(workspaceReload(ws));
      case "back":
        return quietly(workspaceGoBack(ws));
      case "forward":
        return quietly(workspaceGoForward(ws));
      case "next-tab":
        return switchTo(neighbourTab(list, 1));
      case "prev-tab":
        return switchTo(neighbourTab(list, -1));
      case "zoom-in":
        return quietly(zoomActiveTab(ws, "in"));
      case "zoom-out":
        return quietly(zoomActiveTab(ws, "out"));
      case "zoom-reset":
        return quietly(zoomActiveTab(ws, "reset"));
      case "fullscreen":
        return quietly(tabGroupFullscreenToggle(ws));
      case "escape":
        return closeAll();
      default:
        if (isSwitchAction(action)) switchTo(tabAtPlace(list, switchPlace(action)));
    }
  };
  const runRef = useRef(run);
  runRef.current = run;

  const submit = (text: string) => {
    const target = submitFor(text, activeUrl);
    if (!target) return;
    if (target.command === "create_tab") quietly(createTab(ws, null, target.url));
    else if (target.command === "open_url_here") quietly(openUrlHere(ws, target.url));
    else quietly(navigateWorkspace(ws, target.url));
  };
  const pickSuggestion = (s: OmniSuggestion) => {
    if (s.kind === "tab" && s.tabId) {
      quietly(switchTab(ws, s.windowId ?? null, s.tabId));
      if (s.windowId && s.windowId !== ws) quietly(focusWindow(s.windowId));
      return;
    }
    submit(s.url);
  };

  const onMenuPick = (action: TabMenuAction, tab: TabRecord) => {
    setMenu(null);
    const list = tabsRef.current;
    switch (action) {
      case "new-tab":
        return quietly(createTab(ws, null, null));
      case "new-private-tab":
        return quietly(createTab(ws, null, null, true));
      case "toggle-focus":
        return quietly(setTabFocused(tab.id, !tab.isFocused));
      case "inspect":
        return quietly(openTabDevtools(tab.id));
      case "duplicate":
        return quietly(createTab(ws, null, tab.url));
      case "clear-site-data":
        return setConfirmClear(tab);
      case "toggle-pin":
        return quietly(setTabPinned(tab.id, !tab.isPinned));
      case "toggle-mute":
        return quietly(setTabMuted(tab.id, !tab.isMuted));
      case "close":
        return quietly(closeTab(ws, null, tab.id));
      case "close-others":
        return closeOneByOne(otherUnpinned(list, tab.id));
      case "close-right":
        return closeOneByOne(unpinnedToTheRight(list, tab.id));
    }
  };
  const closeOneByOne = (ids: string[]) => {
    void ids.reduce<Promise<unknown>>((before, id) => before.then(() => closeTab(ws, null, id).catch(() => undefined)), Promise.resolve());
  };

  // --- events --------------------------------------------------------------------------------
  useShellEvent<unknown>(urlChangedEvent(ws), (e) => {
    if (typeof e.payload === "string") dispatchAddress({ type: "received", url: e.payload });
  });
  useShellEvent<unknown>(shortcutEvent(ws), (e) => {
    if (isToolbarAction(e.payload)) runRef.current(e.payload);
  });
  useShellEvent(findOpenEvent(ws), () => openFind());
  useShellEvent<unknown>(zoomChangedEvent(ws), (e) => {
    if (typeof e.payload === "number" && Number.isFinite(e.payload)) setZoom(e.payload);
  });
  const onStall = (type: "waiting" | "stalled" | "clear") => (e: { payload: unknown }) => {
    const parsed = StallPayloadSchema.safeParse(e.payload);
    if (!parsed.success || !tabsRef.current.some((t) => t.id === parsed.data.tabId)) return;
    if (type === "clear") dispatchStall({ type, tabId: parsed.data.tabId });
    else dispatchStall({ type, tabId: parsed.data.tabId, url: parsed.data.url ?? "" });
  };
  useShellEvent("tab-stall-waiting", onStall("waiting"));
  useShellEvent("tab-stalled", onStall("stalled"));
  useShellEvent("tab-stall-clear", onStall("clear"));

  // Keys, the system context menu, outside presses and leaving the window.
  const anyOpen = menu !== null || confirmClear !== null || downloadsOpen || suggestOpen || promptOpen || timerOpen;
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
        quietly(setChromeHeight(ws, height));
      }
    });
    observer.observe(top);
    return () => observer.disconnect();
  }, [ws]);
  const lastExpanded = useRef(false);
  useEffect(() => {
    if (anyOpen === lastExpanded.current) return;
    lastExpanded.current = anyOpen;
    quietly(setToolbarExpanded(ws, anyOpen));
  }, [anyOpen, ws]);

  const accent = workspace?.colour || "var(--color-primary)";
  const note = active ? stalls[active.id] : undefined;
  const isLoading = active !== null && loading.has(active.id);
  const homepage = workspace?.homepageUrl ?? null;

  return (
    <>
      <div ref={topRef} data-toolbar-top className="select-none border-b border-line bg-app">
        <div className="flex h-10 items-end gap-2 px-2 pt-1.5">
          <span
            title={workspace?.name ?? ""}
            style={{ background: accent }}
            className="mb-1 flex h-7 w-10 shrink-0 items-center justify-center rounded-md text-[13px] font-semibold text-white"
          >
            {(workspace?.name ?? "").trim().charAt(0).toUpperCase()}
          </span>
          <TabStrip
            tabs={tabs}
            loading={loading}
            capturing={capturing}
            unread={unread}
            accent={accent}
            onSelect={(tab) => switchTo(tab)}
            onClose={(tab) => quietly(closeTab(ws, null, tab.id))}
            onMenu={(tab, x, y) => {
              setCloseSignal((n) => n + 1);
              setDownloadsOpen(false);
              setMenu({ tab, x, y });
            }}
            onDrop={(dragged, index) => {
              const order = orderAfterDrop(tabsRef.current, dragged, index);
              if (order) quietly(reorderTabs(order));
            }}
            onNewTab={() => run("new-tab")}
          />
        </div>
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
          <NavButton label="Home" onClick={() => homepage && quietly(navigateWorkspace(ws, homepage))}>
            <HomeIcon />
          </NavButton>
          <div className="mx-1 flex min-w-0 flex-1">
            <AddressBar
              workspaceId={ws}
              state={address}
              dispatch={dispatchAddress}
              placeholder={addressPlaceholder(activeUrl, homepage)}
              inputRef={addressRef}
              closeSignal={closeSignal}
              onOpenChange={setSuggestOpen}
              onSubmit={submit}
              onPick={pickSuggestion}
            />
          </div>
          <TimerControl workspaceId={ws} onOpenChange={setTimerOpen} />
          {Math.abs(zoom - 1) > 0.001 ? (
            <button
              type="button"
              title="Reset zoom"
              data-zoom
              onClick={() => run("zoom-reset")}
              className="h-7 shrink-0 whitespace-nowrap rounded-md border border-line px-2 text-[12px] text-ink-2 hover:bg-raise"
            >
              {Math.round(zoom * 100)}%
            </button>
          ) : null}
          <button
            type="button"
            aria-label="Downloads"
            title="Downloads"
            data-menu-toggle
            onClick={() => (downloadsOpen ? setDownloadsOpen(false) : showDownloads())}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-ink-2 hover:bg-raise hover:text-ink"
          >
            <DownloadIcon />
          </button>
        </div>
        {findOpen ? <FindBar workspaceId={ws} activeTabId={active?.id ?? null} inputRef={findRef} onClose={() => setFindOpen(false)} /> : null}
        {note && active ? (
          <StallNote
            note={note}
            onReload={() => {
              dispatchStall({ type: "dismiss", tabId: active.id });
              quietly(workspaceReload(ws));
            }}
            onDismiss={() => dispatchStall({ type: "dismiss", tabId: active.id })}
          />
        ) : null}
      </div>
      {menu ? <TabMenu tab={menu.tab} x={menu.x} y={menu.y} onPick={onMenuPick} /> : null}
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
      <PermissionPrompt group={ws} onOpenChange={setPromptOpen} />
    </>
  );
}
