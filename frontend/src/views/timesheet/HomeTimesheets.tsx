import { useEffect, useState } from "react";
import { homeListWorkspaces } from "../../ipc/home";
import { TimesheetScreen, type TimesheetWorkspace } from "./TimesheetScreen";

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
    <div className="flex h-full flex-col">
      <div className="px-6 pt-4">
        <button type="button" className="rounded-md px-2 py-1 text-sm text-ink-2 hover:bg-raise" onClick={onBack}>
          ← Workspaces
        </button>
      </div>
      <div className="min-h-0 flex-1">
        {workspaces ? <TimesheetScreen workspaces={workspaces} initialWorkspaceId={initialWorkspaceId} onOpenInvoices={onOpenInvoices} /> : null}
      </div>
    </div>
  );
}
