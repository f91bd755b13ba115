import { describe, expect, it } from "vitest";
import {
  detectColumns,
  folderCounts,
  importResultLine,
  originOf,
  parseCsvRecords,
  prepareImport,
  proposeFolderTarget,
  readyLine,
  v1ResultLine,
  type V1Result,
} from "./vaultImport";

describe("CSV records", () => {
  it.each([
    ["LF", "a,b\n1,2\n", [["a", "b"], ["1", "2"]]],
    ["CRLF", "a,b\r\n1,2\r\n", [["a", "b"], ["1", "2"]]],
    ["lone CR", "a,b\r1,2", [["a", "b"], ["1", "2"]]],
    ["byte-order mark", "\uFEFFurl,password\nx,y", [["url", "password"], ["x", "y"]]],
    ["quoted comma, quote and newline", 'a,b\n"x, ""y""","line 1\r\nline 2"\n', [["a", "b"], ['x, "y"', "line 1\r\nline 2"]]],
    ["blank records dropped", "a,b\n\n , \n1,2\n\n", [["a", "b"], ["1", "2"]]],
    ["empty file", "", []],
    ["trailing empty field kept", "a,b,\n1,2,", [["a", "b", ""], ["1", "2", ""]]],
  ])("%s", (_case, text, records) => {
    expect(parseCsvRecords(text)).toEqual(records);
  });
});

describe("column guess", () => {
  it.each([
    ["browser export", ["name", "url", "username", "password", "note"], { name: 0, website: 1, username: 2, password: 3, notes: 4, folder: null }],
    [
      "login_ prefixed export",
      ["folder", "favorite", "type", "name", "notes", "fields", "reprompt", "login_uri", "login_username", "login_password", "login_totp"],
      { name: 3, website: 7, username: 8, password: 9, notes: 4, folder: 0 },
    ],
    ["grouping, extra", ["url", "username", "password", "totp", "extra", "name", "grouping", "fav"], { name: 5, website: 0, username: 1, password: 2, notes: 4, folder: 6 }],
    ["trimmed, any case", [" Web Site ", "EMAIL", "Pass"], { name: null, website: 0, username: 1, password: 2, notes: null, folder: null }],
    // "url" comes before "website" in the alias list, so it wins though it stands later in the header.
    ["earlier alias wins", ["website", "url", "user", "username", "password"], { name: null, website: 1, username: 3, password: 4, notes: null, folder: null }],
    ["none of the aliases", ["a", "b"], { name: null, website: null, username: null, password: null, notes: null, folder: null }],
  ])("%s", (_case, header, columns) => {
    expect(detectColumns(header)).toEqual(columns);
  });
});

describe("importable rows", () => {
  it.each([
    ["example.com", "https://example.com"],
    ["  HTTP://Example.com:8080/login?x=1 ", "http://example.com:8080"],
    ["https://a.b/c", "https://a.b"],
    ["", null],
    ["   ", null],
    ["not a site", null],
  ])("website %j gives origin %j", (website, origin) => {
    expect(originOf(website)).toBe(origin);
  });

  const records = [
    ["url", "username", "password", "notes", "folder"],
    ["example.com", " ann ", " pw1 ", " n ", "Clients\\Acme"],
    ["", "bob", "pw2", "", ""],
    ["site.org", "carl", "   ", "", "clients"],
    ["example.net/<script>x</script>", "<b>d</b>", "pw4", "<img src=x>", "Home"],
  ];
  const columns = detectColumns(records[0] ?? []);

  it("sends trimmed cells and counts rows without a website or password as skipped", () => {
    const prepared = prepareImport(records, columns, null);
    expect(prepared.skipped).toBe(2);
    expect(prepared.filed).toBe(0);
    expect(prepared.items[0]).toEqual({ origin: "https://example.com", username: "ann", password: "pw1", notes: "n" });
    expect(prepared.items).toHaveLength(2);
  });

  it("gives filed rows their folder's destination", () => {
    const prepared = prepareImport(records, columns, { "Clients\\Acme": "ws:w7", Home: "scope:personal_xteam" });
    expect(prepared.items.map((i) => [i.scope, i.workspaceId])).toEqual([
      ["workspace", "w7"],
      ["personal_xteam", undefined],
    ]);
    expect(prepared.filed).toBe(2);
    expect(readyLine(prepared)).toBe("2 rows ready - 2 filed by folder - 2 skipped (no website or password). Anything already in your vault is skipped automatically.");
  });

  it("keeps the file's name of a login and the port of a local site", () => {
    const local = [
      ["name", "url", "username", "password"],
      ["müller-admin", "http://127.0.0.1:3000/login", "root", "pw1"],
      ["Staging", "http://127.0.0.1:4000", "root", "pw2"],
      ["127.0.0.1:5000", "http://127.0.0.1:5000", "root", "pw3"],
      ["", "http://127.0.0.1:6000", "root", "pw4"],
      ["x".repeat(199) + "🙂🙂", "https://long.example", "root", "pw5"],
    ];
    const items = prepareImport(local, detectColumns(local[0] ?? []), null).items;
    expect(items.map((i) => [i.origin, i.name])).toEqual([
      ["http://127.0.0.1:3000", "müller-admin"],
      ["http://127.0.0.1:4000", "Staging"],
      // A name that only repeats the site is not kept, nor an empty one.
      ["http://127.0.0.1:5000", undefined],
      ["http://127.0.0.1:6000", undefined],
      // Cut at 200 characters, never inside one.
      ["https://long.example", "x".repeat(199) + "🙂"],
    ]);
  });

  it("has nothing ready until Website and Password are chosen", () => {
    const prepared = prepareImport(records, { ...columns, password: null }, null);
    expect(prepared).toEqual({ items: [], skipped: 0, filed: 0 });
    expect(readyLine(prepared)).toBe("0 rows ready. Anything already in your vault is skipped automatically.");
  });
});

describe("folders", () => {
  const workspaces = [
    { id: "w3", name: "Zeta clients" },
    { id: "w1", name: "Clients" },
    { id: "w2", name: "Acme Holdings" },
    { id: "w4", name: "Home" },
  ];

  it.each([
    ["clients\\Acme", "ws:w1"],
    ["CLIENTS", "ws:w1"],
    ["acme", "ws:w2"],
    // Contains a workspace's name.
    ["my home stuff", "ws:w4"],
    ["zeta", "ws:w3"],
    ["Unrelated", ""],
    ["\\Acme", ""],
  ])("folder %j is filed to %j", (folder, target) => {
    expect(proposeFolderTarget(folder, workspaces)).toBe(target);
  });

  it("takes the first workspace in name order when several contain the folder's name", () => {
    expect(proposeFolderTarget("client", workspaces)).toBe("ws:w1");
  });

  it("counts distinct non-empty folders, most frequent first", () => {
    const records = [["folder"], ["b"], ["a"], ["a"], [""], [" b "], ["c"], ["a"]];
    expect(folderCounts(records, 0)).toEqual([
      { name: "a", count: 3 },
      { name: "b", count: 2 },
      { name: "c", count: 1 },
    ]);
    expect(folderCounts(records, null)).toEqual([]);
  });
});

describe("result lines", () => {
  it.each([
    [1, 0, "1 password imported."],
    [3, 2, "3 passwords imported - 2 skipped (already saved, or rows missing a website or password)."],
  ])("%d imported, %d skipped", (imported, skipped, text) => {
    expect(importResultLine(imported, skipped)).toBe(text);
  });

  const v1 = (over: Partial<V1Result>): V1Result => ({
    imported: 0,
    duplicates: 0,
    rehomed: 0,
    rehomedToPersonal: false,
    unmatched: 0,
    needsMigration: false,
    ...over,
  });
  it.each([
    [v1({}), "0 passwords brought across."],
    [v1({ imported: 1 }), "1 password brought across. Switch the manager to Everywhere to see them all, workspace by workspace."],
    [
      v1({ imported: 4, duplicates: 2, rehomed: 3, rehomedToPersonal: true, unmatched: 1 }),
      "4 passwords brought across - 2 already saved - 3 went to your Personal vault (their Tovelin 1 Workspace isn't here) - 1 couldn't be read. Switch the manager to Everywhere to see them all, workspace by workspace.",
    ],
    [
      v1({ imported: 2, rehomed: 2, needsMigration: true }),
      "2 passwords brought across - 2 went to your Default Workspace (their Tovelin 1 Workspace isn't here). Your Tovelin 1 Workspaces haven't been brought across yet, which is why nothing could go back where it belonged. If you migrate your Workspaces first (Home screen), you can run this again and each login will be filed in its own Workspace.",
    ],
  ])("earlier-version result %#", (result, text) => {
    expect(v1ResultLine(result)).toBe(text);
  });
});
