// The notes under the toolbar for tabs whose navigation is slow or stalled.
import { useEffect, useReducer, useRef } from "react";
import type { TabRecord } from "../../domain/tabStrip";
import { stallReducer } from "../../domain/stallNotes";
import { useShellEvent } from "../../hooks/useShellEvent";

/** The stall note of each of the window's tabs, from the back end's stall events for them. */
export function useTabStalls(tabs: TabRecord[]) {
  const [stalls, dispatchStall] = useReducer(stallReducer, {});
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;

  useEffect(() => dispatchStall({ type: "tabs", ids: tabs.map((t) => t.id) }), [tabs]);

  const ownTab = (tabId: string) => tabsRef.current.some((t) => t.id === tabId);
  const onStall = (type: "waiting" | "stalled") => (e: { payload: { tabId: string; url: string } }) => {
    if (ownTab(e.payload.tabId)) dispatchStall({ type, tabId: e.payload.tabId, url: e.payload.url });
  };
  useShellEvent("tab-stall-waiting", onStall("waiting"));
  useShellEvent("tab-stalled", onStall("stalled"));
  useShellEvent("tab-stall-clear", (e) => {
    if (ownTab(e.payload.tabId)) dispatchStall({ type: "clear", tabId: e.payload.tabId });
  });

  /** Hides the note of a tab until its next stall. */
  const dismiss = (tabId: string) => dispatchStall({ type: "dismiss", tabId });
  return { stalls, dismiss };
}
