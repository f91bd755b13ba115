import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  accountPrefGet,
  deleteCredential,
  errorText,
  homeCreateTab,
  homeListWorkspaces,
  listCredentialsPage,
  moveCredentials,
  openWorkspace,
  personalFillCount,
  pwshareReconcileNow,
  pwshareStatus,
  revealCredential,
  setCredentialShared,
  teamRoster,
} from "../../ipc";
import { useFrontAgain } from "../../hooks/useFrontAgain";
import { useShellEvent } from "../../hooks/useShellEvent";
import { usePagedRows } from "../../hooks/usePagedRows";
import type { CredView } from "../../ipc/vault";
import { WindowedList } from "../../components/WindowedList";
import { counted } from "../../domain/vault";
import {
  CLIPBOARD_CLEAR_MS,
  COPIED_MS,
  DRAG_START_DISTANCE,
  MOVE_MESSAGE_MS,
  dragBubble,
  dropHint,
  isWeak,
  lengthLine,
  letterOf,
  listSummary,
  maskedPassword,
  moveMessage,
  moveTargets,
  scopeBadge,
  scoreHint,
  siteOf,
  strengthLabel,
  titleOf,
  vaultScore,
  withoutErrorPrefix,
  type CredRow,
  type ListCounts,
  type ListFilter,
  type MoveScope,
  type WorkspaceChoice,
} from "../../domain/vaultList";
import { AddPasswordDialog, type EditTarget } from "./AddPasswordDialog";
import { ImportDialog } from "./ImportDialog";
import { SharingPanel } from "./SharingPanel";
import { ErrorBox, copyText, inputClass, plainButton, primaryButton } from "./fields";
import { Modal } from "./VaultSettingsDialog";

/** A login row's height before it is measured (a row under a letter heading is taller). */
const LOGIN_ROW_HEIGHT = 48;
const loginKey = (row: { id: string }) => row.id;

/** Rows read at a time; the next page is read as the list's end comes into view. */
const PAGE_ROWS = 200;
/** A search is asked of the back end once typing pauses this long. */
const SEARCH_PAUSE_MS = 150;
const NO_COUNTS: ListCounts = { weak: 0, reused: 0, old: 0, personal: 0, xteam: 0, groups: [] };

/** A revealed password goes back under its dots after this long. */
export const REVEAL_HIDE_MS = 30_000;

interface DropTarget {
  key: string;
  scope: MoveScope;
  workspaceId: string | null;
}

interface Drag {
  ids: string[];
  x: number;
  y: number;
}

type Dialog = { kind: "add" } | { kind: "edit"; target: EditTarget } | { kind: "delete"; row: CredRow } | { kind: "import"; v1: boolean };

/** Writes a password to the clipboard and the empty text over it once the delay has passed. */
async function copySecret(text: string): Promise<boolean> {
  const ok = await copyText(text);
  // Not tied to the view: the clipboard is cleared even when the screen has closed meanwhile.
  if (ok) setTimeout(() => void copyText(""), CLIPBOARD_CLEAR_MS);
  return ok;
}

/**
 * The unlocked vault: the side bar of health and workspace access, the list with search, ticks and
 * drag-to-move, and the details pane of the focused login.
 */
export function PasswordManager({
  workspaceId,
  openImportV1 = false,
  onChanged,
}: {
  workspaceId: string;
  openImportV1?: boolean;
  /** Told after a change made here (save, edit, delete, move, import, share), which no sync event follows. */
  onChanged?: () => void;
}) {
  const workspaceView = workspaceId !== "";
  const [workspaces, setWorkspaces] = useState<WorkspaceChoice[]>([]);
  const [fillCount, setFillCount] = useState(0);
  const [share, setShare] = useState({ iManage: false, pendingMigration: 0 });
  const [revealed, setRevealed] = useState<Map<string, string>>(new Map());
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  // The focused login as last read: it stays in the details pane while its page is read again.
  const [focusedRow, setFocusedRow] = useState<CredRow | null>(null);
  const focused = focusedRow?.id ?? null;
  const setFocused = (row: CredRow | null) => setFocusedRow(row);
  const [filter, setFilter] = useState<ListFilter>({ kind: "all" });
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  useEffect(() => {
    const t = setTimeout(() => setQuery(search), SEARCH_PAUSE_MS);
    return () => clearTimeout(t);
  }, [search]);
  const [message, setMessage] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(openImportV1 ? { kind: "import", v1: true } : null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [dropOver, setDropOver] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  // "Over a year old" is judged against the time of the last reload.
  const nowMs = useRef(Date.now());

  // The back end filters, searches, sorts and counts; the list reads it a page at a time. A failed
  // read keeps what is shown.
  const view = useMemo(
    (): Omit<CredView, "now"> => ({
      workspaceId,
      filter: filter.kind,
      ...(filter.kind === "group" ? { group: filter.key } : {}),
      search: query,
    }),
    [workspaceId, filter, query],
  );
  const fetchPage = useCallback((offset: number, limit: number) => listCredentialsPage({ ...view, now: nowMs.current }, offset, limit), [view]);
  const paged = usePagedRows(fetchPage, PAGE_ROWS);
  const { reload: reloadRows } = paged;

  // What beside the rows the screen shows: the workspaces to move to, the fill count and sharing.
  const readSides = useCallback(() => {
    homeListWorkspaces().then(
      (list) =>
        setWorkspaces(
          list
            .filter((w) => w.archivedAt === null || w.archivedAt === undefined)
            .map((w) => ({ id: w.id, name: w.name, parentId: w.parentId ?? null, colour: w.colour ?? null }))
            .sort((a, b) => a.name.localeCompare(b.name)),
        ),
      () => undefined,
    );
    if (workspaceId !== "") {
      personalFillCount(workspaceId).then(setFillCount, () => setFillCount(0));
      pwshareStatus(workspaceId).then((s) => setShare({ iManage: s.iManage, pendingMigration: s.pendingMigration }), () => undefined);
    }
  }, [workspaceId]);
  // The paged list reads its first page itself.
  useEffect(readSides, [readSides]);
  const reload = useCallback(async () => {
    nowMs.current = Date.now();
    reloadRows();
    readSides();
  }, [reloadRows, readSides]);
  useShellEvent("vault-changed", () => void reload());
  // A login saved from a tab's save panel or changed in another window raises no event.
  useFrontAgain(() => void reload());
  // A change made from this screen: its rows and what the screen around it counts are read again.
  const changed = useCallback(async () => {
    await reload();
    onChanged?.();
  }, [reload, onChanged]);

  // Moves into the team vault that wait for a reconcile: asked for once while the view is open.
  const reconciled = useRef(false);
  useEffect(() => {
    if (share.pendingMigration > 0 && !reconciled.current) {
      reconciled.current = true;
      pwshareReconcileNow().then(() => void reload(), () => undefined);
    }
  }, [share.pendingMigration, reload]);

  // Revealed passwords and the transient message go away on their own.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const later = useCallback((ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      fn();
    }, ms);
    timers.current.add(t);
  }, []);
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const listed = paged.rows;
  const listedCount = paged.total ?? 0;
  const counts = paged.last?.counts ?? NO_COUNTS;
  // A workspace lists what fills in its tabs, its personal logins included: "All items", the
  // counts and the score are of those rows, one health figure for each place the screen is shown.
  const shownCount = paged.last?.counts.shown ?? 0;
  const score = vaultScore(counts, shownCount);
  // The details follow a fresh read of the focused row.
  useEffect(() => {
    setFocusedRow((row) => (row === null ? row : (listed.find((r) => r.id === row.id) ?? row)));
  }, [listed]);

  // "Select all" ticks every row the filter and search leave, read or not.
  const selectAll = async () => {
    try {
      const every = await listCredentialsPage({ ...view, now: nowMs.current }, 0, Math.max(1, listedCount));
      setTicked(new Set(every.rows.map((r) => r.id)));
    } catch (e) {
      setActionError(errorText(e));
    }
  };

  const showMessage = (text: string) => {
    setMessage(text);
    later(MOVE_MESSAGE_MS, () => setMessage((m) => (m === text ? null : m)));
  };

  const reveal = async (row: CredRow): Promise<string | null> => {
    const known = revealed.get(row.id);
    if (known !== undefined) return known;
    try {
      return await revealCredential(row.id);
    } catch {
      return null;
    }
  };

  const toggleReveal = async (row: CredRow) => {
    if (revealed.has(row.id)) {
      setRevealed((m) => {
        const next = new Map(m);
        next.delete(row.id);
        return next;
      });
      return;
    }
    const password = await reveal(row);
    if (password === null) return;
    setRevealed((m) => new Map(m).set(row.id, password));
    later(REVEAL_HIDE_MS, () =>
      setRevealed((m) => {
        const next = new Map(m);
        next.delete(row.id);
        return next;
      }),
    );
  };

  const flashCopied = (key: string) => {
    setCopied(key);
    later(COPIED_MS, () => setCopied((c) => (c === key ? null : c)));
  };

  const copyPassword = async (row: CredRow) => {
    const password = await reveal(row);
    if (password === null) return;
    if (await copySecret(password)) flashCopied(`pw:${row.id}`);
  };

  const copyUsername = async (row: CredRow) => {
    if (await copyText(row.username)) flashCopied(`user:${row.id}`);
  };

  const openSite = async (row: CredRow) => {
    let target: string | null = workspaceId || row.workspaceId;
    if (!target) target = await accountPrefGet("org_workspace_id").catch(() => null);
    if (!target) return;
    try {
      await openWorkspace(target);
      await homeCreateTab(target, row.origin);
    } catch (e) {
      setActionError(errorText(e));
    }
  };

  const move = async (ids: string[], scope: MoveScope, wsId: string | null) => {
    setMenuOpen(false);
    try {
      const result = await moveCredentials(ids, scope, wsId);
      showMessage(moveMessage(result.moved, result.skipped));
    } catch (e) {
      showMessage(withoutErrorPrefix(errorText(e)));
    }
    setTicked(new Set());
    await changed();
  };

  const startEdit = async (row: CredRow) => {
    setActionError(null);
    try {
      const password = await revealCredential(row.id);
      setDialog({ kind: "edit", target: { id: row.id, origin: row.origin, username: row.username, password, scope: row.scope } });
    } catch (e) {
      setActionError(errorText(e));
    }
  };

  const toggleShared = async (row: CredRow) => {
    setActionError(null);
    try {
      await setCredentialShared(row.id, row.scope !== "team");
    } catch (e) {
      setActionError(errorText(e));
    }
    await changed();
  };

  // Dragging rows onto the side bar. A press becomes a drag after 8 points of travel.
  const press = useRef<{ id: string; x: number; y: number } | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const endedDrag = useRef(false);
  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const start = press.current;
      if (!start) return;
      if (dragRef.current) {
        dragRef.current = { ...dragRef.current, x: e.clientX, y: e.clientY };
        setDrag(dragRef.current);
        return;
      }
      if (Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) < DRAG_START_DISTANCE) return;
      const ids = tickedRef.current.has(start.id) ? [...tickedRef.current] : [start.id];
      dragRef.current = { ids, x: e.clientX, y: e.clientY };
      setDrag(dragRef.current);
    };
    const onUp = () => {
      press.current = null;
      if (dragRef.current) {
        endedDrag.current = true;
        // The click that ends the drag comes right after this event.
        setTimeout(() => (endedDrag.current = false), 0);
      }
      dragRef.current = null;
      setDrag(null);
      setDropOver(null);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, []);
  const toggleTick = (id: string) =>
    setTicked((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const tickedRef = useRef(ticked);
  tickedRef.current = ticked;

  const dropProps = (target: DropTarget) => ({
    "data-drop-target": target.key,
    "data-drop-over": dropOver === target.key || undefined,
    onMouseEnter: () => dragRef.current && setDropOver(target.key),
    onMouseLeave: () => setDropOver((k) => (k === target.key ? null : k)),
    onMouseUp: () => {
      const active = dragRef.current;
      if (active) void move(active.ids, target.scope, target.workspaceId);
    },
  });

  const sideEntry = (label: string, count: number, f: ListFilter, extra?: { drop?: DropTarget; colour?: string | null }) => {
    const active = JSON.stringify(filter) === JSON.stringify(f);
    return (
      <li key={label + JSON.stringify(f)}>
        <button
          type="button"
          aria-pressed={active}
          className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-[13px] ${active ? "bg-raise font-medium text-ink" : "text-ink-2 hover:bg-raise"} ${
            extra?.drop && dropOver === extra.drop.key ? "ring-2 ring-primary" : ""
          }`}
          onClick={() => setFilter(f)}
          {...(extra?.drop ? dropProps(extra.drop) : {})}
        >
          {extra?.colour ? <span className="h-2.5 w-2.5 rounded-full" style={{ background: extra.colour }} aria-hidden="true" /> : null}
          <span className="mr-auto truncate">{label}</span>
          <span className="text-[12px]">{count}</span>
        </button>
      </li>
    );
  };

  const dragging = drag !== null;
  const targets = moveTargets(workspaceId, workspaces);

  return (
    <div className="flex h-full min-h-0" data-testid="password-manager">
      <aside className="w-64 shrink-0 overflow-y-auto border-r border-line p-3" aria-label="Vault filters">
        <ul>{sideEntry("All items", shownCount, { kind: "all" })}</ul>
        <h3 className="mt-4 px-2 text-[11px] font-semibold uppercase tracking-wide text-ink-2">Vault health</h3>
        <div className="mx-2 mt-2 rounded-lg border border-line p-3" aria-label="Vault score">
          <div className="text-[14px] font-semibold text-ink">Vault score {score}</div>
          <div className="mt-1 h-1.5 rounded bg-line">
            <div className={`h-1.5 rounded ${score >= 80 ? "bg-green-600" : "bg-amber-500"}`} data-good={score >= 80} style={{ width: `${score}%` }} />
          </div>
          <div className="mt-1 text-[12px] text-ink-2">{scoreHint(counts, shownCount)}</div>
        </div>
        <ul className="mt-2">
          {sideEntry("Weak", counts.weak, { kind: "weak" })}
          {sideEntry("Reused", counts.reused, { kind: "reused" })}
          {sideEntry("Over a year old", counts.old, { kind: "old" })}
        </ul>
        <h3 className="mt-4 px-2 text-[11px] font-semibold uppercase tracking-wide text-ink-2">Workspace access</h3>
        <ul className="mt-1" aria-label="Workspace access">
          {counts.personal > 0 || dragging
            ? sideEntry("All Workspaces", counts.personal, { kind: "personal" }, { drop: { key: "personal", scope: "personal", workspaceId: null } })
            : null}
          {counts.xteam > 0 || dragging
            ? sideEntry("All except teams", counts.xteam, { kind: "personal_xteam" }, { drop: { key: "personal_xteam", scope: "personal_xteam", workspaceId: null } })
            : null}
          {counts.groups.map((g) =>
            sideEntry(g.name, g.count, { kind: "group", key: g.key, name: g.name }, {
              colour: g.colour,
              drop: g.workspaceId !== null ? { key: g.key, scope: "workspace", workspaceId: g.workspaceId } : undefined,
            }),
          )}
        </ul>
        {dragging ? <p className="mt-3 px-2 text-[12px] text-ink-2">{dropHint(drag.ids.length)}</p> : null}
      </aside>

      <section className="flex min-w-0 flex-1 flex-col border-r border-line" aria-label="Saved logins">
        <div className="flex items-center gap-2 border-b border-line p-3">
          <input
            type="search"
            className={inputClass}
            placeholder="Search sites, usernames or Workspaces"
            aria-label="Search"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <button type="button" className={plainButton} title="Import passwords from a CSV export or from Tovelin 1" onClick={() => setDialog({ kind: "import", v1: false })}>
            Import
          </button>
          <button type="button" className={primaryButton} onClick={() => setDialog({ kind: "add" })}>
            Add
          </button>
        </div>
        {share.pendingMigration > 0 ? (
          <p className="px-3 pt-2 text-[12px] text-ink-2">
            {counted(share.pendingMigration, "password")} waiting to move into the team vault. Unlock your vault, or wait for the next sync.
          </p>
        ) : null}
        {workspaceView ? <SharingPanel workspaceId={workspaceId} /> : null}
        {workspaceView && fillCount > 0 ? (
          <p className="px-3 pt-2 text-[12px] text-ink-2">{counted(fillCount, "password")} from your personal vault also fill here.</p>
        ) : null}
        <ErrorBox text={actionError} />
        {/* One row of fixed height holds the summary, the selection's actions and the note of a
            move, so that ticking a row or a note coming and going never moves the list under the
            pointer (the next tick would land on another row). */}
        <div className="relative flex h-10 shrink-0 items-center gap-2 px-3 text-[12px] text-ink-2">
          <span data-testid="list-summary" className="shrink-0">{listSummary(listedCount, filter, counts.groups.length)}</span>
          {message ? (
            <span role="status" className="min-w-0 truncate rounded-md bg-raise px-2 py-0.5 text-[13px] text-ink">
              {message}
            </span>
          ) : null}
          {ticked.size > 0 ? (
            <div className="ml-auto flex items-center gap-2 text-[13px] text-ink" aria-label="Selection">
              <span>{ticked.size} selected</span>
              <button type="button" className={plainButton} onClick={() => void selectAll()}>
                Select all {listedCount}
              </button>
              <button type="button" className={plainButton} aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
                Move to…
              </button>
              <button type="button" className={plainButton} onClick={() => setTicked(new Set())}>
                Clear
              </button>
              {menuOpen ? (
                <ul role="menu" aria-label="Move to" className="absolute right-3 top-full z-20 max-h-80 w-64 overflow-y-auto rounded-md border border-line bg-card py-1 shadow-lg">
                  {targets.map((t, i) => (
                    <li key={`${t.scope}:${t.workspaceId}`} role="none">
                      {t.underWorkspaces && !targets[i - 1]?.underWorkspaces ? (
                        <div className="px-3 pb-1 pt-2 text-[11px] font-semibold uppercase text-ink-2">Workspaces</div>
                      ) : null}
                      <button
                        type="button"
                        role="menuitem"
                        className="block w-full whitespace-pre px-3 py-1.5 text-left text-[13px] text-ink hover:bg-raise"
                        onClick={() => void move([...ticked], t.scope, t.workspaceId)}
                      >
                        {t.label}
                      </button>
                    </li>
                  ))}
                </ul>
              ) : null}
            </div>
          ) : listedCount > 0 && !message ? (
            <span>Tick rows to move them.</span>
          ) : null}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto">
          {paged.total === null && !paged.failed ? null : listed.length === 0 ? (
            <p className="p-6 text-center text-[14px] text-ink-2">{query.trim() !== "" ? "No matches." : "Nothing here yet - Add or Import to get started."}</p>
          ) : (
            <WindowedList
              label="Logins"
              items={listed}
              itemKey={loginKey}
              rowHeight={LOGIN_ROW_HEIGHT}
              measure
              className="h-full"
              scrollKey={`logins-${workspaceId}`}
              isSelected={(row) => focused === row.id}
              onActivate={(row) => setFocused(row)}
              onNearEnd={paged.loadMore}
              totalItems={paged.total ?? undefined}
              onWantAll={paged.loadAll}
              onToggle={(row) => toggleTick(row.id)}
              renderItem={(row, index) => {
                const letter = letterOf(row);
                const previous = listed[index - 1];
                const heading = previous === undefined || letterOf(previous) !== letter ? letter : null;
                const title = titleOf(row);
                const site = siteOf(row.origin);
                const named = title !== site;
                return (
                  <>
                    {heading !== null ? <div data-testid="letter-heading" className="bg-app px-3 py-1 text-[11px] font-semibold text-ink-2">{heading}</div> : null}
                    <div
                      data-testid="login-row"
                      data-row-id={row.id}
                      aria-selected={focused === row.id}
                      title="Double-click opens the site's sign-in page. Drag onto a Workspace to move."
                      className={`group flex cursor-default items-center gap-2 px-3 py-2 ${focused === row.id ? "bg-raise" : "hover:bg-raise"}`}
                      onMouseDown={(e) => {
                        if (e.button === 0) press.current = { id: row.id, x: e.clientX, y: e.clientY };
                      }}
                      onClick={() => {
                        if (!endedDrag.current) setFocused(row);
                      }}
                      onDoubleClick={() => void openSite(row)}
                    >
                      <input
                        type="checkbox"
                        aria-label={`Tick ${title}`}
                        checked={ticked.has(row.id)}
                        onClick={(e) => e.stopPropagation()}
                        onChange={() => toggleTick(row.id)}
                      />
                      <span aria-hidden="true" className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-line text-[12px] font-semibold text-ink">
                        {letter}
                      </span>
                      <span className="min-w-0 flex-1">
                        <span className="flex items-center gap-1.5">
                          <span className="truncate text-[14px] text-ink" data-testid="row-host">
                            {title}
                          </span>
                          {isWeak(row) ? <Mark>Weak</Mark> : null}
                          {row.reused ? <Mark>Reused</Mark> : null}
                        </span>
                        <span className="block truncate text-[12px] text-ink-2">
                          {named ? <span data-testid="row-site">{site}</span> : null}
                          {named && row.username !== "" ? " · " : null}
                          <span data-testid="row-username">{row.username}</span>
                        </span>
                      </span>
                      <span className="hidden gap-1 group-hover:flex group-focus-within:flex">
                        {row.username !== "" ? (
                          <IconButton label={copied === `user:${row.id}` ? "Copied" : "Copy username"} onClick={() => void copyUsername(row)} />
                        ) : null}
                        {row.canReveal ? (
                          <IconButton
                            label={copied === `pw:${row.id}` ? "Copied" : "Copy password (clears in 30s)"}
                            onClick={() => void copyPassword(row)}
                          />
                        ) : null}
                        {workspaceView ? <IconButton label="Open site" onClick={() => void openSite(row)} /> : null}
                      </span>
                      <span className="shrink-0 rounded-full border border-line px-2 py-0.5 text-[11px] text-ink-2" data-testid="row-badge">
                        {scopeBadge(row)}
                      </span>
                    </div>
                  </>
                );
              }}
            />
          )}
        </div>
      </section>

      <aside className="w-80 shrink-0 overflow-y-auto p-4" aria-label="Login details">
        {focusedRow ? (
          <Details
            row={focusedRow}
            workspaceView={workspaceView}
            revealed={revealed.get(focusedRow.id) ?? null}
            copied={copied === `pw:${focusedRow.id}`}
            canShare={workspaceView && share.iManage && (focusedRow.scope === "workspace" || focusedRow.scope === "team")}
            onReveal={() => void toggleReveal(focusedRow)}
            onCopy={() => void copyPassword(focusedRow)}
            onLaunch={() => void openSite(focusedRow)}
            onEdit={() => void startEdit(focusedRow)}
            onDelete={() => setDialog({ kind: "delete", row: focusedRow })}
            onShare={() => void toggleShared(focusedRow)}
          />
        ) : (
          <p className="text-[13px] text-ink-2">Select a login to see its details.</p>
        )}
      </aside>

      {drag ? (
        <div className="pointer-events-none fixed z-50 rounded-full bg-primary px-3 py-1 text-[12px] text-white shadow" style={{ left: drag.x + 12, top: drag.y + 12 }} role="status">
          {dragBubble(drag.ids.length)}
        </div>
      ) : null}

      {dialog?.kind === "add" || dialog?.kind === "edit" ? (
        <AddPasswordDialog
          workspaceId={workspaceId}
          editing={dialog.kind === "edit" ? dialog.target : undefined}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            if (dialog.kind === "edit") setRevealed((m) => {
              const next = new Map(m);
              next.delete(dialog.target.id);
              return next;
            });
            void changed();
          }}
        />
      ) : null}
      {dialog?.kind === "delete" ? (
        <DeleteDialog
          row={dialog.row}
          onClose={() => setDialog(null)}
          onDeleted={() => {
            if (focused === dialog.row.id) setFocused(null);
            setDialog(null);
            void changed();
          }}
        />
      ) : null}
      {dialog?.kind === "import" ? (
        <ImportDialog
          workspaceId={workspaceId}
          startWithV1={dialog.v1}
          onClose={(imported) => {
            setDialog(null);
            if (imported) void changed();
          }}
        />
      ) : null}
    </div>
  );
}

function Mark({ children }: { children: ReactNode }) {
  return <span className="rounded bg-amber-100 px-1.5 text-[10px] font-semibold uppercase text-amber-800">{children}</span>;
}

function IconButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      title={label}
      className="rounded border border-line bg-card px-2 py-0.5 text-[11px] text-ink hover:bg-raise"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {label}
    </button>
  );
}

/** The owner of a shared vault as "Shared by" names them. */
function useOwnerName(workspaceId: string | null, wanted: boolean): string {
  const [name, setName] = useState("the Workspace owner");
  useEffect(() => {
    setName("the Workspace owner");
    if (!wanted || !workspaceId) return;
    let live = true;
    teamRoster(workspaceId).then(
      (roster) => {
        const owner = (roster.members ?? []).find((m) => m.role === "owner" && (m.status === undefined || m.status === "active"));
        if (live && owner) setName(owner.name || owner.email || "the Workspace owner");
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId, wanted]);
  return name;
}

function Details(props: {
  row: CredRow;
  workspaceView: boolean;
  revealed: string | null;
  copied: boolean;
  canShare: boolean;
  onReveal: () => void;
  onCopy: () => void;
  onLaunch: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onShare: () => void;
}) {
  const { row } = props;
  const owner = useOwnerName(row.workspaceId, !row.canReveal);
  return (
    <div data-testid="login-details">
      <h2 className="truncate text-[18px] font-semibold text-ink" title={titleOf(row)}>
        {titleOf(row)}
      </h2>
      {titleOf(row) !== siteOf(row.origin) ? <p className="truncate text-[13px] text-ink-2">{siteOf(row.origin)}</p> : null}
      <p className="mt-1 text-[12px] text-ink-2">
        {strengthLabel(row.strength)}
        {row.strength >= 3 ? " ✓" : ""} · Updated {new Date(row.updatedAt).toLocaleDateString()}
      </p>
      <div className="mt-3 flex flex-wrap gap-2">
        {props.workspaceView ? (
          <button type="button" className={plainButton} onClick={props.onLaunch}>
            Launch
          </button>
        ) : null}
        {row.canReveal ? (
          <>
            <button type="button" className={plainButton} onClick={props.onEdit}>
              Edit
            </button>
            <button type="button" className={plainButton} onClick={props.onDelete}>
              Delete
            </button>
          </>
        ) : null}
      </div>
      <dl className="mt-4 text-[13px]">
        <dt className="text-ink-2">Username</dt>
        <dd className="mt-0.5 break-all text-ink" data-testid="details-username">
          {row.username || "-"}
        </dd>
        <dt className="mt-3 text-ink-2">Password</dt>
        <dd className="mt-0.5 flex items-center gap-2">
          <span className="min-w-0 flex-1 break-all font-mono text-ink" data-testid="details-password">
            {props.revealed ?? maskedPassword(row.length)}
          </span>
          {row.canReveal ? (
            <>
              <button type="button" className={plainButton} onClick={props.onReveal}>
                {props.revealed !== null ? "Hide" : "Reveal"}
              </button>
              <button type="button" className={plainButton} title="Copy password (clears in 30s)" onClick={props.onCopy}>
                {props.copied ? "Copied" : "Copy"}
              </button>
            </>
          ) : null}
        </dd>
      </dl>
      {!row.canReveal ? <p className="mt-2 text-[12px] text-ink-2">Shared by {owner}</p> : null}
      <p className="mt-2 text-[12px] text-ink-2">{lengthLine(row)}</p>
      {row.reused ? (
        <p className="mt-2 text-[12px] text-amber-800">This password is also used on other logins - unique passwords keep one leak from opening every door.</p>
      ) : null}
      <p className="mt-3">
        <span className="rounded-full border border-line px-2 py-0.5 text-[11px] text-ink-2">{scopeBadge(row)}</span>
      </p>
      {props.canShare ? (
        <div className="mt-4 rounded-md border border-line p-3 text-[12px]">
          <p className="text-ink-2">{row.scope === "team" ? "Shared with teammates who have password access" : "Not shared with your team."}</p>
          <button type="button" className={`${plainButton} mt-2`} onClick={props.onShare}>
            {row.scope === "team" ? "Keep private" : "Share with the team"}
          </button>
        </div>
      ) : null}
    </div>
  );
}

function DeleteDialog({ row, onClose, onDeleted }: { row: CredRow; onClose: () => void; onDeleted: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await deleteCredential(row.id);
      onDeleted();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Modal label="Delete password?" onClose={onClose} width="w-[420px]">
      <h2 className="text-[18px] font-semibold text-ink">Delete password?</h2>
      <p className="mt-2 text-[14px] text-ink-2">Delete the saved login for {siteOf(row.origin)}?</p>
      <ErrorBox text={error} />
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={busy} onClick={() => void confirm()}>
          Delete
        </button>
      </div>
    </Modal>
  );
}
