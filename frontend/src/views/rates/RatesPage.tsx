import { useEffect, useState } from "react";
import { teamMemberships } from "../../ipc/teams";
import { getWorkspace } from "../../ipc/workspaces";
import { RatesScreen } from "./RatesScreen";

/**
 * The internal page "rates" of one workspace. A member whose role is neither owner nor admin is
 * told who sets the rates; until the memberships answer, and when they fail, the screen shows.
 */
export function RatesPage({ workspaceId }: { workspaceId: string }) {
  const [name, setName] = useState<string | null>(null);
  const [memberOnly, setMemberOnly] = useState(false);

  useEffect(() => {
    let live = true;
    setName(null);
    setMemberOnly(false);
    getWorkspace(workspaceId).then(
      (w) => live && setName(w.name),
      () => undefined,
    );
    teamMemberships().then(
      (list) => {
        const m = list.find((x) => x.workspaceId === workspaceId);
        if (live) setMemberOnly(m !== undefined && m.role !== "owner" && m.role !== "admin");
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId]);

  if (memberOnly) {
    return (
      <div className="flex h-full items-center justify-center bg-app p-8 text-ink">
        <section aria-label="Managed by the Workspace owner" className="max-w-md rounded-xl bg-card p-6 shadow-sm">
          <h1 className="text-lg font-semibold">Managed by the Workspace owner</h1>
          <p className="mt-2 text-sm text-ink-2">
            Rates, retainers and invoices for <b>{name ?? "this Workspace"}</b> are set by its owner. Your own rate is applied to your timesheet
            automatically.
          </p>
        </section>
      </div>
    );
  }
  return <RatesScreen locked={{ id: workspaceId, name }} />;
}
