import { useEffect, useRef, useState, type RefObject } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { findStart, findStep, findStop } from "../../ipc/workspace_chrome";
import { CloseIcon, DownIcon, UpIcon } from "./icons";

export interface FindBarProps {
  workspaceId: string;
  /** The torn-off window whose tab is searched; null for the workspace's main window. */
  windowId?: string | null;
  activeTabId: string | null;
  inputRef: RefObject<HTMLInputElement | null>;
  onClose(): void;
}

// Typing settles this long before the page is searched again.
const FIND_DELAY_MS = 150;

/** Find in the active tab's page: matches counted as the term is typed, Enter steps through them. */
export function FindBar({ workspaceId, windowId = null, activeTabId, inputRef, onClose }: FindBarProps) {
  const [term, setTerm] = useState("");
  const [state, setState] = useState<{ tabId: string; count: number; active: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useShellEvent("find-state", (e) => setState(e.payload));

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const search = (text: string) => {
    setTerm(text);
    setState(null);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      findStart(workspaceId, text, windowId).catch(() => undefined);
    }, FIND_DELAY_MS);
  };
  const step = (forward: boolean) => {
    if (term.trim() === "") return;
    findStep(workspaceId, forward, windowId).catch(() => undefined);
  };
  const close = () => {
    if (timer.current) clearTimeout(timer.current);
    findStop(workspaceId, windowId).catch(() => undefined);
    onClose();
  };

  const shown = state && state.tabId === activeTabId ? state : null;
  const result = term.trim() === "" || !shown ? "" : shown.count === 0 ? "No matches" : `${shown.active} of ${shown.count}`;

  return (
    <div role="search" aria-label="Find in page" className="flex h-9 items-center gap-2 border-t border-line bg-card px-3">
      <input
        ref={inputRef}
        // The bar is opened to be typed into: keys pressed right after Ctrl+F belong here.
        autoFocus
        aria-label="Find in page"
        placeholder="Find in page"
        spellCheck={false}
        className="h-7 w-64 rounded-md border border-line bg-raise px-2 text-[13px] text-ink outline-none focus:border-primary-light"
        value={term}
        onChange={(e) => search(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            step(!e.shiftKey);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            close();
          }
        }}
      />
      <span data-find-result className="min-w-[72px] whitespace-nowrap text-[12px] text-ink-2">
        {result}
      </span>
      <button type="button" aria-label="Previous match" title="Previous match" className="rounded p-1 text-ink-2 hover:bg-raise" onClick={() => step(false)}>
        <UpIcon />
      </button>
      <button type="button" aria-label="Next match" title="Next match" className="rounded p-1 text-ink-2 hover:bg-raise" onClick={() => step(true)}>
        <DownIcon />
      </button>
      <button type="button" aria-label="Close find bar" title="Close" className="ml-auto rounded p-1 text-ink-2 hover:bg-raise" onClick={close}>
        <CloseIcon size={14} />
      </button>
    </div>
  );
}
