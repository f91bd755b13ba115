import { describe, expect, it } from "vitest";
import {
  billingSentences,
  buildTimesheetWorkbook,
  clientPdfName,
  projectRows,
  timesheetSheets,
  timesheetWorkbookName,
  type ExportLine,
  type WorkbookRequest,
} from "./timesheetWorkbook";
import type { CellValue } from "./xlsx";
import { crc32 } from "./zip";

// Local noon on a day of March 2026, so dates and times read the same in any zone the tests run in.
const at = (day: number, hour = 12, minute = 0) => Math.floor(new Date(2026, 2, day, hour, minute).getTime() / 1000);

function line(over: Partial<ExportLine>): ExportLine {
  const l: ExportLine = {
    person: "You",
    workspace: "",
    category: "Design",
    project: "",
    projectId: "",
    startedAtUnix: at(2),
    durationSeconds: 3600,
    chargeable: true,
    costMinor: 4000,
    billableMinor: 10000,
    costRateMinor: 4000,
    billRateMinor: 10000,
    note: "",
    billedSeconds: 0,
    ...over,
  };
  return { ...l, billedSeconds: over.billedSeconds ?? l.durationSeconds };
}

function request(lines: ExportLine[], over: Partial<WorkbookRequest> = {}): WorkbookRequest {
  return {
    title: "Acme",
    generatedBy: "me@example.com",
    periodLabel: "March 2026",
    startDate: { date: "2026-03-01" },
    endDate: { date: "2026-03-31" },
    currency: "GBP",
    lines,
    kpis: { workedSeconds: 7200, costMinor: 8000, billableMinor: 20000, plMinor: 12000, effRate: 100, marginPct: 60 },
    withWorkspace: false,
    billing: null,
    ...over,
  };
}

/** A sheet's rows with date cells as their day and money cells as their amount, for comparing with tables. */
const plain = (rows: CellValue[][]) => rows.map((r) => r.map((c) => (c !== null && typeof c === "object" ? ("date" in c ? c.date : c.money) : c)));
const sheet = (req: WorkbookRequest, name: string) => {
  const found = timesheetSheets(req).find((s) => s.name === name)!;
  return { ...found, rows: plain(found.rows) };
};

/** The stored entries of a zip, read from its central directory, each checked against its local header. */
function unzip(bytes: Uint8Array): Map<string, string> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const endAt = bytes.length - 22;
  expect(view.getUint32(endAt, true)).toBe(0x06054b50);
  const count = view.getUint16(endAt + 10, true);
  let at = view.getUint32(endAt + 16, true);
  const out = new Map<string, string>();
  const dec = new TextDecoder();
  for (let i = 0; i < count; i++) {
    expect(view.getUint32(at, true)).toBe(0x02014b50);
    const method = view.getUint16(at + 10, true);
    const crc = view.getUint32(at + 16, true);
    const size = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const local = view.getUint32(at + 42, true);
    const name = dec.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    expect(method).toBe(0);
    expect(view.getUint32(local, true)).toBe(0x04034b50);
    expect(view.getUint32(local + 14, true)).toBe(crc);
    const dataAt = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const data = bytes.subarray(dataAt, dataAt + size);
    expect(crc32(data)).toBe(crc);
    out.set(name, dec.decode(data));
    at += 46 + nameLength;
  }
  return out;
}

const fromBase64 = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));

describe("the workbook file", () => {
  it("computes CRC-32 to its published check value", () => {
    // The check value of the CRC-32/ISO-HDLC catalogue entry (the zip CRC) for "123456789".
    expect(crc32(new TextEncoder().encode("123456789"))).toBe(0xcbf43926);
  });

  it("is a zip of well-formed SpreadsheetML with the six sheets, texts and numbers in their cells", () => {
    const lines = [
      line({ project: "Site", projectId: "p1", note: 'Fish & "chips" <ok>\u0001' }),
      line({ person: "Sam", startedAtUnix: at(3), chargeable: false, billableMinor: 0 }),
    ];
    const parts = unzip(fromBase64(buildTimesheetWorkbook(request(lines))));
    expect([...parts.keys()]).toEqual([
      "[Content_Types].xml",
      "_rels/.rels",
      "xl/workbook.xml",
      "xl/_rels/workbook.xml.rels",
      "xl/styles.xml",
      ...[1, 2, 3, 4, 5, 6].map((n) => `xl/worksheets/sheet${n}.xml`),
    ]);
    const parse = (name: string) => {
      const doc = new DOMParser().parseFromString(parts.get(name)!, "application/xml");
      expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
      return doc;
    };
    for (const name of parts.keys()) parse(name);
    const names = [...parse("xl/workbook.xml").getElementsByTagName("sheet")].map((s) => s.getAttribute("name"));
    expect(names).toEqual(["Summary", "People", "Categories", "Projects", "Detailed Activity", "KPIs"]);

    const activity = parse("xl/worksheets/sheet5.xml");
    const texts = [...activity.getElementsByTagName("t")].map((t) => t.textContent);
    expect(texts).toContain('Fish & "chips" <ok>');
    const hours = [...activity.getElementsByTagName("c")].filter((c) => c.getAttribute("r") === "H2")[0]!;
    expect(hours.getAttribute("t")).toBeNull();
    expect(hours.textContent).toBe("1");

    // Days are date cells (serial 46083 is 2 March 2026) in the built-in short date, shown in the
    // reader's own format; amounts are numbers in the built-in "#,##0.00", grouped by the reader's locale.
    const styles = parse("xl/styles.xml").getElementsByTagName("cellXfs")[0]!.getElementsByTagName("xf");
    const formatOf = (c: Element) => styles[Number(c.getAttribute("s"))]!.getAttribute("numFmtId");
    const cell = (doc: Document, ref: string) => [...doc.getElementsByTagName("c")].find((c) => c.getAttribute("r") === ref)!;
    const date = cell(activity, "A2");
    expect([date.getAttribute("t"), date.textContent, formatOf(date)]).toEqual([null, "46083", "14"]);
    const summary = parse("xl/worksheets/sheet1.xml");
    const billable = cell(summary, "I3");
    expect([billable.getAttribute("t"), billable.textContent, formatOf(billable)]).toEqual([null, "100", "4"]);
  });
});

describe("the sheets", () => {
  it("leaves out Projects without projects, and says whose each entry is even with one person", () => {
    const req = request([line({}), line({ startedAtUnix: at(4), category: "Build" })]);
    expect(timesheetSheets(req).map((s) => s.name)).toEqual(["Summary", "People", "Categories", "Detailed Activity", "KPIs"]);
    expect(sheet(req, "Detailed Activity").rows[0]).toEqual(["Date", "Start", "End", "Person", "Category", "Chargeable", "Hours", "Note"]);
    expect(sheet(req, "Detailed Activity").rows[1]).toEqual(["2026-03-02", "12:00", "13:00", "You", "Design", "Y", 1, ""]);
  });

  it("groups the Summary by person, day and flag, shows shared or implied rates, and sets the report block beside it", () => {
    const req = request(
      [
        line({ person: "Sam", durationSeconds: 1800, costMinor: 2000, billableMinor: 5000 }),
        line({ startedAtUnix: at(2, 9), durationSeconds: 1800, costMinor: 2000, billableMinor: 5000 }),
        // A different bill rate on the same day: no shared rate, so the implied one is shown.
        line({ startedAtUnix: at(2, 15), durationSeconds: 1800, billRateMinor: 12000, costMinor: 2000, billableMinor: 6000 }),
        line({ startedAtUnix: at(5), chargeable: false, billableMinor: 0 }),
      ],
      { billing: { incrementMinutes: 6, mode: "end" } },
    );
    const rows = sheet(req, "Summary").rows;
    expect(rows[0]!.slice(0, 11)).toEqual([
      "Person", "Hourly Cost Rate (GBP)", "Hourly Bill Rate (GBP)", "Category", "Date", "Hours", "Chargeable?", "Cost (GBP)", "Billable (GBP)", "P&L (GBP)", null,
    ]);
    expect(rows[1]!.slice(0, 10)).toEqual(["Sam", 40, 100, "Design", "2026-03-02", 0.5, "Y", 20, 50, 30]);
    expect(rows[2]!.slice(0, 10)).toEqual(["You", 40, 110, "Design", "2026-03-02", 1, "Y", 40, 110, 70]);
    expect(rows[3]!.slice(0, 10)).toEqual(["You", 40, 0, "Design", "2026-03-05", 1, "N", 40, 0, -40]);
    const block = rows.map((r) => [r[11] ?? null, r[12] ?? null]);
    expect(block.slice(0, 7)).toEqual([
      ["Acme Time Report", ""],
      ["Generated by:", "me@example.com"],
      ["Start Date:", "2026-03-01"],
      ["End Date:", "2026-03-31"],
      [null, null],
      ["Billing:", "Time is billed in 6-minute increments, each one charged only once it is complete."],
      ["Hours here:", "as worked - see Categories for Billed Hours"],
    ]);
  });

  it("adds up the billed time and value the lines carry in Categories, and totals them", () => {
    const req = request(
      [
        // 1500 s worked billed as 1800 s (15-minute increments, rounded up) at 100.00/h.
        line({ durationSeconds: 1500, billedSeconds: 1800, costMinor: 1667, billableMinor: 5000 }),
        line({ startedAtUnix: at(3), category: "Support", durationSeconds: 1000, billedSeconds: 1800, billRateMinor: 0, costRateMinor: 0, costMinor: 0, billableMinor: 1798 }),
        line({ startedAtUnix: at(4), category: "Admin", chargeable: false, billableMinor: 0 }),
      ],
      { billing: { incrementMinutes: 15, mode: "start" } },
    );
    const rows = sheet(req, "Categories").rows;
    expect(rows.slice(0, 5)).toEqual([
      ["Category", "Hours", "Billed Hours", "Cost (GBP)", "Billable (GBP)", "P&L (GBP)"],
      ["Admin", 1, null, 40, 0, -40],
      ["Design", 0.42, 0.5, 16.67, 50, 33.33],
      ["Support", 0.28, 0.5, 0, 17.98, 17.98],
      // 16.67 + 40 = 56.67 cost; 50 + 17.98 = 67.98 billable; 67.98 - 56.67 = 11.31.
      ["Total", 1.69, 1, 56.67, 67.98, 11.31],
    ]);
    expect(rows.slice(5)).toEqual([[], ["How this is billed"], ...billingSentences({ incrementMinutes: 15, mode: "start" }).map((s) => [s])]);
  });

  it("writes the KPIs with rounded rate and margin, and leaves them empty when absent", () => {
    const kpis = { workedSeconds: 5400, costMinor: 100, billableMinor: 250, plMinor: 150, effRate: 1.666666, marginPct: 60.04 };
    expect(sheet(request([], { kpis }), "KPIs").rows).toEqual([
      ["Acme — KPIs"],
      ["Period", "March 2026"],
      [],
      ["Metric", "Value"],
      ["Total Time (hours)", 1.5],
      ["Billable (GBP)", 2.5],
      ["Cost (GBP)", 1],
      ["P&L (GBP)", 1.5],
      ["Effective Rate (GBP/hr)", 1.67],
      ["Gross Margin (%)", 60],
    ]);
    const none = sheet(request([], { kpis: { ...kpis, effRate: null, marginPct: null } }), "KPIs").rows;
    expect(none.slice(-2)).toEqual([["Effective Rate (GBP/hr)", null], ["Gross Margin (%)", null]]);
  });
});

describe("billing sentences", () => {
  it.each([
    [6, "end", "Time is billed in 6-minute increments, each one charged only once it is complete.", "Every entry is rounded on its own"],
    [60, "start", "Time is billed in 1-hour increments, each one charged in full as soon as it starts.", "Rounding applies to each task's total"],
  ])("increment %i, mode %s", (incrementMinutes, mode, first, second) => {
    const [a, b, c] = billingSentences({ incrementMinutes, mode });
    expect(a).toBe(first);
    expect(b.startsWith(second)).toBe(true);
    expect(c).toBe("Hours on the Summary and Detailed Activity sheets are as worked.");
  });
});

describe("projectRows", () => {
  it("tells alike names apart by workspace, then by counter, and puts No project last", () => {
    const rows = projectRows(
      [
        line({ project: "Launch", projectId: "a", workspace: "Acme", durationSeconds: 600 }),
        line({ project: "Launch", projectId: "b", workspace: "Beta", durationSeconds: 500 }),
        line({ project: "Launch", projectId: "c", workspace: "Beta", durationSeconds: 400 }),
        line({ durationSeconds: 9000 }),
        line({ project: "Unknown project", projectId: "x", durationSeconds: 300 }),
        line({ project: "Unknown project", projectId: "y", durationSeconds: 300 }),
      ],
      true,
    );
    expect(rows.map((r) => [r.label, r.seconds])).toEqual([
      ["Launch (Acme)", 600],
      ["Unknown project", 600],
      ["Launch (Beta)", 500],
      ["Launch (Beta) (2)", 400],
      ["No project", 9000],
    ]);
    const single = projectRows([line({ project: "Launch", projectId: "a" }), line({ project: "Launch", projectId: "b" })], false);
    expect(single.map((r) => r.label)).toEqual(["Launch", "Launch (2)"]);
  });
});

describe("file names", () => {
  it.each([
    ["Acme Ltd.", "March 2026", "Acme_Ltd_March_2026.xlsx", "Acme_Ltd_March_2026_report.pdf"],
    [null, "1 – 14 Mar 2026", "Workspace_1_14_Mar_2026.xlsx", "Workspace_1_14_Mar_2026_report.pdf"],
    ["R&D_team-2", "Q1", "R_D_team-2_Q1.xlsx", "R_D_team-2_Q1_report.pdf"],
    // Letters of any script stay, accents and all, whether typed composed or decomposed.
    ["Café Lumière", "December", "Café_Lumière_December.xlsx", "Café_Lumière_December_report.pdf"],
    ["Cafe\u0301 Lumie\u0300re", "December", "Café_Lumière_December.xlsx", "Café_Lumière_December_report.pdf"],
    ["مكتب دبي", "ديسمبر", "مكتب_دبي_ديسمبر.xlsx", "مكتب_دبي_ديسمبر_report.pdf"],
    ["Bjørn/../Ål", "Q1", "Bjørn_Ål_Q1.xlsx", "Bjørn_Ål_Q1_report.pdf"],
  ])("%s, %s", (workspace, period, xlsx, pdf) => {
    expect(timesheetWorkbookName(workspace, period)).toBe(xlsx);
    expect(clientPdfName(workspace, period)).toBe(pdf);
  });
});
