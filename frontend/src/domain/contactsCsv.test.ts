import { describe, expect, it } from "vitest";
import {
  canImport,
  chooseField,
  contactsCsv,
  decodeBytes,
  type ExportContact,
  fieldForHeader,
  initialMapping,
  parseCsv,
  planImport,
  readCsvFile,
  rowToContact,
} from "./contactsCsv";

const utf8 = (text: string) => new TextEncoder().encode(text);

function utf16(text: string, littleEndian: boolean, bom: boolean): Uint8Array {
  const out: number[] = bom ? (littleEndian ? [0xff, 0xfe] : [0xfe, 0xff]) : [];
  for (let at = 0; at < text.length; at++) {
    const unit = text.charCodeAt(at);
    const pair = [unit & 0xff, unit >> 8];
    out.push(...(littleEndian ? pair : pair.reverse()));
  }
  return new Uint8Array(out);
}

const SAMPLE = "First name,Last name,Email\r\nПётр,Иванов,petr@example.ru\r\n李,小龙,li@example.cn\r\n";

describe("decoding a picked file", () => {
  it.each([
    ["UTF-8", utf8(SAMPLE)],
    ["UTF-8 with a byte-order mark", new Uint8Array([0xef, 0xbb, 0xbf, ...utf8(SAMPLE)])],
    ["UTF-16 LE with a mark", utf16(SAMPLE, true, true)],
    ["UTF-16 BE with a mark", utf16(SAMPLE, false, true)],
    ["UTF-16 LE without a mark", utf16(SAMPLE, true, false)],
    ["UTF-16 BE without a mark", utf16(SAMPLE, false, false)],
  ])("reads %s to the same rows", (_name, bytes) => {
    const read = readCsvFile("people.csv", bytes);
    expect(read).toEqual({
      ok: true,
      rows: [
        ["First name", "Last name", "Email"],
        ["Пётр", "Иванов", "petr@example.ru"],
        ["李", "小龙", "li@example.cn"],
      ],
    });
  });

  it("refuses a file that is mostly unreadable, and one without rows", () => {
    const binary = new Uint8Array(400).map((_, i) => (i % 3 === 0 ? 65 : 1));
    expect(readCsvFile("photo.csv", binary)).toEqual({
      ok: false,
      message: `"photo.csv" doesn't look like a CSV file - much of it isn't readable text. Export or save your contacts as CSV (UTF-8) and choose that file.`,
    });
    expect(readCsvFile("blank.csv", utf8(" , \r\n,,\n"))).toEqual({ ok: false, message: `"blank.csv" has no rows to import.` });
  });

  it("keeps emoji and currency signs", () => {
    expect(decodeBytes(utf8("€ ¥ £ ₿ 🎉"))).toBe("€ ¥ £ ₿ 🎉");
  });
});

describe("splitting rows", () => {
  it.each([
    ["a quoted comma and line break stay in one cell", 'a,"b, c\nd",e', [["a", "b, c\nd", "e"]]],
    ["doubled quotes stand for one", '"say ""hi""",x', [['say "hi"', "x"]]],
    ["CR, LF and CRLF all end rows; no final line end needed", "a\rb\nc\r\nd", [["a"], ["b"], ["c"], ["d"]]],
    ["blank rows are dropped", "a\n\n , \nb", [["a"], ["b"]]],
  ])("%s", (_name, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });
});

describe("matching columns", () => {
  it.each([
    ["Given Name", "firstName"],
    ["Surname", "lastName"],
    ["E-mail Address", "email"],
    ["Job Title", "role"],
    ["Do Not Email", "dnd"],
    ["Favourite colour", null],
  ])("header %s names %s", (header, field) => {
    expect(fieldForHeader(header)).toBe(field);
  });

  it("takes the first row as headers only when two cells name fields, and gives each field one column", () => {
    expect(initialMapping([["Name", "Email", "Mail"], ["x", "y", "z"]])).toEqual({ hasHeaders: true, columns: ["fullName", "email", null] });
    expect(initialMapping([["Ada", "ada@x.com"]])).toEqual({ hasHeaders: false, columns: [null, null] });
    const chosen = chooseField({ hasHeaders: true, columns: ["fullName", "email", null] }, 2, "email");
    expect(chosen.columns).toEqual(["fullName", null, "email"]);
    expect(canImport({ hasHeaders: true, columns: ["role", "phone"] })).toBe(false);
    expect(canImport(chosen)).toBe(true);
  });
});

describe("rows as contacts", () => {
  const mapping = { hasHeaders: true, columns: ["fullName", "email", "tags", "notes", "dnd", "role"] as const };
  const row = (...cells: string[]) => rowToContact(cells, { hasHeaders: true, columns: [...mapping.columns] });

  it("splits a full name at its last space and falls back to the e-mail's local part", () => {
    expect(row("Mary Ann Smith", "")).toMatchObject({ firstName: "Mary Ann", lastName: "Smith" });
    expect(row("Plato", "")).toMatchObject({ firstName: "Plato", lastName: "" });
    expect(row("", "ann.lee@x.com")).toMatchObject({ firstName: "ann.lee", lastName: "", email: "ann.lee@x.com" });
    expect(row("", "")).toBeNull();
  });

  it("reads tags, do-not-email and line breaks as the fields want them", () => {
    const contact = row("Ada", "a@x.com", "VIP; Billing,\nTech ,", "line one\r\nline two\rthree", "X", "Head \n of\tsales");
    expect(contact).toMatchObject({
      tags: JSON.stringify(["VIP", "Billing", "Tech"]),
      notes: "line one\nline two\nthree",
      dnd: true,
      role: "Head of sales",
      phone: null,
    });
    expect(row("Ada", "", "", "", "no")).toMatchObject({ dnd: false, tags: null, email: null });
  });

  it("counts empty rows and e-mails already in the workspace, but not repeats within the file", () => {
    const rows = [["Name", "Email"], ["Ann", "ANN@X.com"], ["", ""], ["Bo", "bo@x.com"], ["Bo Two", "bo@x.com"]];
    const plan = planImport(rows, { hasHeaders: true, columns: ["fullName", "email"] }, ["ann@x.com", null]);
    expect(plan.empty).toBe(1);
    expect(plan.duplicates.map((c) => c.firstName)).toEqual(["Ann"]);
    expect(plan.ready.map((c) => c.firstName)).toEqual(["Bo", "Bo"]);
  });
});

describe("the export file", () => {
  const base: ExportContact = {
    name: "Ada Lovelace",
    firstName: "Ada",
    lastName: "Lovelace",
    role: null,
    company: "Engines & Co",
    email: "ada@x.com",
    phone: "+44 20 7946 0000",
    links: null,
    tags: JSON.stringify(["VIP", "Billing"]),
    dnd: false,
    notes: 'Says "hi"',
    workspaceName: "Acme",
  };

  it("writes an unquoted header, quoted values, CRLF between lines and none at the end", () => {
    const text = contactsCsv([base, { ...base, name: "Пётр", firstName: "", lastName: null, tags: "not json", dnd: true, notes: null, phone: null }]);
    expect(text).toBe(
      "First name,Last name,Role,Company,Email,Phone,Link,Tags,Do not email,Workspace,Notes\r\n" +
        '"Ada","Lovelace","","Engines & Co","ada@x.com","\'+44 20 7946 0000","","VIP; Billing","no","Acme","Says ""hi"""\r\n' +
        '"Пётр","","","Engines & Co","ada@x.com","","","","yes","Acme",""',
    );
  });

  it.each(["=HYPERLINK(\"http://x\")", "+1", "-2+3", "@SUM(A1)", "\tTab"])("keeps a spreadsheet from running %s", (value) => {
    const text = contactsCsv([{ ...base, firstName: value, notes: null, tags: null }]);
    const firstCell = (text.split("\r\n")[1] ?? "").split('","')[0];
    expect(firstCell).toBe(`"'${value.replace(/"/g, '""')}`);
  });
});
