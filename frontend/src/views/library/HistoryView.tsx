import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { shownText } from "../../domain/othersText";
import { clockText } from "../../domain/format";
import { OthersText } from "../../components/OthersText";
import { WindowedList } from "../../components/WindowedList";
import { usePagedRows } from "../../hooks/usePagedRows";
import { bareHost, DEFAULT_COLOUR, groupByDay, headerColours, initialOf, siteIcon, siteName } from "../../domain/library";
import { clearHistory, deleteHistoryEntry, listHistoryPage, type HistoryEntry } from "../../ipc/library";
import { focusWorkspaceWindows, getWorkspaceLook, openInNewTab } from "../../ipc/workspace_window";
import { ClockIcon } from "../../components/library/Icons";
import { ConfirmDialog, FallbackImage } from "../../components/library/shared";

// The list as drawn: a day's heading, then its visits.
type HistoryLine = { kind: "day"; key: string; label: string } | { kind: "visit"; key: string; entry: HistoryEntry };
const lineKey = (line: HistoryLine) => line.key;
/** Visits read at a time; the next page is read as the list's end comes into view. */
const PAGE_VISITS = 300;
/** A search is asked of the back end once typing pauses this long. */
const SEARCH_PAUSE_MS = 150;

/** The clock the list's day labels are read against; one function, so the grouping is not made again at every render. */
const clockNow = () => new Date();

/** The history helper window's list of visits, grouped by day, newest first. */
export function HistoryView({ workspaceId, now = clockNow }: { workspaceId: string; now?: () => Date }) {
  const [colour, setColour] = useState(DEFAULT_COLOUR);
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  useEffect(() => {
    const t = setTimeout(() => setQuery(search), SEARCH_PAUSE_MS);
    return () => clearTimeout(t);
  }, [search]);
  // The back end searches and pages; a blank search is every visit.
  const fetchPage = useCallback((offset: number, limit: number) => listHistoryPage(workspaceId, query, offset, limit), [workspaceId, query]);
  const paged = usePagedRows(fetchPage, PAGE_VISITS);
  const { reload } = paged;
  // What is known to be gone is not drawn while the list is read again.
  const [removed, setRemoved] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const searchBox = useRef<HTMLInputElement>(null);

  useEffect(() => {
    getWorkspaceLook(workspaceId).then((w) => setColour(w.colour ?? DEFAULT_COLOUR), () => undefined);
    searchBox.current?.focus();
  }, [workspaceId]);

  const shown = useMemo(() => (removed.size === 0 ? paged.rows : paged.rows.filter((e) => !removed.has(e.id))), [paged.rows, removed]);
  const everything = query.trim() === "";
  const none = paged.total === 0 || (paged.total === null && paged.failed);
  const groups = useMemo(() => groupByDay([...shown], now()), [shown, now]);
  const lines = useMemo(
    () =>
      groups.flatMap((group): HistoryLine[] => [
        { kind: "day", key: `day:${group.label}:${group.items[0]?.id ?? ""}`, label: group.label },
        ...group.items.map((entry): HistoryLine => ({ kind: "visit", key: entry.id, entry })),
      ]),
    [groups],
  );

  const remove = (id: string) => {
    setRemoved((gone) => new Set(gone).add(id));
    // A refused delete shows the row again, as the list read afresh has it.
    const back = () => {
      setRemoved((gone) => new Set([...gone].filter((each) => each !== id)));
      reload();
    };
    deleteHistoryEntry(id).then(reload, back);
  };
  const clearAll = () => {
    setConfirming(false);
    setRemoved(new Set(paged.rows.map((e) => e.id)));
    clearHistory(workspaceId).then(reload, () => {
      setRemoved(new Set());
      reload();
    });
  };
  const open = async (url: string) => {
    await openInNewTab(workspaceId, url).catch(() => undefined);
    await focusWorkspaceWindows(workspaceId).catch(() => undefined);
  };

  return (
    <div className="flex h-screen flex-col bg-white text-neutral-900">
      <header className="flex items-center gap-3 px-4 py-3 text-white" style={{ background: headerColours(colour).top }}>
        <ClockIcon size={18} />
        <h1 className="text-base font-semibold">History</h1>
        <input
          ref={searchBox}
          className="ml-auto w-64 rounded-full bg-white/15 px-3 py-1 text-sm text-white placeholder-white/60 outline-none"
          placeholder="Search history"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <button
          type="button"
          title="Clear all history"
          disabled={(everything && none) || shown.length === 0}
          className="rounded px-2 py-1 text-sm hover:bg-white/15 disabled:opacity-40"
          onClick={() => setConfirming(true)}
        >
          Clear all
        </button>
      </header>
      <main className="flex min-h-0 flex-1 flex-col">
        {everything && (none || (paged.total !== null && shown.length === 0)) && <p className="mt-16 text-center text-neutral-500">No history yet.</p>}
        {!everything && paged.total !== null && shown.length === 0 && <p className="mt-16 text-center text-neutral-500">No matches.</p>}
        {lines.length > 0 && (
          <WindowedList
            label="Visits"
            role="list"
            className="min-h-0 flex-1"
            items={lines}
            itemKey={lineKey}
            rowHeight={34}
            measure
            scrollKey={`history-${workspaceId}`}
            onNearEnd={paged.loadMore}
            totalItems={lines.length + Math.max(0, (paged.total ?? 0) - paged.rows.length)}
            onWantAll={paged.loadAll}
            onActivate={(line) => line.kind === "visit" && void open(line.entry.url)}
            renderItem={(line, index) => (
              <div className="mx-auto max-w-[768px] px-4">
                {line.kind === "day" ? (
                  <h2 className={`mb-1 text-xs font-semibold tracking-wide text-neutral-500 uppercase ${index === 0 ? "pt-3" : "pt-4"}`}>{line.label}</h2>
                ) : (
                  <HistoryRow entry={line.entry} onOpen={() => void open(line.entry.url)} onRemove={() => remove(line.entry.id)} />
                )}
              </div>
            )}
          />
        )}
      </main>
      {confirming && (
        <ConfirmDialog
          title="Clear all history?"
          message="This clears your browsing history for this workspace. It can't be undone."
          confirmLabel="Clear all"
          onConfirm={clearAll}
          onCancel={() => setConfirming(false)}
        />
      )}
    </div>
  );
}

function HistoryRow({ entry, onOpen, onRemove }: { entry: HistoryEntry; onOpen: () => void; onRemove: () => void }) {
  const host = bareHost(entry.url);
  const icon = siteIcon(entry.url);
  const time = clockText(entry.visitedAt);
  return (
    <div
      role="button"
      tabIndex={0}
      title={shownText(entry.url)}
      className="group flex cursor-pointer items-center gap-3 rounded px-2 py-1.5 hover:bg-neutral-100"
      onClick={onOpen}
      onKeyDown={(e) => e.key === "Enter" && onOpen()}
    >
      <FallbackImage
        sources={icon ? [icon] : []}
        size={20}
        fallback={<span className="flex h-5 w-5 items-center justify-center rounded bg-neutral-200 text-[10px]">{initialOf(host)}</span>}
      />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm">
          <OthersText text={entry.title || siteName(entry.url)} />
        </div>
        <div className="truncate text-xs text-neutral-500">{host}</div>
      </div>
      <span className="text-xs text-neutral-500">{time}</span>
      <button
        type="button"
        title="Remove from history"
        aria-label="Remove from history"
        className="invisible rounded px-1 text-neutral-500 group-hover:visible hover:bg-neutral-200"
        onClick={(e) => {
          e.stopPropagation();
          onRemove();
        }}
      >
        ×
      </button>
    </div>
  );
}
