import { useState } from "react";
import type { Period } from "../../domain/billingPeriods";
import { buildClientPdf } from "../../domain/clientPdf";
import { errorText } from "../../domain/format";
import type { RosterPerson } from "../../domain/timesheet";
import { buildTimesheetWorkbook, clientPdfName, timesheetWorkbookName } from "../../domain/timesheetWorkbook";
import { getInvoiceSettings } from "../../ipc/invoice_settings";
import { debugNote } from "../../ipc/debug_log";
import { syncSession } from "../../ipc/sync_session";
import { saveTimesheetPdf, saveTimesheetXlsx, type BillingSettings } from "../../ipc/timesheet";
import { exportLines, timesheetWorkbookRequest } from "./timesheetExport";
import type { PeriodData } from "./timesheetData";

export interface TimesheetExportsProps {
  workspaceName: string | null;
  period: Period | null;
  data: PeriodData | null;
  settings: BillingSettings | null;
  account: string | null;
  roster: readonly RosterPerson[];
  buttonClass: string;
}

const report = (what: string) => (e: unknown) => debugNote(`export: ${what} failed - ${errorText(e)}`);

/** The owner's "Export" (workbook) and "Client PDFs" (report) actions of the timesheet. */
export function TimesheetExports({ workspaceName, period, data, settings, account, roster, buttonClass }: TimesheetExportsProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const ready = data !== null && settings !== null && period !== null;

  const exportWorkbook = async () => {
    if (!data || !settings || !period) return;
    const session = await syncSession().catch(() => null);
    const lines = exportLines({ ...data, settings, ownAccount: account, roster, workspace: "" });
    const request = timesheetWorkbookRequest({ workspaceName, generatedBy: session?.email ?? "", period, summary: data.summary, lines, settings });
    await saveTimesheetXlsx(timesheetWorkbookName(workspaceName, period.label), buildTimesheetWorkbook(request));
  };

  const exportPdf = async (includeValue: boolean) => {
    if (!data || !settings || !period) return;
    setMenuOpen(false);
    setPreparing(true);
    try {
      const business = await getInvoiceSettings();
      const pdf = await buildClientPdf({ business, workspaceName, periodLabel: period.label, summary: data.summary, billing: settings, includeValue });
      await saveTimesheetPdf(clientPdfName(workspaceName, period.label), pdf);
    } finally {
      setPreparing(false);
    }
  };

  return (
    <>
      <button type="button" className={buttonClass} title="Export to Excel" disabled={!ready} onClick={() => void exportWorkbook().catch(report("workbook"))}>
        Export
      </button>
      <div className="relative">
        <button type="button" className={buttonClass} aria-haspopup="menu" aria-expanded={menuOpen} disabled={!ready || preparing} onClick={() => setMenuOpen((o) => !o)}>
          {preparing ? "Preparing…" : "Client PDFs"}
        </button>
        {menuOpen ? (
          <div role="menu" className="absolute z-10 mt-1 w-64 rounded-md border border-line bg-card p-1 shadow">
            {[
              { value: false, title: "Chargeable time", sub: "Activities and chargeable hours only" },
              { value: true, title: "Chargeable time + value", sub: "Adds a money column (time & materials)" },
            ].map((o) => (
              <button key={o.title} type="button" role="menuitem" className="block w-full rounded px-2 py-1 text-left hover:bg-raise" onClick={() => void exportPdf(o.value).catch(report("report"))}>
                <span className="block text-sm">{o.title}</span>
                <span className="block text-xs text-ink-2">{o.sub}</span>
              </button>
            ))}
          </div>
        ) : null}
      </div>
    </>
  );
}
