import { useEffect, useState } from "react";
import { homeListWorkspaces } from "../../ipc/home";
import { TimesheetScreen, type TimesheetWorkspace } from "./TimesheetScreen";
import { HomePage } from "../home/HomePage";

export interface HomeTimesheetsProps {
  initialWorkspaceId: string;
  onBack: () => void;
  onOpenInvoices: (workspaceId: string) => void;
}

/**
 * The Home window's timesheets view: every active workspace in the chooser. The workspace it was
 * opened for stays on offer even when archived, since archived cards open their timesheets here.
 */
export function HomeTimesheets({ initialWorkspaceId, onBack, onOpenInvoices }: HomeTimesheetsProps) {
  const [workspaces, setWorkspaces] = useState<TimesheetWorkspace[] | null>(null);
  useEffect(() => {
    let live = true;
    homeListWorkspaces().then(
      (list) => live && setWorkspaces(list.filter((w) => w.archivedAt == null || w.id === initialWorkspaceId).map((w) => ({ id: w.id, name: w.name }))),
      () => live && setWorkspaces([]),
    );
    return () => {
      live = false;
    };
  }, [initialWorkspaceId]);
  return (
    <HomePage onBack={onBack}>
      {workspaces ? <TimesheetScreen workspaces={workspaces} initialWorkspaceId={initialWorkspaceId} onOpenInvoices={onOpenInvoices} /> : null}
    </HomePage>
  );
}
