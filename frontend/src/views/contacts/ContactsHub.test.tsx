import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ContactEmail, GlobalContact } from "../../ipc/contacts";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { pagedAnswer } from "../../test/pagedList";
import { ContactsHub } from "./ContactsHub";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const person = (over: Partial<GlobalContact>): GlobalContact => ({
  id: "c",
  workspaceId: "w1",
  name: "Ann",
  role: null,
  company: null,
  email: null,
  phone: null,
  links: null,
  notes: null,
  createdBy: null,
  updatedAt: 1,
  tags: null,
  dnd: false,
  firstName: "Ann",
  lastName: "",
  createdAt: 1,
  archivedAt: null,
  workspaceName: "Acme",
  ...over,
});

const trayRow: ContactEmail = {
  id: "t1",
  workspaceId: null,
  contactId: null,
  serverMailId: "s1",
  direction: "in",
  fromAddr: "zoe@x.com",
  toAddrs: "[]",
  ccAddrs: null,
  subject: "Quote",
  bodyText: null,
  attachments: null,
  sentAt: 5,
  createdAt: 5,
};

function world(contacts: GlobalContact[], tray: ContactEmail[] = []) {
  const exports: string[] = [];
  const shell = installFakeShell({
    contacts_list_all: (args) => pagedAnswer(contacts, args, { workspaces: new Set(contacts.map((c) => c.workspaceId)).size }),
    mail_tray: () => tray,
    list_workspaces: () => [
      { id: "w1", name: "Acme", parentId: null, archivedAt: null },
      { id: "w2", name: "Béta", parentId: null, archivedAt: null },
    ],
    account_pref_get: () => null,
    contacts_export_csv: (args) => {
      exports.push((args as { csv: string }).csv);
      return true;
    },
    mail_tray_file: () => null,
    mail_tray_discard: () => null,
  });
  return { shell, exports };
}

describe("the contacts hub", () => {
  it("exports the listed contacts without do-not-email ones, formulas neutralised", async () => {
    const { exports, shell } = world([
      person({ id: "a", name: "=cmd|' /C calc'!A0", firstName: "=cmd|' /C calc'!A0", workspaceName: "Acme" }),
      person({ id: "b", name: "Bo", firstName: "Bo", dnd: true, workspaceId: "w2", workspaceName: "Béta" }),
    ]);
    render(<ContactsHub />);
    expect(await screen.findByText("1 do-not-email contact excluded from export")).toBeTruthy();
    fireEvent.click(screen.getByText("Export CSV (1)"));
    expect(await screen.findByText("Exported 1 contact")).toBeTruthy();
    expect(exports).toEqual([
      "First name,Last name,Role,Company,Email,Phone,Link,Tags,Do not email,Workspace,Notes\r\n" +
        "\"'=cmd|' /C calc'!A0\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"no\",\"Acme\",\"\"",
    ]);
    expect(shell.calls.find((c) => c.cmd === "contacts_export_csv")?.args.suggested).toBe("tovelin-contacts.csv");
    fireEvent.click(screen.getByText("Include do-not-email"));
    expect(screen.getByText("Export CSV (2)")).toBeTruthy();
  });

  it("files a tray e-mail onto a contact found by search", async () => {
    const { shell } = world([person({ id: "a", name: "Ann" }), person({ id: "z", name: "Zoë", email: "zoe@x.com", workspaceName: "Béta" })], [trayRow]);
    render(<ContactsHub />);
    expect(await screen.findByText("Unfiled emails (1)")).toBeTruthy();
    fireEvent.click(screen.getByText("File to…"));
    fireEvent.change(screen.getByLabelText("Find a contact"), { target: { value: "béta" } });
    fireEvent.click(screen.getByRole("button", { name: "Zoë · Béta" }));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "mail_tray_file")?.args).toEqual({ id: "t1", contactId: "z" }));
  });

  it("sorts by workspace and says when nothing matches", async () => {
    world([person({ id: "a", name: "Ann", workspaceName: "Zeta" }), person({ id: "b", name: "Bo", workspaceName: "Alpha" })]);
    render(<ContactsHub />);
    await screen.findByText("Ann");
    fireEvent.click(screen.getByText(/^Workspace/, { selector: "button" }));
    const names = screen.getAllByRole("listitem").map((r) => r.firstChild?.firstChild?.textContent);
    expect(names).toEqual(["Bo", "Ann"]);
    fireEvent.change(screen.getByLabelText("Search all contacts"), { target: { value: "nobody" } });
    expect(screen.getByText("Nobody matches those filters.")).toBeTruthy();
  });
});

describe("the hub's count line", () => {
  it("is left out when there is no contact at all, where the empty list speaks for itself", async () => {
    world([]);
    render(<ContactsHub />);
    expect(await screen.findByText("No contacts anywhere yet - open a Workspace and add its key people from the toolbar.")).toBeTruthy();
    expect(screen.queryByText(/across/)).toBeNull();
  });

  it.each([
    ["one contact", [person({ id: "a", name: "Ann" })], "1 across 1 workspace"],
    ["two in two workspaces", [person({ id: "a", name: "Ann" }), person({ id: "b", name: "Bo", workspaceId: "w2", workspaceName: "Béta" })], "2 across 2 workspaces"],
  ])("counts the contacts and their workspaces: %s", async (_name, contacts, line) => {
    world(contacts);
    render(<ContactsHub />);
    expect(await screen.findByText(line)).toBeTruthy();
  });
});

describe("a long contacts list in the hub", () => {
  it("draws the first page at once, reads the rest in pages and searches all of them", async () => {
    const many = Array.from({ length: 2500 }, (_, i) => {
      const name = `Person ${String(i).padStart(4, "0")}`;
      return person({ id: `p${i}`, name, firstName: name, workspaceId: i % 2 ? "w1" : "w2", workspaceName: i % 2 ? "Acme" : "Béta" });
    });
    many[2499] = { ...many[2499]!, name: "Zoë Ünal", firstName: "Zoë", lastName: "Ünal" };
    const { shell } = world(many);
    render(<ContactsHub />);
    await screen.findByText("Person 0000");
    const pages = shell.calls.filter((c) => c.cmd === "contacts_list_all").map((c) => [c.args.offset, c.args.limit]);
    expect(pages[0]).toEqual([0, 200]);
    await screen.findByText("2500 across 2 workspaces");
    const read = shell.calls.filter((c) => c.cmd === "contacts_list_all").map((c) => c.args);
    expect(read.every((a) => typeof a.limit === "number")).toBe(true);
    expect(screen.getAllByRole("listitem").length).toBeLessThan(60);
    fireEvent.change(screen.getByLabelText("Search all contacts"), { target: { value: "Zoë Ü" } });
    expect(screen.getAllByRole("listitem").map((r) => r.textContent)).toEqual(["Zoë ÜnalAcme→"]);
  });
});

describe("adding a contact from the hub", () => {
  it("shows the workspace tree, organisation first, and saves into a workspace made there", async () => {
    const saved: Array<Record<string, unknown>> = [];
    const workspaces = [
      { id: "w1", name: "Acme", parentId: null, archivedAt: null },
      { id: "w1a", name: "Acme Labs", parentId: "w1", archivedAt: null },
      { id: "org", name: "Studio", parentId: null, archivedAt: null },
      { id: "old", name: "Archived Ltd", parentId: null, archivedAt: 5 },
    ];
    const shell = installFakeShell({
      contacts_list_all: (args) => pagedAnswer([person({ id: "a" }), person({ id: "b" }), person({ id: "c", workspaceId: "w1a" })], args, { workspaces: 2 }),
      mail_tray: () => [],
      list_workspaces: () => workspaces,
      account_pref_get: (args) => (args.key === "org_workspace_id" ? "org" : null),
      create_workspace: (args) => {
        const made = { id: "w9", name: (args.input as { name: string }).name, parentId: null, archivedAt: null };
        workspaces.push(made);
        return made;
      },
      contact_save: (args) => {
        saved.push((args as { input: Record<string, unknown> }).input);
        return person({ id: "n1" });
      },
    });
    render(<ContactsHub />);
    await waitFor(() => expect(shell.commands()).toContain("account_pref_get"));
    fireEvent.click(await screen.findByText("Add contact"));
    const tree = await screen.findByRole("radiogroup", { name: "Workspace" });
    await waitFor(() =>
      expect(Array.from(tree.querySelectorAll("label")).map((l) => l.textContent)).toEqual(["StudioDefault0", "Acme2", "Acme Labs1"]),
    );
    expect((tree.querySelectorAll("input")[0] as HTMLInputElement).checked).toBe(true);
    fireEvent.change(screen.getByLabelText("New workspace name"), { target: { value: " Ünïcorn " } });
    fireEvent.click(screen.getByText("Create"));
    await waitFor(() => expect(Array.from(tree.querySelectorAll("label")).map((l) => l.textContent)).toContain("Ünïcorn0"));
    expect(shell.calls.find((c) => c.cmd === "create_workspace")?.args).toEqual({ input: { name: "Ünïcorn" } });
    fireEvent.change(screen.getByLabelText("First name"), { target: { value: "Zoë" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0]).toMatchObject({ workspaceId: "w9", firstName: "Zoë" });
  });
});
