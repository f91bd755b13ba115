// What the timesheet hands to its two exports: the period's own entries as workbook lines, named
// and valued one by one, and the workbook request around them.
import type { Period } from "../../domain/billingPeriods";
import { personOf, shareEntries, type RateMap, type RosterPerson, type Summary, type TimeEntry } from "../../domain/timesheet";
import { cellDate, UNKNOWN_PROJECT, type ExportLine, type WorkbookRequest } from "../../domain/timesheetWorkbook";
import type { BillingSettings } from "../../ipc/timesheet";

/** "You" for the user's own and unattributed time, else the roster's name, else e-mail, else "Teammate". */
export function personName(account: string | null, ownAccount: string | null, roster: readonly RosterPerson[]): string {
  if (!account || account === ownAccount) return "You";
  const member = roster.find((m) => m.accountId === account);
  return member?.name || member?.email || "Teammate";
}

export interface LineSource {
  entries: readonly TimeEntry[];
  rates: RateMap;
  settings: BillingSettings;
  projectNames: ReadonlyMap<string, string>;
  ownAccount: string | null;
  roster: readonly RosterPerson[];
  workspace: string;
}

/** Each entry with its share of its category's figures, so that every sheet adds up to the same totals. */
export function exportLines(src: LineSource): ExportLine[] {
  const values = shareEntries(src.entries, src.settings, src.rates, (e) => personOf(e, src.ownAccount));
  return src.entries.map((e) => {
    const v = values.get(e.id)!;
    const project = e.projectId == null ? "" : (src.projectNames.get(e.projectId) ?? UNKNOWN_PROJECT);
    return {
      person: personName(e.account, src.ownAccount, src.roster),
      workspace: src.workspace,
      category: e.categoryName,
      project,
      projectId: e.projectId ?? "",
      startedAtUnix: e.startedAtUnix,
      durationSeconds: e.durationSeconds,
      billedSeconds: v.billedSeconds,
      chargeable: e.chargeable,
      costMinor: v.costMinor,
      billableMinor: v.billableMinor,
      costRateMinor: v.costRateMinor,
      billRateMinor: v.billRateMinor,
      note: e.note ?? "",
    };
  });
}

export interface TimesheetExport {
  workspaceName: string | null;
  generatedBy: string;
  period: Period;
  summary: Summary;
  lines: ExportLine[];
  settings: BillingSettings;
}

/** The workbook of one workspace's own time over one period. */
export function timesheetWorkbookRequest(x: TimesheetExport): WorkbookRequest {
  const s = x.summary;
  return {
    title: x.workspaceName ?? "Workspace",
    generatedBy: x.generatedBy,
    periodLabel: x.period.label,
    startDate: cellDate(x.period.startUnix),
    // The period ends at a midnight, exclusive: its last day is the one before.
    endDate: cellDate(x.period.endUnix - 1),
    currency: x.settings.currency || "GBP",
    lines: x.lines,
    kpis: {
      workedSeconds: s.totalWorkedSeconds,
      costMinor: s.totalCostMinor,
      billableMinor: s.totalBillableMinor,
      plMinor: s.totalPlMinor,
      effRate: s.totalWorkedSeconds > 0 ? s.totalBillableMinor / 100 / (s.totalWorkedSeconds / 3600) : null,
      marginPct: s.totalBillableMinor > 0 ? (s.totalPlMinor / s.totalBillableMinor) * 100 : null,
    },
    withWorkspace: false,
    billing: { incrementMinutes: x.settings.incrementMinutes, mode: x.settings.billingMode },
  };
}
