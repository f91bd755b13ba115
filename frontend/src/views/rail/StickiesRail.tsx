import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { badgeText, DEFAULT_COLOUR, headerColours, initialOf, insertionIndex, isOpenableLink, reorderIds, siteName, stickyIconCandidates, workspaceInitials } from "../../domain/library";
import { useShellEvent } from "../../hooks/useShellEvent";
import { addSticky, deleteSticky, listStickies, moveSticky, reorderStickies, type Sticky } from "../../ipc/library";
import {
  activeTabSnapshot,
  getTabs,
  getWorkspaceLook,
  listWorkspaceLooks,
  openFind,
  openInNewTab,
  openWorkspace,
  setRailExpanded,
  teamRoster,
  type WorkspaceLook,
} from "../../ipc/workspace_window";
import { BookmarkIcon } from "../../components/library/Icons";
import { FallbackImage } from "../../components/library/shared";
import { ArchiveConfirm, SubWorkspaceDialog, SubWorkspaceIconEditor, SubWorkspaceMenu, useAlertCounts } from "./SubWorkspaces";

import { StickyMenu, StickyEditor } from "./StickyMenu";
const TILE = 34;

type Overlay =
  | { kind: "menu"; sticky: Sticky; y: number }
  | { kind: "editor"; sticky: Sticky }
  | { kind: "subMenu"; sub: WorkspaceLook; y: number }
  | { kind: "subDialog"; sub: WorkspaceLook | null }
  | { kind: "subIcon"; sub: WorkspaceLook }
  | { kind: "archive"; sub: WorkspaceLook };

/** The workspace window's side strip: pinned links and, for a top-level workspace, its sub-workspaces. */
export function StickiesRail({ workspaceId }: { workspaceId: string }) {
  const [stickies, setStickies] = useState<Sticky[]>([]);
  const [workspace, setWorkspace] = useState<WorkspaceLook | null>(null);
  const [all, setAll] = useState<WorkspaceLook[]>([]);
  const [canManage, setCanManage] = useState(true);
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [dropAt, setDropAt] = useState<number | null>(null);
  const column = useRef<HTMLDivElement>(null);

  const colour = workspace?.colour ?? DEFAULT_COLOUR;
  const { top, strip } = headerColours(colour);
  const topLevel = !workspace || !workspace.parentId;
  const others = useMemo(() => all.filter((w) => !w.archivedAt && w.id !== workspaceId), [all, workspaceId]);
  const subs = useMemo(() => all.filter((w) => !w.archivedAt && w.parentId === workspaceId), [all, workspaceId]);
  const alerts = useAlertCounts(subs);

  const loadStickies = useCallback(() => {
    listStickies(workspaceId).then(setStickies, (e: unknown) => console.warn("list_stickies failed", e));
  }, [workspaceId]);
  const loadWorkspaces = useCallback(() => {
    listWorkspaceLooks().then(setAll, () => undefined);
  }, []);

  useEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
    loadStickies();
    loadWorkspaces();
    getWorkspaceLook(workspaceId).then(setWorkspace, () => undefined);
    teamRoster(workspaceId).then((r) => setCanManage(r.canManage), () => undefined);
  }, [workspaceId, loadStickies, loadWorkspaces]);
  useShellEvent(`stickies-changed-${workspaceId}`, loadStickies);
  useShellEvent("sync-applied", () => {
    loadStickies();
    loadWorkspaces();
  });
  useShellEvent("workspaces-changed", loadWorkspaces);

  const open = overlay !== null;
  useEffect(() => {
    setRailExpanded(workspaceId, open).catch(() => undefined);
  }, [workspaceId, open]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() === "f" && (e.ctrlKey || e.metaKey) && !e.altKey) {
        e.preventDefault();
        openFind(workspaceId).catch(() => undefined);
      }
      if (e.key === "Escape") setOverlay(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [workspaceId]);

  const openLink = (url: string) => {
    if (isOpenableLink(url)) openInNewTab(workspaceId, url).catch(() => undefined);
  };

  const addCurrentPage = async () => {
    let tab: { url: string; title?: string | null } | null = null;
    try {
      tab = await activeTabSnapshot(workspaceId);
    } catch {
      tab = null;
    }
    if (!tab) {
      try {
        const tabs = await getTabs(workspaceId);
        tab = tabs.find((t) => t.isActive) ?? tabs[0] ?? null;
      } catch {
        tab = null;
      }
    }
    if (!tab) return;
    addSticky(workspaceId, siteName(tab.url, tab.title), tab.url, null).catch(() => undefined);
  };

  const onDragOver = (e: React.DragEvent) => {
    if (!dragging) return;
    e.preventDefault();
    const tiles = [...(column.current?.querySelectorAll<HTMLElement>("[data-tile]") ?? [])];
    setDropAt(insertionIndex(tiles.map((t) => t.getBoundingClientRect().top + t.getBoundingClientRect().height / 2), e.clientY));
  };
  const onDrop = (e: React.DragEvent) => {
    e.preventDefault();
    const id = dragging;
    const k = dropAt;
    setDragging(null);
    setDropAt(null);
    if (!id || k === null) return;
    const ids = reorderIds(
      stickies.map((s) => s.id),
      id,
      k,
    );
    setStickies(ids.map((i) => stickies.find((s) => s.id === i)!));
    reorderStickies(workspaceId, ids).catch(() => undefined);
  };

  const tint = `${colour}26`;
  return (
    <div className="flex h-screen select-none">
      <div
        className="flex h-full w-[56px] shrink-0 flex-col items-center"
        style={{ background: top, borderRight: `1px solid ${strip}` }}
        data-testid="rail-strip"
      >
        <button
          type="button"
          title="Add a Sticky"
          aria-label="Add a Sticky"
          onClick={() => void addCurrentPage()}
          className="relative mt-2 flex h-[34px] w-[34px] items-center justify-center rounded-full border border-dashed border-white/50 text-lg text-white/80 hover:bg-white/10"
        >
          +<span className="absolute -right-1 -bottom-1"><BookmarkIcon size={10} /></span>
        </button>
        <div
          ref={column}
          className="mt-2 flex w-full flex-1 flex-col items-center gap-2 overflow-y-auto [scrollbar-width:none]"
          onDragOver={onDragOver}
          onDragLeave={() => setDropAt(null)}
          onDrop={onDrop}
        >
          {stickies.map((s, i) => (
            <div key={s.id} className="flex flex-col items-center">
              {dropAt === i && <div className="mb-1 h-0.5 w-8 bg-white" data-testid="drop-bar" />}
              <button
                type="button"
                data-tile
                title={s.name}
                aria-label={s.name}
                draggable
                onDragStart={(e) => {
                  e.dataTransfer.setData("text/plain", s.id);
                  e.dataTransfer.effectAllowed = "move";
                  setDragging(s.id);
                }}
                onDragEnd={() => {
                  setDragging(null);
                  setDropAt(null);
                }}
                onClick={() => openLink(s.url)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setOverlay({ kind: "menu", sticky: s, y: Math.max(0, Math.min(e.clientY - 8, window.innerHeight - 220)) });
                }}
                className="flex items-center justify-center overflow-hidden rounded-full bg-white"
                style={{ width: TILE, height: TILE, opacity: dragging === s.id ? 0.4 : 1 }}
              >
                <FallbackImage
                  sources={s.icon ? [s.icon] : stickyIconCandidates(s.url)}
                  size={20}
                  fallback={
                    <span className="text-sm font-semibold" style={{ color: colour }}>
                      {initialOf(s.name)}
                    </span>
                  }
                />
              </button>
            </div>
          ))}
          {dropAt === stickies.length && stickies.length > 0 && <div className="h-0.5 w-8 bg-white" data-testid="drop-bar" />}
        </div>
        {topLevel && (
          <div className="flex w-full flex-col items-center gap-2 bg-black/25 py-2" data-testid="sub-band">
            {subs.map((sub) => {
              const count = alerts[sub.id] ?? 0;
              const subColour = sub.colour ?? DEFAULT_COLOUR;
              return (
                <button
                  key={sub.id}
                  type="button"
                  title={sub.name}
                  aria-label={sub.name}
                  onClick={() => openWorkspace(sub.id).catch(() => undefined)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setOverlay({ kind: "subMenu", sub, y: e.clientY - 8 });
                  }}
                  className="relative flex items-center justify-center rounded-md bg-white"
                  style={{ width: TILE, height: TILE, border: `2px solid ${subColour}` }}
                >
                  <FallbackImage
                    sources={sub.logo ? [sub.logo] : []}
                    size={26}
                    className="rounded"
                    fallback={
                      <span className="text-xs font-bold" style={{ color: subColour }}>
                        {workspaceInitials(sub.name)}
                      </span>
                    }
                  />
                  {count > 0 && (
                    <span className="absolute -top-1.5 -right-1.5 rounded-full bg-red-600 px-1 text-[10px] leading-4 text-white">
                      {badgeText(count)}
                    </span>
                  )}
                </button>
              );
            })}
            {canManage && (
              <button
                type="button"
                title="Create Sub-Workspace"
                aria-label="Create Sub-Workspace"
                onClick={() => setOverlay({ kind: "subDialog", sub: null })}
                className="flex h-[34px] w-[34px] items-center justify-center rounded-md border border-dashed border-white/50 text-white/80 hover:bg-white/10"
              >
                +
              </button>
            )}
          </div>
        )}
      </div>
      {overlay && (
        <div
          className="relative h-full flex-1"
          data-testid="overlay-area"
          style={{ background: tint }}
          onMouseDown={(e) => e.target === e.currentTarget && setOverlay(null)}
        >
          {overlay.kind === "menu" && (
            <StickyMenu
              sticky={overlay.sticky}
              y={overlay.y}
              others={others}
              onOpen={() => {
                openLink(overlay.sticky.url);
                setOverlay(null);
              }}
              onEdit={() => setOverlay({ kind: "editor", sticky: overlay.sticky })}
              onSend={(target) => {
                moveSticky(overlay.sticky.id, target).catch(() => undefined);
                setOverlay(null);
              }}
              onDelete={() => {
                deleteSticky(overlay.sticky.id).catch(() => undefined);
                setOverlay(null);
              }}
            />
          )}
          {overlay.kind === "editor" && <StickyEditor sticky={overlay.sticky} onClose={() => setOverlay(null)} />}
          {overlay.kind === "subMenu" && (
            <SubWorkspaceMenu
              sub={overlay.sub}
              y={overlay.y}
              canManage={canManage}
              onRename={() => setOverlay({ kind: "subDialog", sub: overlay.sub })}
              onIcon={() => setOverlay({ kind: "subIcon", sub: overlay.sub })}
              onArchive={() => setOverlay({ kind: "archive", sub: overlay.sub })}
              onDone={() => {
                setOverlay(null);
                loadWorkspaces();
              }}
            />
          )}
          {overlay.kind === "subDialog" && workspace && (
            <SubWorkspaceDialog
              parent={workspace}
              sub={overlay.sub}
              onClose={() => {
                setOverlay(null);
                loadWorkspaces();
              }}
            />
          )}
          {overlay.kind === "subIcon" && <SubWorkspaceIconEditor sub={overlay.sub} onClose={() => setOverlay(null)} />}
          {overlay.kind === "archive" && (
            <ArchiveConfirm
              sub={overlay.sub}
              parentName={workspace?.name ?? "this Workspace"}
              onClose={() => {
                setOverlay(null);
                loadWorkspaces();
              }}
            />
          )}
        </div>
      )}
    </div>
  );
}

