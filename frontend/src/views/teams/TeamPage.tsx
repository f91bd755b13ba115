// The workspace window's team page: the Teams view's panel for this one workspace, or, while nobody
// shares the workspace yet, the form that sends its first invitation.
import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { teamMembershipsFull, type FullMembership } from "../../ipc/teams";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { InviteForm } from "./InviteForm";
import { TeamPanel } from "./TeamPanel";

const message = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : "Something went wrong.");

export function TeamPage({ workspaceId }: { workspaceId: string }) {
  const [membership, setMembership] = useState<FullMembership | null | undefined>(undefined);
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [left, setLeft] = useState(false);
  const load = useCallback(() => {
    teamMembershipsFull().then(
      (list) => {
        setMembership(list.find((m) => m.workspaceId === workspaceId) ?? null);
        setError(null);
      },
      (e) => setError(message(e)),
    );
    listWorkspaces().then(
      (list) => setWorkspace(list.find((w) => w.id === workspaceId) ?? null),
      () => setWorkspace(null),
    );
  }, [workspaceId]);
  useEffect(load, [load]);
  useShellEvent("sync-applied", load);

  const name = workspace?.name ?? "this workspace";
  let body;
  if (left) body = <p role="status" className="text-ink-2">{`You left ${name}. Its data is removed from this computer.`}</p>;
  else if (error) body = <p role="alert" className="text-danger">{error}</p>;
  else if (membership === undefined) body = <p className="text-ink-2">Loading the team…</p>;
  else if (membership)
    body = (
      <section aria-label="Team" className="rounded-lg bg-card p-4">
        <TeamPanel membership={membership} name={workspace?.name ?? "Shared workspace"} onLeft={() => setLeft(true)} onChanged={load} />
      </section>
    );
  else if (workspace && !workspace.archivedAt)
    body = (
      <section aria-label="Invite to a workspace" className="rounded-lg bg-card p-4">
        <p className="text-sm text-ink-2">{`Nobody else is in ${name} yet. Invite someone to work in it with you.`}</p>
        <InviteForm workspaceId={workspaceId} workspaceName={workspace.name} onSent={load} />
      </section>
    );
  else body = <p className="text-ink-2">{`Nobody else is in ${name}.`}</p>;

  return (
    <div className="h-full overflow-auto p-6">
      <h1 className="mb-4 text-xl font-semibold">{workspace ? `Team of ${workspace.name}` : "Team"}</h1>
      {body}
    </div>
  );
}
