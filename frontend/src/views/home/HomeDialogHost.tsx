// The Home window's open dialog, if any, over the workspace cards.
import type { HomeWorkspaceRecord, PendingWorkspace } from "../../ipc/home";
import type { HomeMembership } from "../../domain/home";
import { ArchiveDialog, DefaultCantArchive, DeleteForeverDialog, RestoreSubDialog, RosterDialog, restoreSubSteps } from "./ArchiveDialogs";
import { readRoster, type RosterEntry } from "./flows";
import { EditWorkspaceDialog, LeaveDialog, MessageBox, NestDialog, NewWorkspaceDialog } from "./WorkspaceDialogs";

export type HomeDialog =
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

export function HomeDialogHost({
  dialog,
  setDialog,
  byId,
  workspaces,
  memberships,
  memberMap,
  openIds,
  activeSubsOf,
  reload,
  restore,
  dropPending,
}: {
  dialog: HomeDialog | null;
  setDialog(dialog: HomeDialog | null): void;
  byId: Map<string, HomeWorkspaceRecord>;
  workspaces: HomeWorkspaceRecord[];
  memberships: Map<string, HomeMembership> | null;
  memberMap: Map<string, HomeMembership>;
  openIds: string[];
  activeSubsOf(id: string): HomeWorkspaceRecord[];
  reload(): void;
  restore(workspace: HomeWorkspaceRecord): Promise<void>;
  dropPending(id: string): void;
}) {
  const close = () => setDialog(null);
  const dialogWorkspace = dialog && "id" in dialog ? byId.get(dialog.id) : undefined;
  const memberCounts = memberships ? new Map([...memberships].map(([id, m]) => [id, m.memberCount ?? 0])) : null;
  return (
    <>
      {dialog?.kind === "new" ? <NewWorkspaceDialog onClose={close} onCreated={reload} /> : null}
      {dialog?.kind === "edit" && dialogWorkspace ? <EditWorkspaceDialog workspace={dialogWorkspace} onClose={close} onSaved={reload} /> : null}
      {dialog?.kind === "nest" && byId.get(dialog.childId) && byId.get(dialog.parentId) ? (
        <NestDialog
          child={byId.get(dialog.childId)!}
          parent={byId.get(dialog.parentId)!}
          childMembers={memberMap.get(dialog.childId)?.memberCount ?? 0}
          onClose={close}
          onNested={reload}
          onFailed={(text) => setDialog({ kind: "message", text })}
        />
      ) : null}
      {dialog?.kind === "leave" ? <LeaveDialog pending={dialog.pending} onClose={close} onLeft={() => dropPending(dialog.pending.id)} /> : null}
      {dialog?.kind === "message" ? <MessageBox message={dialog.text} onClose={close} /> : null}
      {dialog?.kind === "defaultArchive" ? <DefaultCantArchive onClose={close} /> : null}
      {dialog?.kind === "archive" && dialogWorkspace ? (
        <ArchiveDialog workspace={dialogWorkspace} subs={activeSubsOf(dialogWorkspace.id)} memberCounts={memberCounts} openIds={openIds} onClose={close} onDone={reload} />
      ) : null}
      {dialog?.kind === "restoreSub" && dialogWorkspace ? (
        <RestoreSubDialog
          sub={dialogWorkspace}
          parent={byId.get(dialogWorkspace.parentId ?? "") ?? null}
          onClose={close}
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
            reload();
          }}
        />
      ) : null}
      {dialog?.kind === "roster" && dialogWorkspace ? <RosterDialog workspace={dialogWorkspace} roster={dialog.roster} onClose={close} onDone={reload} /> : null}
      {dialog?.kind === "delete" && dialogWorkspace ? (
        <DeleteForeverDialog workspace={dialogWorkspace} subs={workspaces.filter((w) => w.parentId === dialogWorkspace.id)} onClose={close} onDone={reload} />
      ) : null}
    </>
  );
}
