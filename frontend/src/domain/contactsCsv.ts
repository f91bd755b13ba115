// Contacts from and to CSV files: the bytes of a picked file decoded (UTF-8 or UTF-16, with or
// without a byte-order mark), split into rows, matched to contact fields by their headers, and
// the contacts list written back out as a file a spreadsheet opens safely.

export const IMPORT_FIELDS = [
  { key: "firstName", label: "First name" },
  { key: "lastName", label: "Last name" },
  { key: "fullName", label: "Full name (auto-split)" },
  { key: "role", label: "Role" },
  { key: "company", label: "Company" },
  { key: "email", label: "Email" },
  { key: "phone", label: "Phone" },
  { key: "links", label: "Link" },
  { key: "tags", label: "Tags" },
  { key: "notes", label: "Notes" },
  { key: "dnd", label: "Do not email" },
] as const;

export type ImportField = (typeof IMPORT_FIELDS)[number]["key"];

const HEADER_WORDS: Record<ImportField, readonly string[]> = {
  firstName: ["firstname", "first", "forename", "givenname"],
  lastName: ["lastname", "last", "surname", "familyname"],
  fullName: ["name", "fullname", "contact", "contactname"],
  role: ["role", "jobtitle", "title", "position"],
  company: ["company", "organisation", "organization", "org", "business"],
  email: ["email", "emailaddress", "mail"],
  phone: ["phone", "phonenumber", "mobile", "tel", "telephone", "cell"],
  links: ["link", "links", "website", "url", "linkedin", "web"],
  tags: ["tags", "tag", "labels", "groups"],
  notes: ["notes", "note", "comments", "description"],
  dnd: ["donotemail", "dnd", "unsubscribed", "optout"],
};

/** The field a header cell names: the cell lower-cased and cut down to its letters a to z. */
export function fieldForHeader(cell: string): ImportField | null {
  const word = cell.toLowerCase().replace(/[^a-z]/g, "");
  for (const field of IMPORT_FIELDS) if (HEADER_WORDS[field.key].includes(word)) return field.key;
  return null;
}

/** The file's text: UTF-16 by its byte-order mark or by its zero bytes, else UTF-8. */
export function decodeBytes(bytes: Uint8Array): string {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder("utf-16le").decode(bytes.subarray(2));
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder("utf-16be").decode(bytes.subarray(2));
  const sample = Math.min(bytes.length, 4096) & ~1;
  const pairs = sample / 2;
  if (pairs >= 8) {
    let firstZeros = 0;
    let secondZeros = 0;
    for (let at = 0; at < sample; at += 2) {
      if (bytes[at] === 0) firstZeros++;
      if (bytes[at + 1] === 0) secondZeros++;
    }
    if (secondZeros / pairs > 0.4 && firstZeros / pairs < 0.05) return new TextDecoder("utf-16le").decode(bytes);
    if (firstZeros / pairs > 0.4 && secondZeros / pairs < 0.05) return new TextDecoder("utf-16be").decode(bytes);
  }
  return new TextDecoder("utf-8").decode(bytes);
}

const isControl = (code: number) => (code < 32 && code !== 9 && code !== 10 && code !== 13) || (code >= 127 && code <= 159);

/** True when more than a quarter of the text is control characters or replacement characters. */
export function isUnreadable(text: string): boolean {
  if (text.length === 0) return false;
  let bad = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (isControl(code) || code === 0xfffd) bad++;
  }
  return bad / [...text].length > 0.25;
}

/** Rows of fields. Quoted stretches keep commas and line ends; blank rows are dropped. */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  const endRow = () => {
    row.push(field);
    field = "";
    if (row.some((cell) => cell.trim() !== "")) rows.push(row);
    row = [];
  };
  for (let at = 0; at < text.length; at++) {
    const ch = text[at];
    if (quoted) {
      if (ch === '"') {
        if (text[at + 1] === '"') {
          field += '"';
          at++;
        } else quoted = false;
      } else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ",") {
      row.push(field);
      field = "";
    } else if (ch === "\n") endRow();
    else if (ch === "\r") {
      if (text[at + 1] === "\n") at++;
      endRow();
    } else field += ch;
  }
  if (field !== "" || row.length > 0) endRow();
  return rows;
}

export type ReadResult = { ok: true; rows: string[][] } | { ok: false; message: string };

/** A picked file's rows, or the message that stops the import before the columns are matched. */
export function readCsvFile(name: string, bytes: Uint8Array): ReadResult {
  const text = decodeBytes(bytes);
  if (isUnreadable(text))
    return {
      ok: false,
      message: `"${name}" doesn't look like a CSV file - much of it isn't readable text. Export or save your contacts as CSV (UTF-8) and choose that file.`,
    };
  let clean = "";
  for (const ch of text) if (!isControl(ch.codePointAt(0) ?? 0)) clean += ch;
  if (clean.startsWith("\ufeff")) clean = clean.slice(1);
  const rows = parseCsv(clean);
  if (rows.length === 0) return { ok: false, message: `"${name}" has no rows to import.` };
  return { ok: true, rows };
}

export interface Mapping {
  hasHeaders: boolean;
  columns: Array<ImportField | null>;
}

/** The starting match: headers when at least two cells of the first row name a field. */
export function initialMapping(rows: string[][]): Mapping {
  const width = rows.reduce((most, row) => Math.max(most, row.length), 0);
  const named = (rows[0] ?? []).map(fieldForHeader);
  const hasHeaders = named.filter((f) => f !== null).length >= 2;
  return { hasHeaders, columns: mapColumns(hasHeaders ? named : [], width) };
}

function mapColumns(named: Array<ImportField | null>, width: number): Array<ImportField | null> {
  const taken = new Set<ImportField>();
  const columns: Array<ImportField | null> = [];
  for (let col = 0; col < width; col++) {
    const field = named[col] ?? null;
    if (field && !taken.has(field)) {
      taken.add(field);
      columns.push(field);
    } else columns.push(null);
  }
  return columns;
}

/** Turns the headers box on or off: the columns are matched again from the first row, or cleared. */
export function withHeaders(rows: string[][], hasHeaders: boolean): Mapping {
  const width = rows.reduce((most, row) => Math.max(most, row.length), 0);
  return { hasHeaders, columns: mapColumns(hasHeaders ? (rows[0] ?? []).map(fieldForHeader) : [], width) };
}

/** Gives a column a field (or none), taking that field away from any other column. */
export function chooseField(mapping: Mapping, column: number, field: ImportField | null): Mapping {
  const columns = mapping.columns.map((f, at) => (at === column ? field : f === field ? null : f));
  return { ...mapping, columns };
}

export const canImport = (mapping: Mapping) => mapping.columns.some((f) => f === "firstName" || f === "fullName" || f === "email");

export interface ImportContact {
  firstName: string;
  lastName: string;
  role: string | null;
  company: string | null;
  email: string | null;
  phone: string | null;
  links: string | null;
  notes: string | null;
  tags: string | null;
  dnd: boolean;
}

/** One data row as a contact; null when it gives no name at all. */
export function rowToContact(row: string[], mapping: Mapping): ImportContact | null {
  const value = (field: ImportField): string => {
    const column = mapping.columns.indexOf(field);
    const raw = (column >= 0 ? (row[column] ?? "") : "").trim();
    if (field === "notes") return raw.replace(/\r\n?/g, "\n");
    return raw.replace(/\s*[\t\r\n]\s*/g, " ");
  };
  let firstName = value("firstName");
  let lastName = value("lastName");
  const full = value("fullName");
  const email = value("email");
  if (!firstName && !lastName && full) {
    const space = full.lastIndexOf(" ");
    if (space < 0) firstName = full;
    else {
      firstName = full.slice(0, space).trim();
      lastName = full.slice(space + 1).trim();
    }
  }
  if (!firstName && !lastName && email) firstName = email.split("@")[0] ?? "";
  if (!firstName && !lastName) return null;
  const tags = value("tags")
    .split(/[,;\n]/)
    .map((t) => t.trim())
    .filter((t) => t !== "");
  const orNull = (text: string) => (text === "" ? null : text);
  return {
    firstName,
    lastName,
    role: orNull(value("role")),
    company: orNull(value("company")),
    email: orNull(email),
    phone: orNull(value("phone")),
    links: orNull(value("links")),
    notes: orNull(value("notes")),
    tags: tags.length > 0 ? JSON.stringify(tags) : null,
    dnd: ["yes", "y", "true", "1", "x"].includes(value("dnd").toLowerCase()),
  };
}

export interface ImportPlan {
  ready: ImportContact[];
  empty: number;
  duplicates: ImportContact[];
}

/** Sorts the data rows into ready, empty and already-there (same e-mail, any letter case). */
export function planImport(rows: string[][], mapping: Mapping, existingEmails: readonly (string | null)[]): ImportPlan {
  const known = new Set(existingEmails.filter((e): e is string => !!e).map((e) => e.toLowerCase()));
  const plan: ImportPlan = { ready: [], empty: 0, duplicates: [] };
  for (const row of mapping.hasHeaders ? rows.slice(1) : rows) {
    const contact = rowToContact(row, mapping);
    if (!contact) plan.empty++;
    else if (contact.email && known.has(contact.email.toLowerCase())) plan.duplicates.push(contact);
    else plan.ready.push(contact);
  }
  return plan;
}

export interface ExportContact {
  name: string;
  firstName: string | null;
  lastName: string | null;
  role: string | null;
  company: string | null;
  email: string | null;
  phone: string | null;
  links: string | null;
  tags: string | null;
  dnd: boolean;
  notes: string | null;
  workspaceName: string;
}

export const EXPORT_FILE_NAME = "tovelin-contacts.csv";

/** The tags a contact's tag text holds; any text that is not a JSON array of strings holds none. */
export function parseTags(text: string | null): string[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((t): t is string => typeof t === "string") : [];
  } catch {
    return [];
  }
}

// A spreadsheet runs a cell that starts with one of these as a formula, even inside quotes.
const FORMULA_START = /^[=+\-@\t\r]/;

/** One quoted value: quotes doubled, and a leading apostrophe on text a spreadsheet would run. */
export function exportCell(text: string | null): string {
  const value = text ?? "";
  const safe = FORMULA_START.test(value) ? `'${value}` : value;
  return `"${safe.replace(/"/g, '""')}"`;
}

/** The export file: an unquoted header line, then one quoted line per contact, CRLF between lines. */
export function contactsCsv(contacts: readonly ExportContact[]): string {
  const header = ["First name", "Last name", "Role", "Company", "Email", "Phone", "Link", "Tags", "Do not email", "Workspace", "Notes"].join(",");
  const lines = contacts.map((c) =>
    [
      c.firstName ? c.firstName : c.name,
      c.lastName,
      c.role,
      c.company,
      c.email,
      c.phone,
      c.links,
      parseTags(c.tags).join("; "),
      c.dnd ? "yes" : "no",
      c.workspaceName,
      c.notes,
    ]
      .map(exportCell)
      .join(","),
  );
  return [header, ...lines].join("\r\n");
}
