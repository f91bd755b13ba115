import { useCallback, useEffect, useState } from "react";
import { accountPrefGet } from "../../ipc/account_prefs";
import { homeCreateTab, openWorkspace } from "../../ipc/home";
import { moveCredentials, revealCredential, setCredentialShared } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import { useFrontAgain } from "../../hooks/useFrontAgain";
import { useShellEvent } from "../../hooks/useShellEvent";
import { WindowedList } from "../../components/WindowedList";
import { counted } from "../../domain/vault";
import { MOVE_MESSAGE_MS, dragBubble, listSummary, moveMessage, moveTargets, vaultScore, withoutErrorPrefix, type CredRow, type MoveScope } from "../../domain/vaultList";
import { AddPasswordDialog, type EditTarget } from "./AddPasswordDialog";
import { DeleteDialog } from "./DeleteDialog";
import { ImportDialog } from "./ImportDialog";
import { LoginDetails } from "./LoginDetails";
import { LoginRow } from "./LoginRow";
import { SelectionBar } from "./SelectionBar";
import { SharingPanel } from "./SharingPanel";
import { ErrorBox, inputClass, plainButton, primaryButton } from "./fields";
import { useCopyFlash } from "./useCopyFlash";
import { useLater } from "./useLater";
import { useLoginList } from "./useLoginList";
import { useRevealed } from "./useRevealed";
import { useRowDrag } from "./useRowDrag";
import { useTeamVaultReconcile, useVaultSides } from "./useVaultSides";
import { VaultSidebar } from "./VaultSidebar";

/** A login row's height before it is measured (a row under a letter heading is taller). */
const LOGIN_ROW_HEIGHT = 48;
const loginKey = (row: { id: string }) => row.id;

type Dialog = { kind: "add" } | { kind: "edit"; target: EditTarget } | { kind: "delete"; row: CredRow } | { kind: "import"; v1: boolean };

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
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  // The focused login as last read: it stays in the details pane while its page is read again.
  const [focusedRow, setFocused] = useState<CredRow | null>(null);
  const focused = focusedRow?.id ?? null;
  const [message, setMessage] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(openImportV1 ? { kind: "import", v1: true } : null);
  const [actionError, setActionError] = useState<string | null>(null);

  const list = useLoginList(workspaceId);
  const { paged, counts, shownCount, query } = list;
  const sides = useVaultSides(workspaceId);
  const { reload: reloadRows } = list;
  const { readSides } = sides;
  const reload = useCallback(async () => {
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
  useTeamVaultReconcile(sides.share.pendingMigration, reload);

  // Revealed passwords, "Copied" and the transient message go away on their own.
  const later = useLater();
  const { revealed, reveal, toggleReveal, forget } = useRevealed(later);
  const { copied, copyPassword, copyUsername } = useCopyFlash(later, reveal);

  const listed = paged.rows;
  const listedCount = paged.total ?? 0;
  const score = vaultScore(counts, shownCount);
  // The details follow a fresh read of the focused row.
  useEffect(() => {
    setFocused((row) => (row === null ? row : (listed.find((r) => r.id === row.id) ?? row)));
  }, [listed]);

  // "Select all" ticks every row the filter and search leave, read or not.
  const selectAll = async () => {
    try {
      setTicked(new Set((await list.readAll()).map((r) => r.id)));
    } catch (e) {
      setActionError(errorText(e));
    }
  };

  const showMessage = (text: string) => {
    setMessage(text);
    later(MOVE_MESSAGE_MS, () => setMessage((m) => (m === text ? null : m)));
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

  const { drag, dropOver, pressRow, endingDrag, dropProps } = useRowDrag(ticked, move);
  const toggleTick = (id: string) =>
    setTicked((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <div className="flex h-full min-h-0" data-testid="password-manager">
      <VaultSidebar filter={list.filter} onFilter={list.setFilter} counts={counts} shownCount={shownCount} score={score} drag={drag} dropOver={dropOver} dropProps={dropProps} />

      <section className="flex min-w-0 flex-1 flex-col border-r border-line" aria-label="Saved logins">
        <div className="flex items-center gap-2 border-b border-line p-3">
          <input
            type="search"
            className={inputClass}
            placeholder="Search sites, usernames or Workspaces"
            aria-label="Search"
            value={list.search}
            onChange={(e) => list.setSearch(e.target.value)}
          />
          <button type="button" className={plainButton} title="Import passwords from a CSV export or from Tovelin 1" onClick={() => setDialog({ kind: "import", v1: false })}>
            Import
          </button>
          <button type="button" className={primaryButton} onClick={() => setDialog({ kind: "add" })}>
            Add
          </button>
        </div>
        {sides.share.pendingMigration > 0 ? (
          <p className="px-3 pt-2 text-[12px] text-ink-2">
            {counted(sides.share.pendingMigration, "password")} waiting to move into the team vault. Unlock your vault, or wait for the next sync.
          </p>
        ) : null}
        {workspaceView ? <SharingPanel workspaceId={workspaceId} /> : null}
        {workspaceView && sides.fillCount > 0 ? (
          <p className="px-3 pt-2 text-[12px] text-ink-2">{counted(sides.fillCount, "password")} from your personal vault also fill here.</p>
        ) : null}
        <ErrorBox text={actionError} />
        {/* One row of fixed height holds the summary, the selection's actions and the note of a
            move, so that ticking a row or a note coming and going never moves the list under the
            pointer (the next tick would land on another row). */}
        <div className="relative flex h-10 shrink-0 items-center gap-2 px-3 text-[12px] text-ink-2">
          <span data-testid="list-summary" className="shrink-0">{listSummary(listedCount, list.filter, counts.groups.length)}</span>
          {message ? (
            <span role="status" className="min-w-0 truncate rounded-md bg-raise px-2 py-0.5 text-[13px] text-ink">
              {message}
            </span>
          ) : null}
          {ticked.size > 0 ? (
            <SelectionBar
              tickedCount={ticked.size}
              listedCount={listedCount}
              targets={moveTargets(workspaceId, sides.workspaces)}
              onSelectAll={() => void selectAll()}
              onMove={(scope, wsId) => void move([...ticked], scope, wsId)}
              onClear={() => setTicked(new Set())}
              menuOpen={menuOpen}
              onMenuOpen={setMenuOpen}
            />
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
              renderItem={(row, index) => (
                <LoginRow
                  row={row}
                  previous={listed[index - 1]}
                  focused={focused === row.id}
                  ticked={ticked.has(row.id)}
                  copied={copied}
                  workspaceView={workspaceView}
                  onPress={(x, y) => pressRow(row.id, x, y)}
                  onChoose={() => {
                    if (!endingDrag()) setFocused(row);
                  }}
                  onOpenSite={() => void openSite(row)}
                  onTick={() => toggleTick(row.id)}
                  onCopyUsername={() => void copyUsername(row)}
                  onCopyPassword={() => void copyPassword(row)}
                />
              )}
            />
          )}
        </div>
      </section>

      <aside className="w-80 shrink-0 overflow-y-auto p-4" aria-label="Login details">
        {focusedRow ? (
          <LoginDetails
            row={focusedRow}
            workspaceView={workspaceView}
            revealed={revealed.get(focusedRow.id) ?? null}
            copied={copied === `pw:${focusedRow.id}`}
            canShare={workspaceView && sides.share.iManage && (focusedRow.scope === "workspace" || focusedRow.scope === "team")}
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
            if (dialog.kind === "edit") forget(dialog.target.id);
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
