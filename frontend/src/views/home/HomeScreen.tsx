import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  closeAllWorkspaces,
  closeWorkspace,
  focusWorkspaceWindows,
  homeCreateTab,
  mediaTurnOff,
  openWorkspace,
  repairWorkspaceNow,
  revealTornTab,
  switchTab,
  tileWorkspaceWindows,
  type HomeWorkspaceRecord,
} from "../../ipc/home";
import { getAppSettings } from "../../ipc/app_settings";
import { invokeRaw } from "../../ipc/bridge";
import { useShellEvent } from "../../hooks/useShellEvent";
import { useGatheredRead } from "../../hooks/useReadOnChanges";
import {
  archivedSubNote,
  cardWorkspaces,
  gridSize,
  seesDetails,
  sharedGroups,
  teamButtonOf,
  sortWorkspaces,
  type HomeMembership,
  type ViewMode,
} from "../../domain/home";
import { cardLive, DraggedCard } from "./cardParts";
import { WorkspaceCard, type WorkspacePage } from "./WorkspaceCard";
import { useHomeBadges } from "./useHomeBadges";
import { useUnreadByWorkspace } from "../chat/useUnreadByWorkspace";
import { useHomePrefs } from "./useHomePrefs";
import { useHomeWorkspaces } from "./useHomeWorkspaces";
import { useNotice } from "./useNotice";
import { useSyncProgress } from "./useSyncProgress";
import { readRoster } from "./flows";
import { DefaultWorkspacePanel } from "./DefaultWorkspacePanel";
import { useRetainers } from "../rates/ratesVisibility";
import { HomeDialogHost, type HomeDialog } from "./HomeDialogHost";
import { HomeHeader } from "./HomeHeader";
import { HomeToolbar } from "./HomeToolbar";
import { PendingCard } from "./PendingCard";
import { useCardDrag } from "./useCardDrag";
import { useHomeZoom } from "./useHomeZoom";
import { useReadOnFocus } from "./useReadOnFocus";

const MEMBERSHIP_POLL_MS = 12_000;
const ignore = () => undefined;

export interface HomeScreenProps {
  onSessionExpired: () => void;
  /** Switches the Home window to the timesheets of a workspace. */
  onTimesheets?: (workspaceId: string) => void;
  /** Opens the billing rates of a workspace, to set its retainer. */
  onSetRetainer?: (workspaceId: string) => void;
  /** Switches the Home window to its team view, on the team of this workspace. */
  onManageTeam?: (workspaceId: string) => void;
}

/** The Home window's workspaces view: greeting, toolbar, the grid of cards and its dialogs. */
export function HomeScreen({ onSessionExpired, onTimesheets, onSetRetainer, onManageTeam }: HomeScreenProps) {
  const home = useHomeWorkspaces(onSessionExpired);
  const { workspaces, pending, memberships, dueCounts } = home.data;
  const { reload, fetchMemberships } = home;
  const prefs = useHomePrefs();
  const { sortMode, order, starred, defaultId, notNowAt } = prefs.data;
  const { readPrefs, chooseSort, toggleStar, setOrder, notNow } = prefs;
  const badges = useHomeBadges();
  const unread = useUnreadByWorkspace();
  const { openIds, audible, captures, dismissedLive } = badges.data;
  const { read: readBadges, readOpen } = badges;
  const { notice, showNotice } = useNotice();
  // A sync round that applied changes announces them and the calendar's change at once: one reading.
  const reloadSoon = useGatheredRead(useCallback(() => void reload(), [reload]));
  const onApplied = reloadSoon;
  const onFirstRound = useCallback(() => void readPrefs(), [readPrefs]);
  const sync = useSyncProgress(onApplied, onFirstRound);
  const { firstRoundDone, pulling } = sync.data;
  const preparing = sync.loading;
  const { readFirstRound, prepare } = sync;

  const [view, setView] = useState<ViewMode>("active");
  const [search, setSearch] = useState("");
  const [zoom, setZoom] = useHomeZoom();
  const [dialog, setDialog] = useState<HomeDialog | null>(null);
  const [firstName, setFirstName] = useState("");
  const [innerWidth, setInnerWidth] = useState(() => window.innerWidth);
  const [gridWidth, setGridWidth] = useState<number | null>(null);
  const gridRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    void reload();
    void readPrefs();
    readBadges();
    readOpen();
    readFirstRound();
    getAppSettings().then((s) => setFirstName(s.firstName), ignore);
    prepare();
    const poll = setInterval(() => void fetchMemberships(), MEMBERSHIP_POLL_MS);
    const onResize = () => setInnerWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => {
      clearInterval(poll);
      window.removeEventListener("resize", onResize);
    };
  }, [reload, readPrefs, readBadges, readOpen, readFirstRound, prepare, fetchMemberships]);
  useReadOnFocus(useCallback(() => Promise.all([reload(), readBadges()]), [reload, readBadges]));

  useEffect(() => {
    const grid = gridRef.current;
    if (!grid || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => entry && setGridWidth(entry.contentRect.width));
    observer.observe(grid);
    return () => observer.disconnect();
  }, []);

  useShellEvent("calendar-due", (e) => {
    reloadSoon();
    const items = e.payload;
    if (items.length === 1) showNotice(`Due now: ${items[0]?.title ?? ""}`);
    else if (items.length > 1) showNotice(`${items.length} items due now`);
  });
  useShellEvent("calendar-changed", reloadSoon);
  useShellEvent("workspace-repair-reopen", (e) => {
    openWorkspace(e.payload).catch(ignore);
    showNotice("Browser storage repaired - reopening");
  });

  const memberMap = useMemo(() => memberships ?? new Map<string, HomeMembership>(), [memberships]);
  const offersRetainer = onSetRetainer !== undefined;
  // Keyed by the ids alone: a new time today is no reason to ask every workspace's rates again.
  const workspaceIds = workspaces.map((w) => w.id).join("\n");
  const retainers = useRetainers(useMemo(() => (offersRetainer && workspaceIds ? workspaceIds.split("\n") : []), [workspaceIds, offersRetainer]));
  const byId = useMemo(() => new Map(workspaces.map((w) => [w.id, w])), [workspaces]);
  const activeSubsOf = useCallback(
    (id: string) => workspaces.filter((w) => w.parentId === id && w.archivedAt == null),
    [workspaces],
  );

  const cards = useMemo(
    () => sortWorkspaces(cardWorkspaces(workspaces, view, memberMap, search), { mode: sortMode, order, starred, defaultId }),
    [workspaces, view, memberMap, search, sortMode, order, starred, defaultId],
  );
  const groups = view === "active" ? sharedGroups(workspaces, memberMap, search) : [];
  const q = search.trim().toLowerCase();
  const placeholders =
    view === "active" ? pending.filter((p) => !byId.has(p.id) && (!q || p.name.toLowerCase().includes(q))) : [];

  const onNest = useCallback((childId: string, parentId: string) => setDialog({ kind: "nest", childId, parentId }), []);
  const onRefused = useCallback((text: string) => setDialog({ kind: "message", text }), []);
  const { drag, nestTarget, moveMark, displayCards, startDrag, consumeDragClick } = useCardDrag({
    canStart: view === "active" && !search.trim(),
    cards,
    sortMode,
    order,
    byId,
    workspaces,
    memberMap,
    defaultId,
    chooseSort,
    setOrder,
    onNest,
    onRefused,
  });

  const goLive = (ids: string[]) => {
    const capture = captures.find((c) => ids.includes(c.workspaceId));
    if (!capture) return;
    const torn = capture.group.startsWith("torn_");
    (torn ? revealTornTab(capture.group) : openWorkspace(capture.workspaceId))
      .then(() => switchTab(capture.workspaceId, capture.tabId, torn ? capture.group : null))
      .catch(() => badges.forget(capture));
  };

  const restore = async (w: HomeWorkspaceRecord) => {
    if (w.parentId) {
      setDialog({ kind: "restoreSub", id: w.id });
      return;
    }
    const roster = await readRoster(w.id);
    if (!roster.length) {
      await invokeRaw("unarchive_workspace", { id: w.id }).catch(ignore);
      void reload();
      return;
    }
    setDialog({ kind: "roster", id: w.id, roster });
  };

  const size = gridSize(innerWidth, gridWidth, zoom);
  const activeTop = workspaces.filter((w) => !w.parentId && w.archivedAt == null);
  // The panel waits while another dialog is open rather than stacking over it.
  const showDefaultPanel =
    dialog === null &&
    !prefs.loading &&
    firstRoundDone &&
    notNowAt !== workspaces.length &&
    (!defaultId || (workspaces.length > 0 && !workspaces.some((w) => w.id === defaultId && w.archivedAt == null)));
  const topLevelActive = workspaces.filter((w) => !w.parentId && w.archivedAt == null);
  const attentionCount = topLevelActive.filter((w) => {
    const ids = [w.id, ...activeSubsOf(w.id).map((s) => s.id)];
    return ids.some((id) => (dueCounts.get(id) ?? 0) > 0);
  }).length;
  const totalSeconds = workspaces.reduce((n, w) => n + (w.timeTodaySeconds ?? 0), 0);
  const now = new Date();

  const renderCard = (w: HomeWorkspaceRecord, shared: boolean) => {
    const subs = activeSubsOf(w.id);
    const family = [w.id, ...subs.map((s) => s.id)];
    const liveCaptures = captures.filter((c) => family.includes(c.workspaceId));
    const live = cardLive(liveCaptures, dismissedLive);
    const membership = memberMap.get(w.id);
    const archived = w.archivedAt != null;
    const team = teamButtonOf(membership);
    // The workspace's own pages open as tabs of its window, which opens (or comes forward) first.
    const openPage = (page: WorkspacePage) =>
      void openWorkspace(w.id)
        .then(() => homeCreateTab(w.id, `tovelin://${page}`))
        .catch(ignore);
    return (
      <WorkspaceCard
        key={w.id}
        workspace={w}
        archived={archived}
        subNote={archived ? archivedSubNote(w, workspaces) : undefined}
        open={openIds.includes(w.id)}
        openSubs={subs.filter((s) => openIds.includes(s.id)).map((s) => ({ id: s.id, name: s.name }))}
        subs={archived ? [] : subs}
        due={{
          own: dueCounts.get(w.id) ?? 0,
          subs: subs.filter((s) => (dueCounts.get(s.id) ?? 0) > 0).map((s) => ({ name: s.name, count: dueCounts.get(s.id)! })),
        }}
        chat={unread.chat.get(w.id) ?? 0}
        mail={unread.mail.get(w.id) ?? 0}
        live={live}
        audible={family.some((id) => audible.includes(id))}
        starred={starred.has(w.id)}
        isDefault={w.id === defaultId}
        ownActions={!shared}
        detail={seesDetails(membership)}
        canArchive={!shared && (!membership || membership.role === "owner")}
        dragging={drag?.started === true && drag.id === w.id}
        nestZone={drag?.started === true && drag.id !== w.id && !shared}
        nestTarget={nestTarget === w.id}
        moveMark={moveMark?.id === w.id ? moveMark.side : undefined}
        onOpen={() => openWorkspace(w.id).catch(ignore)}
        onToggleStar={() => toggleStar(w.id)}
        onFocusSubs={() => subs.filter((s) => openIds.includes(s.id)).forEach((s) => focusWorkspaceWindows(s.id).catch(ignore))}
        onGoLive={() => goLive(family)}
        onTurnOffLive={() => liveCaptures.forEach((c) => mediaTurnOff(c.tabId).catch(ignore))}
        onDismissLive={() => badges.dismiss(liveCaptures.map((c) => `${c.tabId}:${c.since}`))}
        onBringForward={() => focusWorkspaceWindows(w.id).catch(ignore)}
        onTile={() => tileWorkspaceWindows(w.id).catch(ignore)}
        onClose={() => closeWorkspace(w.id).catch(ignore)}
        onTimesheets={() => onTimesheets?.(w.id)}
        onSetRetainer={
          onSetRetainer && !archived && seesDetails(membership) && retainers.get(w.id) === false ? () => onSetRetainer(w.id) : undefined
        }
        onCalendar={() =>
          openWorkspace(w.id)
            .then(() => homeCreateTab(w.id, "tovelin://calendar"))
            .catch(ignore)
        }
        team={archived ? undefined : team}
        onTeam={() => (team.kind === "manage" && onManageTeam ? onManageTeam(w.id) : openPage("team"))}
        onOpenPage={archived ? undefined : openPage}
        onSettings={() => setDialog({ kind: "edit", id: w.id })}
        onArchive={() => setDialog(w.id === defaultId ? { kind: "defaultArchive" } : { kind: "archive", id: w.id })}
        onRestore={() => void restore(w)}
        onDelete={() => setDialog({ kind: "delete", id: w.id })}
        onRepair={() => repairWorkspaceNow(w.id).then(ignore, ignore)}
        onPointerDown={view === "active" && !shared ? startDrag(w.id) : undefined}
        consumeDragClick={consumeDragClick}
      />
    );
  };

  const draggedWs = drag?.started ? byId.get(drag.id) : undefined;

  return (
    <div className="relative flex h-full flex-col overflow-hidden">
      <HomeHeader
        now={now}
        firstName={firstName}
        view={view}
        activeCount={topLevelActive.length}
        attentionCount={attentionCount}
        archivedCount={cards.length}
        syncing={pulling || !firstRoundDone}
        totalSeconds={totalSeconds}
        offline={home.offline}
      />

      <HomeToolbar
        search={search}
        onSearch={setSearch}
        view={view}
        onView={setView}
        canEdit={(id) => seesDetails(memberMap.get(id))}
        onEdit={(id) => setDialog({ kind: "edit", id })}
        sortMode={sortMode}
        onSort={chooseSort}
        minStep={size.minStep}
        zoom={zoom}
        onZoom={setZoom}
        openCount={openIds.length}
        onCloseAll={() => closeAllWorkspaces().catch(ignore)}
        onAdd={() => setDialog({ kind: "new" })}
      />

      {/* Under the opaque Default Workspace panel the cards are not drawn: each card's shadow
          costs our views' engine tens of ms to repaint, and every change in the panel repainted
          the cards it covers. */}
      <div className={`min-h-0 flex-1 overflow-y-auto px-8 pb-8${showDefaultPanel ? " invisible" : ""}`}>
        {/* The hint's line is kept in the Active view even without a hint: a drag that starts
            in another sort mode shows one, and the cards must not move under the pointer then. */}
        {view === "active" ? (
          <p data-grid-hint className="mb-2 min-h-4 truncate text-xs text-ink-3">
            {drag?.started
              ? "Drop on the middle of a card to nest this workspace under it; anywhere else on a card moves it there"
              : sortMode === "custom"
                ? "Drag cards to arrange your order, or onto the middle of another to nest it"
                : ""}
          </p>
        ) : null}
        {view === "archived" && cards.length === 0 ? (
          <p className="py-10 text-center text-ink-2">Nothing in the archive. Archived workspaces keep their full timesheet history.</p>
        ) : null}
        <div
          ref={gridRef}
          data-testid="workspace-grid"
          className="grid gap-5"
          style={{ gridTemplateColumns: `repeat(${size.columns}, minmax(0, 1fr))`, gridAutoRows: `minmax(${size.cardHeight}px, auto)` }}
        >
          {displayCards.map((w) => renderCard(w, false))}
          {placeholders.map((p) => (
            <PendingCard key={p.id} pending={p} onLeave={() => setDialog({ kind: "leave", pending: p })} />
          ))}
          {view === "active" ? (
            <button
              type="button"
              className="flex items-center justify-center rounded-xl border-2 border-dashed border-line text-ink-2 hover:bg-card"
              onClick={() => setDialog({ kind: "new" })}
            >
              + New workspace
            </button>
          ) : null}
        </div>
        {groups.map((g) => (
          <section key={g.parentId} className="mt-8">
            <h2 className="mb-3 flex items-center gap-2 font-semibold">
              {g.title}
              <span className="rounded-full bg-raise px-2 text-xs font-normal">shared with you</span>
            </h2>
            <div className="grid gap-5" style={{ gridTemplateColumns: `repeat(${size.columns}, minmax(0, 1fr))`, gridAutoRows: `minmax(${size.cardHeight}px, auto)` }}>
              {g.workspaces.map((w) => renderCard(w, true))}
            </div>
          </section>
        ))}
      </div>

      {preparing && workspaces.length === 0 ? (
        <div className="absolute inset-0 flex items-center justify-center bg-app/80 text-ink-2">Preparing your workspaces…</div>
      ) : null}
      {notice ? (
        <div role="status" className="absolute bottom-6 left-1/2 -translate-x-1/2 rounded-md bg-chrome px-4 py-2 text-sm text-white shadow-lg">
          {notice}
        </div>
      ) : null}
      {draggedWs && drag ? <DraggedCard workspace={draggedWs} x={drag.x} y={drag.y} /> : null}

      {showDefaultPanel ? (
        <DefaultWorkspacePanel
          workspaces={activeTop}
          onNotNow={() => notNow(workspaces.length)}
          onChosen={() => {
            void readPrefs();
            void reload();
          }}
        />
      ) : null}
      <HomeDialogHost
        dialog={dialog}
        setDialog={setDialog}
        byId={byId}
        workspaces={workspaces}
        memberships={memberships}
        memberMap={memberMap}
        openIds={openIds}
        activeSubsOf={activeSubsOf}
        reload={() => void reload()}
        restore={restore}
        dropPending={home.dropPending}
      />
    </div>
  );
}
