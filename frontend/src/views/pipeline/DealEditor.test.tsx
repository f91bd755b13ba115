import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../../ipc/app_settings";
import type { Contact, Deal } from "../../ipc/contacts";
import { fakeDealsList } from "../../test/fakeDeals";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { PipelineView } from "./PipelineView";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const deal = (over: Partial<Deal>): Deal => ({
  id: "d1",
  workspaceId: "org",
  title: "Site rebuild",
  contactId: null,
  company: null,
  valueMinor: null,
  currency: "GBP",
  stage: "lead",
  stageChangedAt: 1,
  nextStep: "Call",
  nextStepDate: "2099-01-01",
  source: null,
  notes: null,
  lostReason: null,
  clientWorkspaceId: null,
  updatedAt: 1,
  assignee: null,
  valueCadence: "one_off",
  ...over,
});

const person = (id: string, name: string, workspaceId: string, over: Partial<Contact> = {}): Contact => ({
  id,
  workspaceId,
  name,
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
  firstName: name.split(" ")[0] ?? name,
  lastName: name.split(" ")[1] ?? "",
  createdAt: 1,
  archivedAt: null,
  ...over,
});

const WORKSPACES = [
  { id: "org", name: "Studio", parentId: null, archivedAt: null },
  { id: "nord", name: "Nordlicht GmbH", parentId: null, archivedAt: null },
  { id: "nord-eu", name: "Nordlicht Europe", parentId: "nord", archivedAt: null },
  { id: "old", name: "Nordwind", parentId: null, archivedAt: 5 },
  { id: "bay", name: "Baywater", parentId: null, archivedAt: null },
];

const MEMBER = { accountId: "acc-jo", email: "jo@studio.example", name: "Jo Park", role: "member", permissions: null, budgetHours: null, budgetCostMinor: null };
const SELF = { ...MEMBER, accountId: "acc-me", email: "me@studio.example", name: "Me Myself", role: "owner" };

// The back end's search page: unarchived names holding the text, a page at a time; the editor
// never asks for a workspace's whole list.
function searchPage(list: readonly Contact[], args: Record<string, unknown>) {
  const { search, limit } = args;
  if (typeof search !== "string" || typeof limit !== "number" || limit > 100) throw "the whole contact list was asked for";
  const rows = list.filter((c) => c.archivedAt === null && c.name.toLowerCase().includes(search.toLowerCase()));
  return { rows: rows.slice(0, limit), total: list.length };
}

function world(deals: Deal[], filler = 0) {
  const contacts: Record<string, Contact[]> = {
    // `filler` contacts come before Olu Ade, so a long list has Olu far past the first page.
    org: [...Array.from({ length: filler }, (_, i) => person(`f${i}`, `Filler ${i}`, "org")), person("own1", "Olu Ade", "org")],
    nord: [person("cl1", "Nia Berg", "nord", { company: "Nordlicht GmbH" }), person("cl-gone", "Old Hand", "nord", { archivedAt: 9 })],
  };
  const saves: Array<Record<string, unknown>> = [];
  const shell = installFakeShell({
    deals_list: fakeDealsList(() => deals),
    contacts_list: (args) => searchPage(contacts[String(args.workspaceId)] ?? [], args),
    contacts_list_all: (args) => {
      if (!Array.isArray(args.contactIds)) throw "the whole book was asked for";
      return Object.values(contacts).flat().filter((c) => (args.contactIds as string[]).includes(c.id)).map((c) => ({ ...c, workspaceName: c.workspaceId }));
    },
    list_workspaces: () => WORKSPACES,
    team_memberships: () => [],
    team_roster: () => ({ canManage: true, myRole: "owner", activeMembers: [SELF, MEMBER], pending: [], inactive: [] }),
    sync_session: () => ({ accountId: "acc-me", email: "me@studio.example" }),
    get_invoice_settings: () => ({ defaultCurrency: "GBP" }),
    get_app_settings: () => DEFAULT_APP_SETTINGS,
    // Nordlicht bills in euros; the studio's own default is pounds.
    get_billing_settings: (args) => ({ retainerMinor: null, incrementMinutes: 15, billingMode: "start", currency: args.workspaceId === "nord" ? "EUR" : "GBP", periodStart: "first-of-month", retainerBurnPct: null }),
    account_pref_get: () => null,
    contact_save: (args) => {
      const input = (args as { input: Record<string, unknown> }).input;
      const made = person("new-c", `${String(input.firstName)} ${String(input.lastName)}`, String(input.workspaceId), { company: (input.company as string | null) ?? null });
      (contacts[made.workspaceId] ??= []).push(made);
      return made;
    },
    deal_save: (args) => {
      const input = (args as { input: Record<string, unknown> }).input;
      saves.push(input);
      return { ...deal({}), ...input, id: (input.id as string | null) ?? "new" };
    },
    crm_notify_action: () => null,
  });
  return { shell, saves };
}

async function openNew() {
  render(<PipelineView workspaceId="org" />);
  fireEvent.click(await screen.findByText("New deal"));
  fireEvent.change(screen.getByLabelText("Deal"), { target: { value: "Brand refresh" } });
  fireEvent.change(screen.getByLabelText("Next step * required"), { target: { value: "Send quote" } });
  fireEvent.change(screen.getByLabelText("By when *"), { target: { value: "2099-02-03" } });
}

// A press and release without a move opens the card's deal in the editor.
async function openCard(title: string) {
  const card = await screen.findByRole("article", { name: title });
  fireEvent.pointerDown(card, { clientX: 1, clientY: 1 });
  fireEvent.pointerUp(card, { clientX: 1, clientY: 1 });
}

const company = () => screen.getByLabelText("Workspace / Company") as HTMLInputElement;
const groups = (select: HTMLElement) => Array.from(select.querySelectorAll("optgroup")).map((g) => [g.label, Array.from(g.querySelectorAll("option")).map((o) => o.textContent)]);

describe("the deal editor's client", () => {
  it("offers the user's other workspaces while the field has focus, and links the one picked", async () => {
    const { saves } = world([]);
    await openNew();
    fireEvent.focus(company());
    fireEvent.change(company(), { target: { value: "NORD" } });
    const list = await screen.findByRole("listbox", { name: "Your Workspaces" });
    expect(within(list).getByText("Your Workspaces")).toBeTruthy();
    // Neither the pipeline's own workspace nor an archived one; a child is marked.
    expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual(["Nordlicht GmbH", "Nordlicht Europesub-workspace"]);
    fireEvent.click(within(list).getByText("Nordlicht GmbH"));
    expect(company().value).toBe("Nordlicht GmbH");
    expect(screen.getByText("Existing client")).toBeTruthy();
    expect(screen.queryByRole("listbox", { name: "Your Workspaces" })).toBeNull();

    // The client's unarchived contacts come first, under the company's heading.
    const contact = screen.getByLabelText("Contact (lead)");
    await waitFor(() =>
      expect(groups(contact)).toEqual([
        ["Nordlicht GmbH contacts", ["Nia Berg"]],
        ["This Workspace's contacts", ["Olu Ade"]],
      ]),
    );
    fireEvent.change(contact, { target: { value: "cl1" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ company: "Nordlicht GmbH", clientWorkspaceId: "nord", contactId: "cl1" });
  });

  it("prices a deal for an existing client in the client's currency, and an unlinked one in the default", async () => {
    const { saves } = world([]);
    await openNew();
    expect(screen.getByText("Value (£)")).toBeTruthy();
    fireEvent.focus(company());
    fireEvent.click(within(await screen.findByRole("listbox", { name: "Your Workspaces" })).getByText("Nordlicht GmbH"));
    expect(await screen.findByText("Value (€)")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Value (€)"), { target: { value: "4000" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ clientWorkspaceId: "nord", valueMinor: 400000, currency: "EUR" });
  });

  it("offers at most eight workspaces", async () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ id: `w${i}`, name: `Client ${i}`, parentId: null, archivedAt: null }));
    const shell = installFakeShell({
      deals_list: fakeDealsList(() => []),
      contacts_list: () => [],
      list_workspaces: () => many,
      get_invoice_settings: () => ({ defaultCurrency: "GBP" }),
      get_app_settings: () => DEFAULT_APP_SETTINGS,
    });
    render(<PipelineView workspaceId="org" />);
    await waitFor(() => expect(shell.commands()).toContain("list_workspaces"));
    fireEvent.click(await screen.findByText("New deal"));
    fireEvent.focus(company());
    expect(within(await screen.findByRole("listbox", { name: "Your Workspaces" })).getAllByRole("option")).toHaveLength(8);
  });

  it.each([
    ["typing over the company of an open deal unlinks it", "lead", "Nordlicht AG", null],
    ["a won deal keeps its client while its company is typed over", "won", "Nordlicht AG", "nord"],
  ])("%s", async (_, stage, typed, kept) => {
    const { saves } = world([deal({ stage, company: "Nordlicht GmbH", clientWorkspaceId: "nord" })]);
    render(<PipelineView workspaceId="org" />);
    await openCard("Site rebuild");
    expect(await screen.findByText("Existing client")).toBeTruthy();
    fireEvent.change(company(), { target: { value: typed } });
    expect(screen.queryByText("Existing client") !== null).toBe(kept !== null);
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ company: typed, clientWorkspaceId: kept });
  });

  it("unlinks with Treat as a new company instead, keeping the company typed", async () => {
    const { saves } = world([deal({ company: "Nordlicht GmbH", clientWorkspaceId: "nord" })]);
    render(<PipelineView workspaceId="org" />);
    await openCard("Site rebuild");
    fireEvent.click(await screen.findByText("Treat as a new company instead"));
    expect(screen.queryByText("Existing client")).toBeNull();
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ company: "Nordlicht GmbH", clientWorkspaceId: null });
  });

  it("adds a new contact to the linked client's workspace and selects it", async () => {
    const { shell, saves } = world([]);
    await openNew();
    fireEvent.focus(company());
    fireEvent.click(within(await screen.findByRole("listbox", { name: "Your Workspaces" })).getByText("Nordlicht GmbH"));
    fireEvent.change(screen.getByLabelText("Contact (lead)"), { target: { value: "__new_contact__" } });
    const editor = await screen.findByRole("dialog", { name: "New contact" });
    expect((within(editor).getByLabelText("Company") as HTMLInputElement).value).toBe("Nordlicht GmbH");
    fireEvent.change(within(editor).getByLabelText("First name"), { target: { value: "Zoë" } });
    fireEvent.change(within(editor).getByLabelText("Last name"), { target: { value: "Ünal" } });
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New contact" })).toBeNull());
    expect(shell.calls.find((c) => c.cmd === "contact_save")?.args.input).toMatchObject({ workspaceId: "nord", firstName: "Zoë", lastName: "Ünal" });
    expect((screen.getByLabelText("Contact (lead)") as HTMLSelectElement).value).toBe("new-c");
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ contactId: "new-c", clientWorkspaceId: "nord" });
  });

  it("shows a deal's contact far down a long list as chosen, and the filter finds any other", async () => {
    const { saves } = world([deal({ contactId: "own1" })], 300);
    render(<PipelineView workspaceId="org" />);
    await openCard("Site rebuild");
    const contact = screen.getByLabelText("Contact (lead)") as HTMLSelectElement;
    await waitFor(() => expect(contact.value).toBe("own1"));
    expect(contact.selectedOptions[0]?.textContent).toBe("Olu Ade");
    expect(screen.queryByText("Filler 299", { selector: "option" })).toBeNull();
    fireEvent.change(screen.getByLabelText("Filter contacts"), { target: { value: "filler 299" } });
    fireEvent.change(contact, { target: { value: await screen.findByText("Filler 299", { selector: "option" }).then((o) => (o as HTMLOptionElement).value) } });
    // What was chosen stays an option once the filter moves on.
    fireEvent.change(screen.getByLabelText("Filter contacts"), { target: { value: "Olu" } });
    await waitFor(() => expect(Array.from(contact.options).map((o) => o.textContent)).toEqual(["None yet", "Olu Ade", "Filler 299", "+ Add new contact..."]));
    expect(contact.value).toBe("f299");
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ contactId: "f299" });
  });

  it("without a client, adds the new contact to the pipeline's own workspace", async () => {
    const { shell } = world([]);
    await openNew();
    const contact = screen.getByLabelText("Contact (lead)");
    expect(groups(contact)).toEqual([]);
    fireEvent.change(contact, { target: { value: "__new_contact__" } });
    const editor = await screen.findByRole("dialog", { name: "New contact" });
    fireEvent.change(within(editor).getByLabelText("First name"), { target: { value: "Ada" } });
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() => expect((screen.getByLabelText("Contact (lead)") as HTMLSelectElement).value).toBe("new-c"));
    expect(shell.calls.find((c) => c.cmd === "contact_save")?.args.input).toMatchObject({ workspaceId: "org" });
  });
});

describe("the next step's owner", () => {
  it("offers each teammate but the user by name, saves the member's account id, and names them on the card", async () => {
    const { saves } = world([deal({ assignee: "acc-jo" }), deal({ id: "d2", title: "Mine", assignee: "acc-me" })]);
    render(<PipelineView workspaceId="org" />);
    const card = await screen.findByRole("article", { name: "Site rebuild" });
    await waitFor(() => expect(card.textContent).toContain("Call · Jo Park · "));
    expect(screen.getByRole("article", { name: "Mine" }).textContent).not.toContain("Me Myself");
    expect(screen.getByRole("article", { name: "Mine" }).textContent).not.toContain("assigned");

    await openCard("Site rebuild");
    const owner = screen.getByLabelText("Next step owner") as HTMLSelectElement;
    expect(Array.from(owner.options).map((o) => o.textContent)).toEqual(["Me", "Jo Park", "Outside email..."]);
    expect(owner.value).toBe("acc-jo");
    fireEvent.change(owner, { target: { value: "me" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ assignee: null });
  });
});
