import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { pagedAnswer } from "../test/pagedList";
import { contactsListAllPage, contactsListPage } from "./contacts";
import { listHistoryPage } from "./library";
import {
  accountingProvidersEnabled,
  cfmEnsureContracts,
  cfmRecent,
  getArchivedRoster,
  listProjects,
  myLevels,
  openPasswordsManager,
  setArchivedRoster,
  teamInvite,
} from ".";

afterEach(removeFakeShell);

describe("wrappers that do more than forward", () => {
  const memberships = [
    { workspaceId: "own", role: "owner", memberCount: 3 },
    { workspaceId: "adm", role: "admin", memberCount: 3 },
    { workspaceId: "mem", role: "member", memberCount: 3, permissions: { files: "r", calendar: 5 } },
    { workspaceId: "bare", role: "member", memberCount: 2 },
  ];
  const FULL = { files: "rw", calendar: "rw", projects: "rw", manager: true };

  it.each([
    ["own", FULL],
    ["adm", FULL],
    ["none", FULL],
    ["mem", { files: "r", calendar: "rw", projects: "rw", manager: false }],
    ["bare", { files: "rw", calendar: "rw", projects: "rw", manager: false }],
  ])("levels in %s", async (ws, levels) => {
    installFakeShell({ team_memberships: () => memberships });
    await expect(myLevels(ws)).resolves.toEqual(levels);
  });

  it("gives full levels when the lookup fails", async () => {
    installFakeShell({ team_memberships: () => { throw "not signed in"; } });
    await expect(myLevels("mem")).resolves.toEqual(FULL);
  });

  it.each([
    [{ hasAccount: false, inviteId: "i1" }, false],
    [{ inviteId: "i1" }, true],
    [null, true],
  ])("invite reply %j has an account: %s", async (reply, hasAccount) => {
    installFakeShell({ team_invite: () => reply });
    expect((await teamInvite("w", "a@b.c", "member")).hasAccount).toBe(hasAccount);
  });

  it.each([
    ['[{"email":"a@b.c"}]', [{ email: "a@b.c" }]],
    ["not json", null],
    ['{"email":"a"}', null],
    [null, null],
  ])("archived roster %j", async (stored, roster) => {
    installFakeShell({ get_archived_roster: () => stored });
    await expect(getArchivedRoster("w")).resolves.toEqual(roster);
  });

  it("sends the roster as JSON text and opens internal pages as tabs", async () => {
    const shell = installFakeShell({ set_archived_roster: () => null, create_tab: () => null, list_projects: () => [] });
    await setArchivedRoster("w", [{ email: "a@b.c" }]);
    await openPasswordsManager("w", "win1");
    await listProjects("w");
    expect(shell.calls.map((c) => c.args)).toEqual([
      { workspaceId: "w", rosterJson: '[{"email":"a@b.c"}]' },
      { workspaceId: "w", windowId: "win1", url: "tovelin://passwords", incognito: null },
      { workspaceId: "w", includeArchived: false },
    ]);
  });

  it.each([
    ["finds", [{ id: "f9", name: "Contracts" }], ["get_workspace", "cfm_ensure_root", "cfm_list"]],
    ["creates", [{ id: "f1", name: "Invoices" }], ["get_workspace", "cfm_ensure_root", "cfm_list", "cfm_create_folder"]],
  ])("%s the contracts folder", async (_name, folders, commands) => {
    // A root of 3,000 files, listed as the service lists it: the folders whole, the files a page
    // at a time when a page is asked for.
    const files = Array.from({ length: 3000 }, (_, i) => ({ id: `file${i}`, name: `f${i}.pdf` }));
    const sent: number[] = [];
    const shell = installFakeShell({
      get_workspace: () => ({ id: "w", name: "Acme" }),
      cfm_ensure_root: () => ({ folder: { id: "root" } }),
      cfm_list: (args) => {
        const page = typeof args.limit === "number" ? files.slice(Number(args.offset ?? 0), Number(args.offset ?? 0) + args.limit) : files;
        sent.push(page.length);
        return { folders, files: page, totalFiles: files.length };
      },
      cfm_create_folder: () => ({ folder: { id: "f9" } }),
    });
    await expect(cfmEnsureContracts("w")).resolves.toEqual({ rootId: "root", folderId: "f9" });
    expect(shell.commands()).toEqual(commands);
    expect(shell.calls[1]!.args).toEqual({ workspaceId: "w", name: "Acme" });
    // Looking for one folder reads none of the root's files.
    expect(sent.length).toBe(1);
    expect(sent[0]).toBeLessThanOrEqual(1);
  });

  it("passes on file lists and turns a failed provider lookup into no restriction", async () => {
    installFakeShell({ cfm_recent: () => ({ files: [{ id: "a" }] }), accounting_providers_enabled: () => { throw "offline"; } });
    await expect(cfmRecent()).resolves.toEqual([{ id: "a" }]);
    await expect(accountingProvidersEnabled()).resolves.toBeNull();
  });
});

describe("contacts pages read in order", () => {
  const person = (i: number, workspaceId = "w1") => ({
    id: `c${i}`,
    workspaceId,
    workspaceName: "Acme",
    name: i % 2 ? `Ann ${Math.floor(i / 2)}` : `ann ${Math.floor(i / 2)}`,
    firstName: "Ann",
    lastName: null,
    role: null,
    company: null,
    email: null,
    phone: null,
    linkedin: null,
    website: null,
    links: null,
    notes: null,
    tags: null,
    dnd: false,
    archivedAt: null,
    createdBy: null,
    createdAt: 0,
    updatedAt: 0,
  });
  const list = Array.from({ length: 7 }, (_, i) => person(i));

  it.each([
    ["a workspace's list", "contacts_list", (offset: number, limit: number) => contactsListPage("w1", offset, limit)],
    ["every workspace's list", "contacts_list_all", (offset: number, limit: number) => contactsListAllPage(offset, limit)],
  ] as const)("%s: each page after the last row of the one before, a jump or the top by its place", async (_, cmd, page) => {
    const fake = installFakeShell({ [cmd]: (args: Record<string, unknown>) => pagedAnswer(list, args, { workspaces: 1 }) });
    await page(0, 3);
    await page(3, 3);
    await page(6, 3);
    await page(2, 2); // read again from another place
    await page(0, 3); // from the top
    await page(3, 3);
    const asked = fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args.after ?? null);
    expect(asked).toEqual([null, { name: "ann 1", id: "c2" }, { name: "Ann 2", id: "c5" }, null, null, { name: "ann 1", id: "c2" }]);
  });

  it("keeps each workspace's list apart", async () => {
    const fake = installFakeShell({ contacts_list: (args: Record<string, unknown>) => pagedAnswer(args.workspaceId === "w1" ? list : [person(9, "w2")], args) });
    await contactsListPage("w1", 0, 3);
    await contactsListPage("w2", 0, 3);
    await contactsListPage("w2", 3, 3);
    await contactsListPage("w1", 3, 3);
    expect(fake.calls.map((c) => c.args.after ?? null)).toEqual([null, null, null, { name: "ann 1", id: "c2" }]);
  });
});

describe("history pages read in order", () => {
  const visits = Array.from({ length: 6 }, (_, i) => ({ id: `h${i}`, url: `https://h${i}.test/`, title: "t", visitedAt: 100 - Math.floor(i / 2) }));

  it("asks each page after the last visit of the one before, each search its own list", async () => {
    const fake = installFakeShell({ list_history: (args: Record<string, unknown>) => pagedAnswer(visits, args) });
    await listHistoryPage("w1", "", 0, 3);
    await listHistoryPage("w1", "t", 0, 2);
    await listHistoryPage("w1", "", 3, 3);
    await listHistoryPage("w1", "t", 2, 2);
    await listHistoryPage("w1", "t", 5, 2); // a jump
    expect(fake.calls.map((c) => c.args.after ?? null)).toEqual([null, null, { visitedAt: 99, id: "h2" }, { visitedAt: 100, id: "h1" }, null]);
  });
});
