import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  accountPrefSet,
  closeAllWorkspaces,
  closeWorkspace,
  focusWorkspaceWindows,
  getAppSettings,
  homeCreateTab,
  invokeRaw,
  mediaTurnOff,
  openWorkspace,
  repairWorkspaceNow,
  revealTornTab,
  switchTab,
  tileWorkspaceWindows,
  type HomeWorkspaceRecord,
  type PendingWorkspace,
} from "../../ipc";
import { useShellEvent } from "../../hooks/useShellEvent";
import { initialsOf } from "../../domain/format";
import {
  archivedSubNote,
  cardWorkspaces,
  clampStep,
  greeting,
  gridSize,
  inNestZone,
  moveInOrder,
  nestRefusal,
  seesDetails,
  sharedGroups,
  teamButtonOf,
  sortWorkspaces,
  SORT_MODES,
  trackedTotal,
  type HomeMembership,
  type ViewMode,
} from "../../domain/home";
import { WorkspaceCard, type CardLive, type WorkspacePage } from "./WorkspaceCard";
import { useHomeBadges } from "./useHomeBadges";
import { useUnreadByWorkspace } from "../chat/useUnreadByWorkspace";
import { useHomePrefs } from "./useHomePrefs";
import { useHomeWorkspaces } from "./useHomeWorkspaces";
import { useNotice } from "./useNotice";
import { useSyncProgress } from "./useSyncProgress";
import { HomeSearch } from "./HomeSearch";
import { EditWorkspaceDialog, LeaveDialog, MessageBox, NestDialog, NewWorkspaceDialog } from "./WorkspaceDialogs";
import { ArchiveDialog, DefaultCantArchive, DeleteForeverDialog, RestoreSubDialog, RosterDialog, restoreSubSteps } from "./ArchiveDialogs";
import { readRoster, type RosterEntry } from "./flows";
import { DefaultWorkspacePanel } from "./DefaultWorkspacePanel";
import { useRetainers } from "../rates/HomeRates";

const ZOOM_KEY = "tovelin.homeZoom";
const MEMBERSHIP_POLL_MS = 12_000;
const ignore = () => undefined;

function readZoom(): number {
  try {
    return clampStep(Number(window.localStorage.getItem(ZOOM_KEY) ?? "0"));
  } catch {
    return 0;
  }
}

type Dialog =
  | { kind: "new" }
  | { kind: "edit"; id: string }
  | { kind: "nest"; childId: string; parentId: string }
  | { kind: "leave"; pending: PendingWorkspace }
  | { kind: "message"; text: string }
  | { kind: "archive"; id: string }
  | { kind: "defaultArchive" }
  | { kind: "restoreSub"; id: string }
  | { kind: "roster"; id: string; roster: RosterEntry[] }
  | { kind: "delete"; id: string };

interface Drag {
  id: string;
  startX: number;
  startY: number;
  started: boolean;
  x: number;
  y: number;
  /** The cards' order when the drag started: what the grid shows until the drop. */
  order?: string[];
}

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
  const onApplied = useCallback(() => void reload(), [reload]);
  const onFirstRound = useCallback(() => void readPrefs(), [readPrefs]);
  const sync = useSyncProgress(onApplied, onFirstRound);
  const { firstRoundDone, pulling } = sync.data;
  const preparing = sync.loading;
  const { readFirstRound, prepare } = sync;

  const [view, setView] = useState<ViewMode>("active");
  const [search, setSearch] = useState("");
  const [zoom, setZoom] = useState(readZoom);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [sortOpen, setSortOpen] = useState(false);
  const [firstName, setFirstName] = useState("");
  const [innerWidth, setInnerWidth] = useState(() => window.innerWidth);
  const [gridWidth, setGridWidth] = useState<number | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [nestTarget, setNestTarget] = useState<string | null>(null);
  const [moveMark, setMoveMark] = useState<{ id: string; side: "before" | "after" } | null>(null);
  const gridRef = useRef<HTMLDivElement | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const suppressClick = useRef(false);
  const pendingStep = useRef<{ timer: ReturnType<typeof setTimeout>; key: string } | null>(null);
  const pendingReorder = useRef<{ id: string; index: number } | null>(null);
  const nestRef = useRef<string | null>(null);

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
    const onFocus = () => {
      void reload();
      readBadges();
    };
    window.addEventListener("resize", onResize);
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(poll);
      window.removeEventListener("resize", onResize);
      window.removeEventListener("focus", onFocus);
    };
  }, [reload, readPrefs, readBadges, readOpen, readFirstRound, prepare, fetchMemberships]);

  useEffect(() => {
    const grid = gridRef.current;
    if (!grid || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => entry && setGridWidth(entry.contentRect.width));
    observer.observe(grid);
    return () => observer.disconnect();
  }, []);

  useShellEvent("calendar-due", (e) => {
    void reload();
    const items = e.payload;
    if (items.length === 1) showNotice(`Due now: ${items[0]?.title ?? ""}`);
    else if (items.length > 1) showNotice(`${items.length} items due now`);
  });
  useShellEvent("calendar-changed", () => void reload());
  useShellEvent("workspace-repair-reopen", (e) => {
    openWorkspace(e.payload).catch(ignore);
    showNotice("Browser storage repaired - reopening");
  });

  const memberMap = useMemo(() => memberships ?? new Map<string, HomeMembership>(), [memberships]);
  const offersRetainer = onSetRetainer !== undefined;
  const retainers = useRetainers(useMemo(() => (offersRetainer ? workspaces.map((w) => w.id) : []), [workspaces, offersRetainer]));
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

  // While dragging, the cards keep the order they had when the drag started. It is the drag's own
  // copy: a read of the stored preferences during the drag (a sync or a focus) brings the order
  // and sort stored before, and the target would slide from under the pointer.
  const dragOrder = drag?.started ? drag.order : undefined;
  const displayCards = useMemo(() => {
    if (!dragOrder) return cards;
    const position = new Map(dragOrder.map((id, i) => [id, i]));
    return [...cards].sort((a, b) => (position.get(a.id) ?? 1e9) - (position.get(b.id) ?? 1e9));
  }, [cards, dragOrder]);

  const clearPendingStep = () => {
    if (pendingStep.current) clearTimeout(pendingStep.current.timer);
    pendingStep.current = null;
  };

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.started) {
        if (Math.abs(e.clientX - d.startX) + Math.abs(e.clientY - d.startY) < 8) return;
        d.started = true;
        suppressClick.current = true;
        const current = cards.map((c) => c.id);
        d.order = current;
        setOrder(current);
        if (sortMode !== "custom") chooseSort("custom");
      }
      d.x = e.clientX;
      d.y = e.clientY;
      setDrag({ ...d });
      const under = document.elementFromPoint?.(e.clientX, e.clientY)?.closest<HTMLElement>("[data-workspace-id]");
      const overId = under?.dataset.workspaceId ?? null;
      if (!under || !overId || overId === d.id || !cards.some((c) => c.id === overId)) {
        clearPendingStep();
        pendingReorder.current = null;
        nestRef.current = null;
        setNestTarget(null);
        setMoveMark(null);
        return;
      }
      const rect = under.getBoundingClientRect();
      const nest = inNestZone(e.clientX - rect.left, e.clientY - rect.top, rect.width, rect.height);
      const key = `${overId}:${nest ? "nest" : "reorder"}`;
      if (pendingStep.current?.key === key) return;
      clearPendingStep();
      if (!nest && nestRef.current) {
        nestRef.current = null;
        setNestTarget(null);
      }
      setMoveMark(null);
      const shown = d.order ?? order;
      const index = shown.indexOf(overId);
      pendingStep.current = {
        key,
        timer: setTimeout(
          () => {
            pendingStep.current = null;
            if (nest) {
              nestRef.current = overId;
              setNestTarget(overId);
              setMoveMark(null);
            } else {
              // The cards stay where they are while the pointer is over them: moving them now
              // would slide the card aimed at from under the pointer. The mark shows where the
              // carried card lands on release.
              setMoveMark({ id: overId, side: shown.indexOf(d.id) < index ? "after" : "before" });
            }
          },
          nest ? 120 : 160,
        ),
      };
      pendingReorder.current = nest ? null : { id: d.id, index };
    };
    const up = () => {
      const d = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      clearPendingStep();
      if (!d?.started) return;
      const target = nestRef.current;
      nestRef.current = null;
      setNestTarget(null);
      setMoveMark(null);
      setOrder((o) => {
        let next = d.order ?? o;
        if (!target && pendingReorder.current) next = moveInOrder(o, pendingReorder.current.id, pendingReorder.current.index);
        pendingReorder.current = null;
        accountPrefSet("home_order", JSON.stringify(next)).catch(ignore);
        return next;
      });
      if (target) {
        const child = byId.get(d.id);
        const parent = byId.get(target);
        if (!child || !parent) return;
        const refusal = nestRefusal(child, parent, workspaces, memberMap, defaultId);
        setDialog(refusal ? { kind: "message", text: refusal } : { kind: "nest", childId: child.id, parentId: parent.id });
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    // The listeners follow one drag; they read the latest lists through this render's closure.
  }, [drag, cards, sortMode, order, byId, workspaces, memberMap, defaultId, chooseSort, setOrder]);

  const startDrag = (id: string) => (e: React.PointerEvent) => {
    if (e.button !== 0 || view !== "active" || search.trim()) return;
    suppressClick.current = false;
    const d = { id, startX: e.clientX, startY: e.clientY, started: false, x: e.clientX, y: e.clientY };
    dragRef.current = d;
    setDrag(d);
  };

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
    const live: CardLive | null = liveCaptures.length
      ? {
          cam: liveCaptures.some((c) => c.cam),
          mic: liveCaptures.some((c) => c.mic),
          since: Math.min(...liveCaptures.map((c) => c.since)),
          dismissed: liveCaptures.every((c) => dismissedLive.has(`${c.tabId}:${c.since}`)),
        }
      : null;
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
        consumeDragClick={() => {
          const was = suppressClick.current;
          suppressClick.current = false;
          return was;
        }}
      />
    );
  };

  const dialogWorkspace = dialog && "id" in dialog ? byId.get(dialog.id) : undefined;
  const memberCounts = memberships ? new Map([...memberships].map(([id, m]) => [id, m.memberCount ?? 0])) : null;
  const draggedWs = drag?.started ? byId.get(drag.id) : undefined;

  return (
    <div className="relative flex h-full flex-col overflow-hidden">
      <div className="flex items-start justify-between px-8 pt-6">
        <div>
          <h1 className="sr-only">Home</h1>
          <h2 className="text-2xl font-semibold">{greeting(now.getHours(), firstName)}</h2>
          {home.offline ? (
            <p role="status" className="text-sm font-medium text-[var(--tint-red-fg)]">
              Offline - Tovelin cannot reach its service. Shared workspaces show your access as last seen; changes wait until you are back online.
            </p>
          ) : null}
          <p className="text-sm text-ink-2">
            {view === "active"
              ? `${now.toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" })} · ${topLevelActive.length} active${
                  attentionCount ? ` · ${attentionCount} need your attention` : ""
                }`
              : `${cards.length} archived`}
          </p>
        </div>
        {pulling || !firstRoundDone ? (
          <span title="Your Workspaces and time are arriving from the cloud" className="ml-auto mr-4 self-center rounded-full bg-card px-3 py-1 text-xs text-ink-2">
            Syncing your workspaces…
          </span>
        ) : null}
        {totalSeconds > 0 ? (
          <div className="text-right">
            <div className="text-xl font-semibold">{trackedTotal(totalSeconds)}</div>
            <div className="text-xs text-ink-3">tracked today</div>
          </div>
        ) : null}
      </div>

      <div className="flex flex-wrap items-center gap-2 px-8 py-4">
        <HomeSearch
          value={search}
          onChange={setSearch}
          enabled={view === "active"}
          canEdit={(id) => seesDetails(memberMap.get(id))}
          onEdit={(id) => setDialog({ kind: "edit", id })}
        />
        <div className="relative">
          <button type="button" title="Sort order" aria-haspopup="menu" className="rounded-md border border-line bg-card px-3 py-1.5 text-sm" onClick={() => setSortOpen((o) => !o)}>
            {SORT_MODES.find(([m]) => m === sortMode)![1]}
          </button>
          {sortOpen ? (
            <div role="menu" className="absolute z-40 mt-1 w-40 rounded-md bg-card py-1 shadow-lg">
              {SORT_MODES.map(([mode, label]) => (
                <button
                  key={mode}
                  type="button"
                  role="menuitemradio"
                  aria-checked={mode === sortMode}
                  className="block w-full px-3 py-1 text-left text-sm hover:bg-raise"
                  onClick={() => {
                    setSortOpen(false);
                    chooseSort(mode);
                  }}
                >
                  {mode === sortMode ? "✓ " : ""}
                  {label}
                </button>
              ))}
            </div>
          ) : null}
        </div>
        <div role="group" aria-label="View" className="flex rounded-md border border-line bg-card text-sm">
          {(["active", "archived"] as const).map((v) => (
            <button key={v} type="button" aria-pressed={view === v} className={`px-3 py-1.5 ${view === v ? "bg-primary text-white" : ""}`} onClick={() => setView(v)}>
              {v === "active" ? "Active" : "Archived"}
            </button>
          ))}
        </div>
        <input
          type="range"
          aria-label="Workspace card size"
          title="Card size — drag to fit more or fewer workspaces per row"
          min={size.minStep}
          max={3}
          step={1}
          value={Math.max(size.minStep, zoom)}
          onChange={(e) => {
            const step = clampStep(Number(e.target.value));
            setZoom(step);
            try {
              window.localStorage.setItem(ZOOM_KEY, String(step));
            } catch {
              // The size still applies for this session.
            }
          }}
        />
        <div className="ml-auto flex gap-2">
          {openIds.length ? (
            <button type="button" title="Close all open workspace windows" className="rounded-md border border-line bg-card px-3 py-1.5 text-sm" onClick={() => closeAllWorkspaces().catch(ignore)}>
              {`Close all ${openIds.length}`}
            </button>
          ) : null}
          <button type="button" className="rounded-md bg-primary px-3 py-1.5 text-sm font-semibold text-white" onClick={() => setDialog({ kind: "new" })}>
            Add Workspace
          </button>
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto px-8 pb-8">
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
          style={{ gridTemplateColumns: `repeat(${size.columns}, minmax(0, 1fr))`, gridAutoRows: `${size.cardHeight}px` }}
        >
          {displayCards.map((w) => renderCard(w, false))}
          {placeholders.map((p) => {
            const owner = p.ownerName;
            return (
              <div
                key={p.id}
                className="flex flex-col rounded-xl bg-card p-4 shadow-sm"
                style={{ borderTop: `3px solid ${p.colour || "#9C9AA8"}` }}
                title={`${p.name} - waiting for ${owner || "its owner"} to migrate to V2`}
              >
                <div className="flex items-center gap-3">
                  <div className="flex h-12 w-12 items-center justify-center rounded-lg bg-raise font-semibold">{initialsOf(p.name)}</div>
                  <div className="min-w-0">
                    <div className="truncate font-semibold">{p.name}</div>
                    <span className="rounded-full bg-raise px-2 text-xs">Still on V1</span>
                  </div>
                </div>
                <p className="mt-3 flex-1 text-sm text-ink-2">{`Waiting for ${owner || "the workspace owner"} to migrate to V2 before you can use this.`}</p>
                <button type="button" title="Leave - remove this placeholder" className="self-end text-sm text-primary underline" onClick={() => setDialog({ kind: "leave", pending: p })}>
                  Leave
                </button>
              </div>
            );
          })}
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
            <div className="grid gap-5" style={{ gridTemplateColumns: `repeat(${size.columns}, minmax(0, 1fr))`, gridAutoRows: `${size.cardHeight}px` }}>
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
      {draggedWs && drag ? (
        <div className="pointer-events-none fixed z-50 flex items-center gap-2 rounded-md bg-card px-2 py-1 text-sm shadow-lg" style={{ left: drag.x + 12, top: drag.y + 12 }}>
          {draggedWs.logo ? <img alt="" src={draggedWs.logo} className="h-4 w-4" /> : <span className="text-xs font-semibold">{initialsOf(draggedWs.name)}</span>}
          <span>{draggedWs.name}</span>
        </div>
      ) : null}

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
      {dialog?.kind === "new" ? <NewWorkspaceDialog onClose={() => setDialog(null)} onCreated={() => void reload()} /> : null}
      {dialog?.kind === "edit" && dialogWorkspace ? (
        <EditWorkspaceDialog workspace={dialogWorkspace} onClose={() => setDialog(null)} onSaved={() => void reload()} />
      ) : null}
      {dialog?.kind === "nest" && byId.get(dialog.childId) && byId.get(dialog.parentId) ? (
        <NestDialog
          child={byId.get(dialog.childId)!}
          parent={byId.get(dialog.parentId)!}
          childMembers={memberMap.get(dialog.childId)?.memberCount ?? 0}
          onClose={() => setDialog(null)}
          onNested={() => void reload()}
          onFailed={(text) => setDialog({ kind: "message", text })}
        />
      ) : null}
      {dialog?.kind === "leave" ? (
        <LeaveDialog
          pending={dialog.pending}
          onClose={() => setDialog(null)}
          onLeft={() => home.dropPending(dialog.pending.id)}
        />
      ) : null}
      {dialog?.kind === "message" ? <MessageBox message={dialog.text} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "defaultArchive" ? <DefaultCantArchive onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "archive" && dialogWorkspace ? (
        <ArchiveDialog
          workspace={dialogWorkspace}
          subs={activeSubsOf(dialogWorkspace.id)}
          memberCounts={memberCounts}
          openIds={openIds}
          onClose={() => setDialog(null)}
          onDone={() => void reload()}
        />
      ) : null}
      {dialog?.kind === "restoreSub" && dialogWorkspace ? (
        <RestoreSubDialog
          sub={dialogWorkspace}
          parent={byId.get(dialogWorkspace.parentId ?? "") ?? null}
          onClose={() => setDialog(null)}
          onChoice={async (choice) => {
            const sub = dialogWorkspace;
            try {
              await restoreSubSteps(sub.id, choice);
            } catch {
              return;
            }
            setDialog(null);
            const parent = byId.get(sub.parentId ?? "");
            if (choice === "both" && parent) {
              await restore({ ...parent, parentId: parent.parentId ?? null });
              return;
            }
            const roster = await readRoster(sub.id);
            if (roster.length) setDialog({ kind: "roster", id: sub.id, roster });
            void reload();
          }}
        />
      ) : null}
      {dialog?.kind === "roster" && dialogWorkspace ? (
        <RosterDialog workspace={dialogWorkspace} roster={dialog.roster} onClose={() => setDialog(null)} onDone={() => void reload()} />
      ) : null}
      {dialog?.kind === "delete" && dialogWorkspace ? (
        <DeleteForeverDialog
          workspace={dialogWorkspace}
          subs={workspaces.filter((w) => w.parentId === dialogWorkspace.id)}
          onClose={() => setDialog(null)}
          onDone={() => void reload()}
        />
      ) : null}
    </div>
  );
}
