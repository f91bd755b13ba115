import { useLayoutEffect, useRef, useState } from "react";
import { OthersText } from "../../components/OthersText";
import {
  shareLabel,
  tabMenuEntries,
  type ShareChoice,
  type TabMenuAction,
  type TabRecord,
  type WindowChoice,
  type WorkspaceChoice,
} from "../../domain/tabStrip";

export interface TabMenuProps {
  tab: TabRecord;
  x: number;
  y: number;
  onPick(action: TabMenuAction, tab: TabRecord): void;
  /** Windows the tab may move to (empty: the entry is not offered). */
  windows?: readonly WindowChoice[];
  /** Workspaces the tab may be sent to; null while they are being read. */
  workspaces?: readonly WorkspaceChoice[] | null;
  onMove?(target: string | null, tab: TabRecord): void;
  onSend?(workspaceId: string, tab: TabRecord): void;
  /** Contacts the tab may be shared with; null while they are being read. */
  contacts?: readonly ShareChoice[] | null;
  /** "Share Tab With" was opened: the contacts are wanted. */
  onShareOpen?(): void;
  onShare?(accountId: string, tab: TabRecord): void;
}

const ITEM = "block w-full px-3 py-1.5 text-left hover:bg-primary-pale";
const SUB_ITEM = "block w-full py-1 pl-6 pr-3 text-left text-ink-2 hover:bg-primary-pale";

/** The menu of one tab, opened at the pointer and kept inside the window. */
export function TabMenu({ tab, x, y, onPick, windows = [], workspaces = null, onMove, onSend, contacts = null, onShareOpen, onShare }: TabMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  const [open, setOpen] = useState<"move-to-window" | "send-to-workspace" | "share" | null>(null);
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (!box) return;
    const left = Math.max(4, Math.min(x, window.innerWidth - box.width - 4));
    const top = Math.max(4, Math.min(y, window.innerHeight - box.height - 4));
    setPlace({ left, top });
  }, [x, y, open]);

  const pick = (action: TabMenuAction) => {
    if (action === "move-to-window" || action === "send-to-workspace" || action === "share") {
      if (action === "share" && open !== action) onShareOpen?.();
      setOpen(open === action ? null : action);
    } else onPick(action, tab);
  };

  return (
    <div
      ref={ref}
      role="menu"
      aria-label="Tab menu"
      data-toolbar-menu
      style={{ left: place.left, top: place.top }}
      className="fixed z-50 max-h-[calc(100vh-8px)] min-w-[220px] overflow-y-auto rounded-lg border border-line bg-card py-1 text-[13px] text-ink shadow-xl"
    >
      {tabMenuEntries(tab, windows.length > 0).map((entry, index) =>
        "separator" in entry ? (
          <div key={`sep-${index}`} role="separator" className="my-1 h-px bg-line" />
        ) : (
          <div key={entry.action}>
            <button type="button" role="menuitem" aria-expanded={entry.action === open || undefined} className={ITEM} onClick={() => pick(entry.action)}>
              {entry.label}
            </button>
            {entry.action === "move-to-window" && open === entry.action
              ? windows.map((w) => (
                  <button key={w.id ?? "main"} type="button" role="menuitem" className={SUB_ITEM} onClick={() => onMove?.(w.id, tab)}>
                    <OthersText text={w.title} />
                  </button>
                ))
              : null}
            {entry.action === "send-to-workspace" && open === entry.action ? (
              workspaces === null ? null : workspaces.length === 0 ? (
                <div className={`${SUB_ITEM} pointer-events-none`}>No other workspaces</div>
              ) : (
                workspaces.map((w) => (
                  <button key={w.id} type="button" role="menuitem" className={SUB_ITEM} onClick={() => onSend?.(w.id, tab)}>
                    <OthersText text={w.name} />
                  </button>
                ))
              )
            ) : null}
            {entry.action === "share" && open === entry.action ? (
              contacts === null ? null : contacts.length === 0 ? (
                <div className={`${SUB_ITEM} pointer-events-none`}>No teammates yet</div>
              ) : (
                contacts.map((c) => (
                  <button key={c.accountId} type="button" role="menuitem" className={SUB_ITEM} onClick={() => onShare?.(c.accountId, tab)}>
                    <OthersText text={shareLabel(c)} />
                  </button>
                ))
              )
            ) : null}
          </div>
        ),
      )}
    </div>
  );
}
