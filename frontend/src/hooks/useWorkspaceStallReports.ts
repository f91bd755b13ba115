import { useReporter } from "../reporting/ReporterContext";
import { useShellEvent } from "./useShellEvent";

/**
 * Reports the navigation and load stalls of one workspace; for the workspace
 * toolbar, which hears every workspace's events and reports only its own.
 */
export function useWorkspaceStallReports(workspaceId: string): void {
  const reporter = useReporter();
  useShellEvent("stall-telemetry", (e) => {
    if (e.payload.workspaceId === workspaceId) reporter.stall(e.payload);
  });
  useShellEvent("loadstall-telemetry", (e) => {
    if (e.payload.workspaceId === workspaceId) reporter.loadStall(e.payload);
  });
}
