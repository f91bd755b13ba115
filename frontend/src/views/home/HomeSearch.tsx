import { useEffect, useRef, useState } from "react";
import { initialsOf } from "../../domain/format";
import { hostOf } from "../../domain/home";
import { GearIcon } from "./Icons";
import { homeCreateTab, homeSearch, openWorkspace, revealTornTab, switchTab, type HomeSearchResults } from "../../ipc/home";

const FAVICON = "https://www.google.com/s2/favicons?sz=32&domain=";
export const SEARCH_WAIT_MS = 150;

type Hits = HomeSearchResults;
const ignore = () => undefined;

/** Opens what a hit names; the caller has already cleared the box. */
export function chooseHit(kind: "workspace" | "sticky" | "bookmark" | "tab", hit: Record<string, unknown>): void {
  const workspaceId = String(kind === "workspace" ? hit.id : hit.workspaceId);
  if (kind === "workspace") {
    openWorkspace(workspaceId).catch(ignore);
    return;
  }
  if (kind === "sticky" || kind === "bookmark") {
    openWorkspace(workspaceId)
      .then(() => homeCreateTab(workspaceId, String(hit.url)))
      .catch(ignore);
    return;
  }
  const group = String(hit.group);
  const torn = group.startsWith("torn_");
  openWorkspace(workspaceId)
    .then(() => (torn ? revealTornTab(group) : null))
    .then(() => switchTab(workspaceId, String(hit.tabId), torn ? group : null))
    .catch(ignore);
}

function SiteIcon({ icon, url }: { icon: string | null; url: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <span className="inline-block h-4 w-4" />;
  const host = hostOf(url);
  return <img alt="" className="h-4 w-4" src={icon || FAVICON + encodeURIComponent(host)} onError={() => setFailed(true)} />;
}

export function HomeSearch({
  value,
  onChange,
  enabled,
  canEdit,
  onEdit,
}: {
  value: string;
  onChange: (text: string) => void;
  /** False on the Archived list: no search runs. */
  enabled: boolean;
  canEdit: (workspaceId: string) => boolean;
  onEdit: (workspaceId: string) => void;
}) {
  const [hits, setHits] = useState<Hits | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const trimmed = value.trim();

  useEffect(() => {
    if (!enabled || trimmed.length < 2) {
      setHits(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      homeSearch(trimmed).then(
        (answer) => live && setHits(answer),
        () => live && setHits(null),
      );
    }, SEARCH_WAIT_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [trimmed, enabled]);

  useEffect(() => {
    if (!hits) return;
    const outside = (e: MouseEvent) => {
      if (!boxRef.current?.contains(e.target as Node)) setHits(null);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [hits]);

  const choose = (kind: Parameters<typeof chooseHit>[0], hit: Record<string, unknown>) => {
    onChange("");
    setHits(null);
    chooseHit(kind, hit);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      onChange("");
      setHits(null);
    } else if (e.key === "Enter" && hits) {
      if (hits.workspaces[0]) choose("workspace", hits.workspaces[0]);
      else if (hits.stickies[0]) choose("sticky", hits.stickies[0]);
      else if (hits.bookmarks[0]) choose("bookmark", hits.bookmarks[0]);
      else if (hits.tabs[0]) choose("tab", hits.tabs[0]);
    }
  };

  const empty = hits && !hits.workspaces.length && !hits.stickies.length && !hits.bookmarks.length && !hits.tabs.length;
  const row = "flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-raise";
  const itemRow = (kind: "sticky" | "bookmark" | "tab", key: string, hit: Record<string, unknown>, label: string, icon: string | null) => (
    <button key={key} type="button" className={row} onClick={() => choose(kind, hit)}>
      <SiteIcon icon={icon} url={String(hit.url)} />
      <span className="min-w-0 flex-1 truncate">{label || hostOf(String(hit.url))}</span>
      <span className="truncate text-xs text-ink-3">{`${String(hit.workspaceName)} · ${hostOf(String(hit.url))}`}</span>
    </button>
  );

  return (
    <div ref={boxRef} className="relative w-96">
      <input
        type="search"
        aria-label="Search"
        className="w-full rounded-md border border-line bg-card px-3 py-1.5 text-sm"
        placeholder="Search Workspaces, Stickies and open tabs"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {hits ? (
        <div role="listbox" aria-label="Search results" className="absolute left-0 right-0 z-40 mt-1 max-h-[60vh] overflow-y-auto rounded-md bg-card p-2 shadow-lg">
          {empty ? <p className="p-2 text-sm text-ink-2">{`Nothing matches "${trimmed}" in Workspaces, Stickies or open tabs.`}</p> : null}
          {hits.workspaces.length ? (
            <section>
              <h3 className="px-2 text-xs font-semibold uppercase text-ink-3">Workspaces</h3>
              {hits.workspaces.map((h) => (
                <div key={h.id} className="flex items-center">
                  <button type="button" className={row} onClick={() => choose("workspace", h)}>
                    {h.logo ? (
                      <img alt="" src={h.logo} className="h-5 w-5 rounded" />
                    ) : (
                      <span className="flex h-5 w-5 items-center justify-center rounded text-[10px] font-semibold text-white" style={{ background: h.colour || "#534AB7" }}>
                        {initialsOf(h.name)}
                      </span>
                    )}
                    <span className="truncate">{h.name}</span>
                    {h.parentName ? <span className="text-xs text-ink-3">{`in ${h.parentName}`}</span> : null}
                  </button>
                  {canEdit(h.id) ? (
                    <button
                      type="button"
                      title="Workspace settings"
                      aria-label="Workspace settings"
                      className="px-2 text-ink-3"
                      onClick={() => {
                        onChange("");
                        setHits(null);
                        onEdit(h.id);
                      }}
                    >
                      <GearIcon />
                    </button>
                  ) : null}
                </div>
              ))}
            </section>
          ) : null}
          {hits.stickies.length ? (
            <section>
              <h3 className="px-2 text-xs font-semibold uppercase text-ink-3">Stickies</h3>
              {hits.stickies.map((h) => itemRow("sticky", h.id, h, h.name, h.icon))}
            </section>
          ) : null}
          {hits.bookmarks.length ? (
            <section>
              <h3 className="px-2 text-xs font-semibold uppercase text-ink-3">Bookmarks</h3>
              {hits.bookmarks.map((h) => itemRow("bookmark", h.id, h, h.title, null))}
            </section>
          ) : null}
          {hits.tabs.length ? (
            <section>
              <h3 className="px-2 text-xs font-semibold uppercase text-ink-3">Open tabs</h3>
              {hits.tabs.map((h) => itemRow("tab", h.tabId, h, h.title, null))}
            </section>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
