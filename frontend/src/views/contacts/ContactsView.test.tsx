import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Contact } from "../../ipc/contacts";
import { DEFAULT_APP_SETTINGS } from "../../ipc/app_settings";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { ContactsView } from "./ContactsView";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const NOW = 1_800_000_000;

const contact = (over: Partial<Contact>): Contact => ({
  id: "c",
  workspaceId: "w1",
  name: "Ann Lee",
  role: null,
  company: null,
  email: null,
  phone: null,
  links: null,
  notes: null,
  createdBy: null,
  updatedAt: NOW,
  tags: null,
  dnd: false,
  firstName: "Ann",
  lastName: "Lee",
  createdAt: NOW,
  archivedAt: null,
  ...over,
});

function world(contacts: Contact[], memberships: unknown[] = []) {
  const saved: unknown[] = [];
  const shell = installFakeShell({
    contacts_list: () => contacts,
    mail_last_emailed: () => ({}),
    contacts_last_touch: () => ({}),
    get_workspace: () => ({ id: "w1", name: "Acme", parentId: null, archivedAt: null }),
    list_workspaces: () => [{ id: "w1", name: "Acme", parentId: null, archivedAt: null }],
    team_memberships: () => memberships,
    get_app_settings: () => DEFAULT_APP_SETTINGS,
    contacts_profile_get: () => ({ workspaceId: "w1", address: null, phone: null, notes: null }),
    contact_save: (args) => {
      saved.push((args as { input: unknown }).input);
      return contact({ id: `n${saved.length}` });
    },
  });
  return { shell, saved };
}

describe("the workspace contacts page", () => {
  it("shows only the opt-in notice to a member without the contacts grant", async () => {
    world([contact({})], [{ workspaceId: "w1", role: "member", permissions: { contacts: false } }]);
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    expect(await screen.findByText("Contacts are opt-in here")).toBeTruthy();
    expect(screen.queryByText("Ann Lee")).toBeNull();
  });

  it("lists tagged people under Key contacts and the rest under Everyone else, markup shown as text", async () => {
    world([contact({ id: "a", name: "Ann Lee", tags: '["Billing"]' }), contact({ id: "b", name: "<b>Bo</b> 李", firstName: "<b>Bo</b>" })]);
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    const key = (await screen.findByText("Key contacts")).closest("section") as HTMLElement;
    expect(within(key).getByText("Ann Lee")).toBeTruthy();
    const rest = screen.getByText("Everyone else").closest("section") as HTMLElement;
    expect(within(rest).getByText("<b>Bo</b> 李")).toBeTruthy();
    expect(screen.getByText("2 people · 1 key contact")).toBeTruthy();
  });

  it("imports a picked CSV file, skipping rows already here by e-mail", async () => {
    const { saved } = world([contact({ email: "ANN@x.com" })]);
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    fireEvent.click(await screen.findByText("Import CSV"));
    const csv = 'Given Name,Surname,E-mail Address,Notes\r\nAnn,Lee,ann@x.com,\r\nZoë,"O\'Brien, Jr",zoe@x.com,"line 1\nline 2"\r\n';
    const file = new File([csv], "people.csv", { type: "text/csv" });
    fireEvent.change(screen.getByLabelText("CSV file"), { target: { files: [file] } });
    expect(await screen.findByText("1 contact ready to import · 1 already here (matched by email)")).toBeTruthy();
    fireEvent.click(screen.getByText("Import 1 contact"));
    expect(await screen.findByText("Imported 1 contact")).toBeTruthy();
    expect(screen.getByText("1 row skipped (empty or already here).")).toBeTruthy();
    expect(saved).toEqual([
      {
        workspaceId: "w1",
        firstName: "Zoë",
        lastName: "O'Brien, Jr",
        role: null,
        company: null,
        email: "zoe@x.com",
        phone: null,
        links: null,
        notes: "line 1\nline 2",
        tags: null,
        dnd: false,
      },
    ]);
  });

  it("refuses to save a contact whose e-mail has no address shape", async () => {
    world([]);
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    fireEvent.click(await screen.findByText("Add contact"));
    fireEvent.change(screen.getByLabelText("First name"), { target: { value: "Ada" } });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ada@x" } });
    expect(screen.getByText("That does not look like a valid email address")).toBeTruthy();
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ada@x.com" } });
    await waitFor(() => expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(false));
  });
});

describe("moving a contact", () => {
  it("offers only workspaces where the user may keep contacts, and saves into the chosen one", async () => {
    const saved: Array<Record<string, unknown>> = [];
    installFakeShell({
      contacts_list: () => [contact({ id: "a", name: "Ann Lee", email: "ann@x.com" })],
      mail_last_emailed: () => ({}),
      contacts_last_touch: () => ({}),
      get_workspace: () => ({ id: "w1", name: "Acme", parentId: null, archivedAt: null }),
      list_workspaces: () => [
        { id: "w1", name: "Acme", parentId: null, archivedAt: null },
        { id: "w2", name: "Béta", parentId: null, archivedAt: null },
        { id: "w3", name: "Shared", parentId: null, archivedAt: null },
        { id: "w4", name: "Old", parentId: null, archivedAt: 5 },
      ],
      team_memberships: () => [{ workspaceId: "w3", role: "member", permissions: { contacts: false } }],
      get_app_settings: () => DEFAULT_APP_SETTINGS,
      contacts_profile_get: () => ({ workspaceId: "w1", address: null, phone: null, notes: null }),
      contact_save: (args) => {
        saved.push((args as { input: Record<string, unknown> }).input);
        return contact({});
      },
    });
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    fireEvent.click(await screen.findByText("Open record"));
    fireEvent.click(screen.getByText("Edit"));
    const choice = (await screen.findByLabelText("Workspace")) as HTMLSelectElement;
    await waitFor(() => expect(Array.from(choice.options).map((o) => o.textContent)).toEqual(["Acme", "Béta"]));
    fireEvent.change(choice, { target: { value: "w2" } });
    expect(screen.getByText("Moves this contact - their logged emails, notes and tags go with them.")).toBeTruthy();
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0]).toMatchObject({ id: "a", workspaceId: "w2", firstName: "Ann", email: "ann@x.com" });
  });
});
