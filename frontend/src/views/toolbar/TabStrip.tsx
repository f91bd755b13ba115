import { useState, type DragEvent, type MouseEvent } from "react";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import {
  dropIndexFor,
  statusIcon,
  tabLabel,
  tabTooltip,
  unreadBadge,
  type StatusIcon,
  type TabRecord,
} from "../../domain/tabStrip";
import { CloseIcon, MutedIcon, PageIcon, PlusIcon, PrivateIcon, SpeakerIcon, StarIcon } from "./icons";

export interface TabStripProps {
  tabs: readonly TabRecord[];
  loading: ReadonlySet<string>;
  capturing: ReadonlySet<string>;
  unread: Readonly<Record<string, number>>;
  accent: string;
  onSelect(tab: TabRecord): void;
  onClose(tab: TabRecord): void;
  onMenu(tab: TabRecord, x: number, y: number): void;
  onDrop(draggedId: string, dropIndex: number): void;
  onNewTab(): void;
  /** A menu is open over the strip: the tabs' tooltips would cover its entries. */
  menuOpen?: boolean;
}

function PageMark({ icon }: { icon: StatusIcon }) {
  const [broken, setBroken] = useState(false);
  switch (icon.kind) {
    case "capture":
      return (
        <span
          data-icon="capture"
          title="This tab is using your camera or microphone"
          className="block h-2.5 w-2.5 animate-recording rounded-full bg-red-600"
        />
      );
    case "loading":
      return (
        <span
          data-icon="loading"
          className="block h-3 w-3 animate-spin rounded-full border-2 border-ink-3 border-t-transparent"
        />
      );
    case "muted":
      return (
        <span data-icon="muted" title="Muted" className="text-ink-2">
          <MutedIcon />
        </span>
      );
    case "audible":
      return (
        <span data-icon="audible" title="Playing sound" className="text-ink-2">
          <SpeakerIcon />
        </span>
      );
    case "focused":
      return (
        <span data-icon="focused" className="text-brand">
          <StarIcon />
        </span>
      );
    case "private":
      return (
        <span data-icon="private" className="text-accent">
          <PrivateIcon />
        </span>
      );
    case "internal":
      return (
        <span data-icon="internal" className="text-primary">
          <PageIcon />
        </span>
      );
    case "favicon":
      if (!broken) return <img data-icon="favicon" src={icon.src} alt="" width={16} height={16} onError={() => setBroken(true)} />;
      return <span data-icon="dot" className="block h-1.5 w-1.5 rounded-full bg-ink-3" />;
    case "dot":
      return <span data-icon="dot" className="block h-1.5 w-1.5 rounded-full bg-ink-3" />;
  }
}

/**
 * The window's tabs in one row: pinned tabs as narrow squares, then the others with label and
 * close button, then the New tab button. Tabs are dragged to a new place.
 */
export function TabStrip(props: TabStripProps) {
  const { tabs, loading, capturing, unread, accent } = props;
  const [dragged, setDragged] = useState<string | null>(null);
  const [marker, setMarker] = useState<number | null>(null);

  const onDragOver = (index: number) => (e: DragEvent<HTMLDivElement>) => {
    if (dragged === null) return;
    e.preventDefault();
    const rect = e.currentTarget.getBoundingClientRect();
    setMarker(dropIndexFor(index, e.clientX, rect.left, rect.width));
  };
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    if (dragged !== null && marker !== null) props.onDrop(dragged, marker);
    setDragged(null);
    setMarker(null);
  };
  const onContextMenu = (tab: TabRecord) => (e: MouseEvent) => {
    e.preventDefault();
    props.onMenu(tab, e.clientX, e.clientY);
  };

  return (
    <div role="tablist" aria-label="Tabs" className="flex min-w-0 flex-1 items-end gap-0.5 overflow-x-auto overflow-y-hidden [scrollbar-width:none]">
      {tabs.map((tab, index) => {
        const badge = unreadBadge(unread[tab.id]);
        const dim = tab.isAsleep && !tab.isActive;
        const label = tabLabel(tab);
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={tab.isActive}
            data-tab-id={tab.id}
            title={props.menuOpen ? undefined : shownText(tabTooltip(tab))}
            draggable
            onDragStart={(e) => {
              e.dataTransfer.effectAllowed = "move";
              e.dataTransfer.setData("text/plain", tab.id);
              setDragged(tab.id);
            }}
            onDragEnd={() => {
              setDragged(null);
              setMarker(null);
            }}
            onDragOver={onDragOver(index)}
            onDrop={onDrop}
            onClick={() => props.onSelect(tab)}
            onContextMenu={onContextMenu(tab)}
            style={{
              borderTopColor: tab.isActive ? accent : "transparent",
              outline: tab.isIncognito ? "1.5px solid var(--color-accent)" : undefined,
              outlineOffset: -2,
              flex: tab.isPinned ? "0 0 36px" : "0 1 200px",
            }}
            className={[
              "group relative flex h-8 cursor-default select-none items-center gap-1.5 rounded-t-md border-t-2 text-[13px]",
              tab.isPinned ? "justify-center" : "min-w-[72px] pl-2.5 pr-1",
              tab.isActive ? "bg-card text-ink shadow-[0_-1px_2px_rgba(0,0,0,0.06)]" : "text-ink-2 hover:bg-card/60",
              dim ? "opacity-50" : "",
            ].join(" ")}
          >
            {marker === index && dragged !== null ? <span className="absolute -left-0.5 top-1 h-6 w-0.5 bg-primary" /> : null}
            {marker === index + 1 && index === tabs.length - 1 && dragged !== null ? (
              <span className="absolute -right-0.5 top-1 h-6 w-0.5 bg-primary" />
            ) : null}
            <span className="flex h-4 w-4 shrink-0 items-center justify-center">
              <PageMark icon={statusIcon(tab, capturing.has(tab.id), loading.has(tab.id))} />
            </span>
            {tab.isPinned ? null : (
              <>
                {badge ? (
                  <span title={badge.tooltip} className="shrink-0 rounded-full bg-brand px-1.5 text-[11px] font-semibold leading-4 text-chrome">
                    {badge.text}
                  </span>
                ) : null}
                <span data-tab-label className="min-w-0 flex-1 truncate">
                  <OthersText text={label} />
                </span>
                <button
                  type="button"
                  aria-label="Close tab"
                  title="Close tab"
                  className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-ink-3 hover:bg-line hover:text-ink"
                  onClick={(e) => {
                    e.stopPropagation();
                    props.onClose(tab);
                  }}
                >
                  <CloseIcon />
                </button>
              </>
            )}
          </div>
        );
      })}
      <button
        type="button"
        aria-label="New tab"
        title="New tab"
        className="mb-1 ml-1 flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-ink-2 hover:bg-card hover:text-ink"
        onClick={props.onNewTab}
      >
        <PlusIcon />
      </button>
    </div>
  );
}
