// The timesheet workbook: every line of tracked time as six sheets (summary, people, categories,
// projects, detailed activity, KPIs) for the business's own books, and the file names of exports.
import { bytesToBase64 } from "./base64";
import { roundingKind } from "./timeRounding";
import { xlsxBytes, type CellValue, type DateCell, type MoneyCell, type Sheet } from "./xlsx";

/** One time entry as the export sees it, valued and named by the caller. */
export interface ExportLine {
  person: string;
  workspace: string;
  category: string;
  project: string;
  projectId: string;
  startedAtUnix: number;
  durationSeconds: number;
  /** The entry's share of its category's billed time. */
  billedSeconds: number;
  chargeable: boolean;
  costMinor: number;
  billableMinor: number;
  costRateMinor: number;
  billRateMinor: number;
  note: string;
}

export interface WorkbookKpis {
  workedSeconds: number;
  costMinor: number;
  billableMinor: number;
  plMinor: number;
  effRate: number | null;
  marginPct: number | null;
}

export interface WorkbookBilling {
  incrementMinutes: number;
  mode: string;
}

export interface WorkbookRequest {
  title: string;
  generatedBy: string;
  periodLabel: string;
  startDate: DateCell;
  endDate: DateCell;
  currency: string;
  lines: readonly ExportLine[];
  kpis: WorkbookKpis;
  withWorkspace: boolean;
  billing?: WorkbookBilling | null;
}

export const UNKNOWN_PROJECT = "Unknown project";
const NO_PROJECT = "No project";

const pad2 = (n: number) => String(n).padStart(2, "0");
/** The local calendar day of a Unix time as a date cell. */
export function cellDate(unix: number): DateCell {
  const d = new Date(unix * 1000);
  return { date: `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}` };
}
/** "09:05": the local time of day of a Unix time. */
export function cellTime(unix: number): string {
  const d = new Date(unix * 1000);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}
export const hoursCell = (seconds: number): number => Math.round(seconds / 36) / 100;
export const moneyCell = (minor: number): MoneyCell => ({ money: Math.round(minor) / 100 });
const yesNo = (b: boolean) => (b ? "Y" : "N");

/**
 * Every run of characters other than letters and digits of any script (with their accents), "_" and
 * "-" becomes one "_"; none is left at either end. A name typed as "Café Lumière" stays readable.
 */
export function cleanFilePart(text: string): string {
  return text.normalize("NFC").replace(/[^\p{L}\p{M}\p{N}_-]+/gu, "_").replace(/^_+|_+$/g, "");
}
export const timesheetWorkbookName = (workspace: string | null, periodLabel: string) =>
  `${cleanFilePart(workspace || "Workspace")}_${cleanFilePart(periodLabel)}.xlsx`;
export const clientPdfName = (workspace: string | null, periodLabel: string) =>
  `${cleanFilePart(workspace || "Workspace")}_${cleanFilePart(periodLabel)}_report.pdf`;

/** The three sentences that explain how billed hours come about. */
export function billingSentences(billing: WorkbookBilling): [string, string, string] {
  const unit = billing.incrementMinutes === 60 ? "1-hour" : `${billing.incrementMinutes}-minute`;
  const first =
    billing.mode === "start"
      ? `Time is billed in ${unit} increments, each one charged in full as soon as it starts.`
      : `Time is billed in ${unit} increments, each one charged only once it is complete.`;
  const second =
    roundingKind(billing.incrementMinutes) === "perEntry"
      ? "Every entry is rounded on its own (the 6-minute legal convention), which is why Billed Hours can differ from the hours worked."
      : "Rounding applies to each task's total for the period rather than to each session, which is why Billed Hours can differ from the hours worked.";
  return [first, second, "Hours on the Summary and Detailed Activity sheets are as worked."];
}

export interface ProjectExportRow {
  label: string;
  seconds: number;
  costMinor: number;
  billableMinor: number;
}

/**
 * Lines by project: one "No project" group (last), one "Unknown project" group, one group per
 * project id (or name without one); the others by time, largest first. A name shared by several
 * groups is told apart by its workspaces when the export has them, then by a counter.
 */
export function projectRows(lines: readonly ExportLine[], withWorkspace: boolean): ProjectExportRow[] {
  const groups = new Map<string, { name: string; none: boolean; workspaces: Set<string>; seconds: number; cost: number; billable: number }>();
  for (const l of lines) {
    const none = !l.projectId && !l.project;
    const key = none ? "none" : l.project === UNKNOWN_PROJECT ? "unknown" : l.projectId ? `id:${l.projectId}` : `name:${l.project}`;
    const g = groups.get(key) ?? { name: none ? NO_PROJECT : l.project, none, workspaces: new Set<string>(), seconds: 0, cost: 0, billable: 0 };
    g.workspaces.add(l.workspace);
    g.seconds += l.durationSeconds;
    g.cost += l.costMinor;
    g.billable += l.billableMinor;
    groups.set(key, g);
  }
  const ordered = [...groups.values()].sort((a, b) => (a.none !== b.none ? (a.none ? 1 : -1) : b.seconds - a.seconds));
  const nameCount = new Map<string, number>();
  for (const g of ordered) nameCount.set(g.name, (nameCount.get(g.name) ?? 0) + 1);
  const seen = new Map<string, number>();
  return ordered.map((g) => {
    let label = g.name;
    if (nameCount.get(g.name)! > 1 && withWorkspace) label = `${g.name} (${[...g.workspaces].sort().join(", ")})`;
    const n = (seen.get(label) ?? 0) + 1;
    seen.set(label, n);
    return { label: n > 1 ? `${label} (${n})` : label, seconds: g.seconds, costMinor: g.cost, billableMinor: g.billable };
  });
}

const byLocale = (a: string, b: string) => a.localeCompare(b);

/** The hourly rate a Summary row shows, in major units. */
function shownRate(amountMinor: number, seconds: number, shared: number | null, count: number): number {
  if (seconds === 0) return 0;
  const hours = seconds / 3600;
  const implied = amountMinor / hours;
  if (shared !== null && Math.abs(shared - implied) <= (count * 0.5) / hours + 1) return shared / 100;
  return Math.round(implied) / 100;
}

function summarySheet(req: WorkbookRequest, lines: readonly ExportLine[]): Sheet {
  const cur = req.currency;
  type Group = { person: string; workspace: string; category: string; day: string; chargeable: boolean; first: number; seconds: number; billed: number; cost: number; billable: number; count: number; costRate: number | null; billRate: number | null };
  const groups = new Map<string, Group>();
  for (const l of lines) {
    const day = cellDate(l.startedAtUnix).date;
    const key = JSON.stringify([l.person, l.workspace, l.category, day, l.chargeable]);
    const g = groups.get(key);
    if (!g) {
      groups.set(key, { person: l.person, workspace: l.workspace, category: l.category, day, chargeable: l.chargeable, first: l.startedAtUnix, seconds: l.durationSeconds, billed: l.billedSeconds, cost: l.costMinor, billable: l.billableMinor, count: 1, costRate: l.costRateMinor, billRate: l.billRateMinor });
      continue;
    }
    g.seconds += l.durationSeconds;
    g.billed += l.billedSeconds;
    g.cost += l.costMinor;
    g.billable += l.billableMinor;
    g.count += 1;
    if (g.costRate !== l.costRateMinor) g.costRate = null;
    if (g.billRate !== l.billRateMinor) g.billRate = null;
  }
  const rows = [...groups.values()].sort(
    (a, b) => byLocale(a.person, b.person) || byLocale(a.workspace, b.workspace) || a.first - b.first || byLocale(a.category, b.category),
  );
  const header = ["Person", ...(req.withWorkspace ? ["Workspace"] : []), `Hourly Cost Rate (${cur})`, `Hourly Bill Rate (${cur})`, "Category", "Date", "Hours", "Chargeable?", `Cost (${cur})`, `Billable (${cur})`, `P&L (${cur})`];
  const table: CellValue[][] = [
    [...header],
    ...rows.map((g) => [
      g.person,
      ...(req.withWorkspace ? [g.workspace] : []),
      { money: shownRate(g.cost, g.seconds, g.costRate, g.count) },
      // The billable value is on billed time, so its rate is read against billed time.
      { money: g.chargeable ? shownRate(g.billable, g.billed, g.billRate, g.count) : 0 },
      g.category,
      { date: g.day },
      hoursCell(g.seconds),
      yesNo(g.chargeable),
      moneyCell(g.cost),
      moneyCell(g.billable),
      moneyCell(g.billable - g.cost),
    ]),
  ];
  // The report's particulars sit beside the table after one empty column, on fixed rows.
  const block: Array<[number, string, CellValue]> = [
    [0, `${req.title} Time Report`, ""],
    [1, "Generated by:", req.generatedBy],
    [2, "Start Date:", req.startDate],
    [3, "End Date:", req.endDate],
  ];
  if (req.billing) {
    block.push([5, "Billing:", billingSentences(req.billing)[0]]);
    block.push([6, "Hours here:", "as worked - see Categories for Billed Hours"]);
  }
  const at = header.length + 1;
  for (const [row, label, value] of block) {
    while (table.length <= row) table.push([]);
    const cells = table[row]!;
    while (cells.length < at) cells.push(null);
    cells[at] = label;
    cells[at + 1] = value;
  }
  return { name: "Summary", rows: table, widths: [...header.map((h) => Math.max(12, h.length + 2)), 4, 22, 20] };
}

interface Totals {
  seconds: number;
  cost: number;
  billable: number;
}

function peopleSheet(cur: string, lines: readonly ExportLine[]): { sheet: Sheet; total: Totals } {
  const people = new Map<string, Totals>();
  for (const l of lines) {
    const p = people.get(l.person) ?? { seconds: 0, cost: 0, billable: 0 };
    p.seconds += l.durationSeconds;
    p.cost += l.costMinor;
    p.billable += l.billableMinor;
    people.set(l.person, p);
  }
  const total = [...people.values()].reduce((t, p) => ({ seconds: t.seconds + p.seconds, cost: t.cost + p.cost, billable: t.billable + p.billable }), { seconds: 0, cost: 0, billable: 0 });
  const row = (name: string, p: Totals): CellValue[] => [name, hoursCell(p.seconds), moneyCell(p.cost), moneyCell(p.billable), moneyCell(p.billable - p.cost)];
  const rows: CellValue[][] = [
    ["Person", "Hours", `Cost (${cur})`, `Billable (${cur})`, `P&L (${cur})`],
    ...[...people].sort((a, b) => b[1].billable - a[1].billable).map(([name, p]) => row(name, p)),
    row("Total", total),
  ];
  return { sheet: { name: "People", rows, widths: [24, 10, 14, 16, 14] }, total };
}

function categoriesSheet(req: WorkbookRequest, lines: readonly ExportLine[], people: Totals): Sheet {
  const cur = req.currency;
  const billing = req.billing ?? null;
  // The lines already carry their share of each category's billed time and value: the sheet adds
  // them up and never prices time again, so it agrees with the other sheets and the screen.
  const categories = new Map<string, { chargeable: boolean; seconds: number; billedSeconds: number; cost: number; value: number }>();
  for (const l of lines) {
    const c = categories.get(l.category) ?? { chargeable: l.chargeable, seconds: 0, billedSeconds: 0, cost: 0, value: 0 };
    c.seconds += l.durationSeconds;
    c.billedSeconds += l.billedSeconds;
    c.cost += l.costMinor;
    c.value += l.billableMinor;
    categories.set(l.category, c);
  }
  const rows = [...categories].map(([name, c]) => ({ name, ...c, billedHere: billing !== null && c.chargeable }));
  rows.sort((a, b) => b.seconds - a.seconds);
  const sum = (f: (r: (typeof rows)[number]) => number) => rows.reduce((s, r) => s + f(r), 0);
  const table: CellValue[][] = [
    ["Category", "Hours", "Billed Hours", `Cost (${cur})`, `Billable (${cur})`, `P&L (${cur})`],
    ...rows.map((r) => [r.name, hoursCell(r.seconds), r.billedHere ? hoursCell(r.billedSeconds) : null, moneyCell(r.cost), moneyCell(r.value), moneyCell(r.value - r.cost)]),
    [
      "Total",
      hoursCell(people.seconds),
      billing ? hoursCell(sum((r) => (r.billedHere ? r.billedSeconds : 0))) : null,
      moneyCell(sum((r) => r.cost)),
      moneyCell(sum((r) => r.value)),
      moneyCell(sum((r) => r.value - r.cost)),
    ],
  ];
  if (billing) table.push([], ["How this is billed"], ...billingSentences(billing).map((s) => [s]));
  return { name: "Categories", rows: table, widths: [28, 10, 13, 14, 16, 14] };
}

function projectsSheet(req: WorkbookRequest, lines: readonly ExportLine[], people: Totals): Sheet {
  const cur = req.currency;
  const row = (label: string, t: Totals): CellValue[] => [label, hoursCell(t.seconds), moneyCell(t.cost), moneyCell(t.billable), moneyCell(t.billable - t.cost)];
  return {
    name: "Projects",
    rows: [
      ["Project", "Hours", `Cost (${cur})`, `Billable (${cur})`, `P&L (${cur})`],
      ...projectRows(lines, req.withWorkspace).map((p) => row(p.label, { seconds: p.seconds, cost: p.costMinor, billable: p.billableMinor })),
      row("Total", people),
      [],
      ["Hours and amounts are as worked - see Categories for Billed Hours."],
    ],
    widths: [28, 10, 14, 16, 14],
  };
}

function activitySheet(req: WorkbookRequest, lines: readonly ExportLine[]): Sheet {
  const withProject = lines.some((l) => l.project !== "");
  type Column = [string, (l: ExportLine) => CellValue];
  const columns: Column[] = [
    ["Date", (l) => cellDate(l.startedAtUnix)],
    ["Start", (l) => cellTime(l.startedAtUnix)],
    ["End", (l) => cellTime(l.startedAtUnix + l.durationSeconds)],
    ...(req.withWorkspace ? [["Workspace", (l) => l.workspace] as Column] : []),
    // Whose the entry is, on every sheet: a teammate's first entry in a period must not read as the user's.
    ["Person", (l) => l.person],
    ["Category", (l) => l.category],
    ...(withProject ? [["Project", (l) => l.project] as Column] : []),
    ["Chargeable", (l) => yesNo(l.chargeable)],
    ["Hours", (l) => hoursCell(l.durationSeconds)],
    ["Note", (l) => l.note],
  ];
  const wide = new Set(["Category", "Project", "Workspace", "Person"]);
  return {
    name: "Detailed Activity",
    rows: [columns.map(([h]) => h), ...lines.map((l) => columns.map(([, f]) => f(l)))],
    widths: columns.map(([h]) => (h === "Note" ? 40 : wide.has(h) ? 22 : 10)),
  };
}

function kpiSheet(req: WorkbookRequest): Sheet {
  const { kpis, currency: cur } = req;
  return {
    name: "KPIs",
    rows: [
      [`${req.title} — KPIs`],
      ["Period", req.periodLabel],
      [],
      ["Metric", "Value"],
      ["Total Time (hours)", hoursCell(kpis.workedSeconds)],
      [`Billable (${cur})`, moneyCell(kpis.billableMinor)],
      [`Cost (${cur})`, moneyCell(kpis.costMinor)],
      [`P&L (${cur})`, moneyCell(kpis.plMinor)],
      [`Effective Rate (${cur}/hr)`, kpis.effRate !== null ? { money: Math.round(kpis.effRate * 100) / 100 } : null],
      ["Gross Margin (%)", kpis.marginPct !== null ? Math.round(kpis.marginPct * 10) / 10 : null],
    ],
    widths: [26, 16],
  };
}

/** The workbook's sheets, in order; "Projects" only when a line has a project. */
export function timesheetSheets(req: WorkbookRequest): Sheet[] {
  const lines = [...req.lines].sort((a, b) => a.startedAtUnix - b.startedAtUnix);
  const { sheet: people, total } = peopleSheet(req.currency, lines);
  const hasProject = lines.some((l) => l.project !== "" || l.projectId !== "");
  return [
    summarySheet(req, lines),
    people,
    categoriesSheet(req, lines, total),
    ...(hasProject ? [projectsSheet(req, lines, total)] : []),
    activitySheet(req, lines),
    kpiSheet(req),
  ];
}

/** The base64 text of the .xlsx file. */
export const buildTimesheetWorkbook = (req: WorkbookRequest): string => bytesToBase64(xlsxBytes(timesheetSheets(req)));
