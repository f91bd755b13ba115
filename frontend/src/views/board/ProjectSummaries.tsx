import { useCallback, useEffect, useState } from "react";
import { formatMoney } from "../../domain/currency";
import { isoDate } from "../../domain/billingPeriods";
import { useShellEvent } from "../../hooks/useShellEvent";
import { projectSummaries, type ProjectSummary } from "../../ipc/projects";
import { getBillingSettings } from "../../ipc/timesheet";

/** The summaries of a workspace's projects by project id, read again when the calendar changes. */
export function useProjectSummaries(workspaceId: string): Map<string, ProjectSummary> {
  const [byProject, setByProject] = useState(new Map<string, ProjectSummary>());
  const load = useCallback(() => {
    projectSummaries(workspaceId, isoDate(new Date())).then(
      (list) => setByProject(new Map(list.map((s) => [s.projectId, s]))),
      () => setByProject(new Map()),
    );
  }, [workspaceId]);
  useEffect(() => load(), [load]);
  useShellEvent("calendar-changed", load);
  return byProject;
}

/** The workspace's billing currency, the one a project without its own is priced in. */
export function useWorkspaceCurrency(workspaceId: string): string {
  const [currency, setCurrency] = useState("GBP");
  useEffect(() => {
    getBillingSettings(workspaceId).then(
      (s) => setCurrency(s.currency),
      () => undefined,
    );
  }, [workspaceId]);
  return currency;
}

/** "3/5 done", with the overdue ones when there are any: the short form beside a project's name. */
export function summaryCounts(s: ProjectSummary | undefined): string {
  if (!s) return "no tasks";
  const done = `${s.done}/${s.total} done`;
  return s.overdue > 0 ? `${done}, ${s.overdue} overdue` : done;
}

/** A project's tasks and what their estimates cost and bring in at the rates that apply. */
export function ProjectSummaryLine({ summary, currency }: { summary: ProjectSummary | undefined; currency: string }) {
  if (!summary)
    return (
      <p aria-label="Project summary" className="px-3 pt-2 text-xs text-gray-500">
        No tasks yet
      </p>
    );
  const tasks = summary.total === 1 ? "1 task" : `${summary.total} tasks`;
  return (
    <p aria-label="Project summary" className="px-3 pt-2 text-xs text-gray-500">
      {tasks} · {summary.done} done · {summary.overdue} overdue · Estimates: cost {formatMoney(summary.estCostMinor, currency)}, bill{" "}
      {formatMoney(summary.estBillMinor, currency)}
    </p>
  );
}
