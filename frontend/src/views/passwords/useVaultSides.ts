// What beside the rows the vault screen shows: the workspaces to move to, how many personal
// logins also fill in this workspace, and its sharing.
import { useCallback, useEffect, useRef, useState } from "react";
import { homeListWorkspaces } from "../../ipc/home";
import { personalFillCount, pwshareReconcileNow, pwshareStatus } from "../../ipc/vault";
import type { WorkspaceChoice } from "../../domain/vaultList";

export function useVaultSides(workspaceId: string) {
  const [workspaces, setWorkspaces] = useState<WorkspaceChoice[]>([]);
  const [fillCount, setFillCount] = useState(0);
  const [share, setShare] = useState({ iManage: false, pendingMigration: 0 });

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

  return { workspaces, fillCount, share, readSides };
}

/** Moves into the team vault that wait for a reconcile: asked for once while the screen is open. */
export function useTeamVaultReconcile(pendingMigration: number, reload: () => void) {
  const reconciled = useRef(false);
  useEffect(() => {
    if (pendingMigration > 0 && !reconciled.current) {
      reconciled.current = true;
      pwshareReconcileNow().then(() => void reload(), () => undefined);
    }
  }, [pendingMigration, reload]);
}
