import { useEffect, useState } from "react";
import { createTab } from "../../ipc/tabs";
import { getWorkspace } from "../../ipc/workspaces";
import { TimesheetScreen } from "./TimesheetScreen";

/** The internal page "timesheet": the timesheet of the page's one workspace; invoices open as a tab of it. */
export function TimesheetPage({ workspaceId }: { workspaceId: string }) {
  const [name, setName] = useState("");
  useEffect(() => {
    let live = true;
    getWorkspace(workspaceId).then(
      (w) => live && setName(w.name),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId]);
  return (
    <TimesheetScreen
      workspaces={[{ id: workspaceId, name }]}
      initialWorkspaceId={workspaceId}
      onOpenInvoices={(id) => void createTab(id, null, "tovelin://invoices").catch(() => undefined)}
    />
  );
}
