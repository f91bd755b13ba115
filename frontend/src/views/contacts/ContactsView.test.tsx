import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Contact } from "../../ipc/contacts";
import { DEFAULT_APP_SETTINGS } from "../../ipc/app_settings";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { pagedAnswer } from "../../test/pagedList";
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

function world(contacts: Contact[], memberships: unknown[] = [], extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const saved: unknown[] = [];
  const shell = installFakeShell({
    contacts_list: (args) => pagedAnswer(contacts, args),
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
    contacts_save_batch: (args) => {
      const inputs = (args as { inputs: unknown[] }).inputs;
      saved.push(...inputs);
      return { saved: inputs.map((_, i) => contact({ id: `b${saved.length}-${i}` })), refused: [] };
    },
    ...extra,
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
    await screen.findByText("Key contacts");
    const list = screen.getByRole("list", { name: "Acme contacts" });
    const order = Array.from(list.querySelectorAll("h2, article")).map((el) => (el.tagName === "H2" ? el.textContent : el.getAttribute("aria-label")));
    expect(order).toEqual(["Key contacts", "Ann Lee", "Everyone else", "<b>Bo</b> 李"]);
    expect(within(list).getByText("<b>Bo</b> 李")).toBeTruthy();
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

  it("counts the chips only once every page is read", async () => {
    const many = Array.from({ length: 150 }, (_, i) => contact({ id: `c${i}`, name: `P ${String(i).padStart(3, "0")}`, tags: i < 3 ? '["Billing"]' : null }));
    // Every page after the first is refused, so the list stays part-read.
    world([], [], {
      contacts_list: (args) => {
        if (Number(args.offset) > 0) throw "busy";
        return pagedAnswer(many, args);
      },
    });
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    expect(await screen.findByText(/150 people · loading 120 of 150/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "All" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^All \d/ })).toBeNull();
  });

  // A long list holds a few tag texts many times over: each is read once however many contacts
  // carry it and however many pages arrive, and the counts are those of every contact.
  it("reads each tag text once while every page of a long list arrives", async () => {
    const texts = ['["Parsed once"]', '["Parsed once","Billing"]', '["Parsed once too"]'];
    const many = Array.from({ length: 2500 }, (_, i) => contact({ id: `c${i}`, name: `P ${String(i).padStart(4, "0")}`, tags: i % 4 === 3 ? null : texts[i % 4] }));
    world(many);
    const parse = vi.spyOn(JSON, "parse");
    try {
      render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
      expect(await screen.findByRole("button", { name: "All 2500" })).toBeTruthy();
      expect(screen.getByRole("button", { name: "Parsed once 1250" })).toBeTruthy();
      expect(screen.getByRole("button", { name: "Billing 625" })).toBeTruthy();
      expect(screen.getByRole("button", { name: "Parsed once too 625" })).toBeTruthy();
      expect(screen.getByRole("button", { name: "No tag 625" })).toBeTruthy();
      for (const text of texts) expect(parse.mock.calls.filter(([arg]) => arg === text).length).toBeLessThanOrEqual(1);
    } finally {
      parse.mockRestore();
    }
  });

  it("asks for the last meetings of the contacts it has read, each once, in bounded calls", async () => {
    const DAY = 86_400;
    // 2,600 people, every fifth without an address; the first was met 20 days ago, the rest 3 days ago.
    const many = Array.from({ length: 2600 }, (_, i) =>
      contact({ id: `c${i}`, name: `P ${String(i).padStart(4, "0")}`, email: i % 5 === 4 ? null : `p${i}@x.com`, updatedAt: NOW - 100 * DAY }),
    );
    const { shell } = world(many, [], {
      get_app_settings: () => ({ ...DEFAULT_APP_SETTINGS, heatMapEnabled: true }),
      contacts_last_touch: (args) => Object.fromEntries(((args.contactIds as string[] | undefined) ?? []).map((id) => [id, id === "c0" ? NOW - 20 * DAY : NOW - 3 * DAY])),
    });
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    expect(await screen.findByText(/Quiet for 20d/)).toBeTruthy();
    const asks = () => shell.calls.filter((c) => c.cmd === "contacts_last_touch").map((c) => c.args);
    await waitFor(() => expect(asks().flatMap((a) => a.contactIds as string[]).length).toBe(2080));
    for (const args of asks()) {
      expect(args.workspaceId).toBe("w1");
      expect(Array.isArray(args.contactIds)).toBe(true);
      expect((args.contactIds as string[]).length).toBeLessThanOrEqual(1000);
    }
    const asked = asks().flatMap((a) => a.contactIds as string[]);
    expect(new Set(asked).size).toBe(asked.length);
    expect(new Set(asked)).toEqual(new Set(many.filter((c) => c.email !== null).map((c) => c.id)));
    // A refresh of the list asks for nobody again.
    const lists = () => shell.calls.filter((c) => c.cmd === "contacts_list").length;
    const before = lists();
    act(() => shell.fire("contacts-changed-w1", null));
    await waitFor(() => expect(lists()).toBeGreaterThan(before));
    expect(asks().flatMap((a) => a.contactIds as string[]).length).toBe(2080);
  });

  it("imports a large file in batches, naming each row the back end refused", async () => {
    const batches: number[] = [];
    world([], [], {
      contacts_save_batch: (args) => {
        const inputs = (args as { inputs: Array<{ firstName: string }> }).inputs;
        batches.push(inputs.length);
        const refused = inputs.flatMap((c, row) => (c.firstName.startsWith("Long") ? [{ row, message: "Contact name is longer than 200 characters." }] : []));
        return { saved: inputs.filter((c) => !c.firstName.startsWith("Long")).map((_, i) => contact({ id: `s${i}` })), refused };
      },
    });
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    fireEvent.click(await screen.findByText("Import CSV"));
    const lines = ["First name,Last name,Email"];
    for (let i = 0; i < 1203; i++) lines.push(i === 7 || i === 1100 ? `Long${i},Ünal,long${i}@x.com` : `P${i},Lee,p${i}@x.com`);
    const file = new File([lines.join("\r\n")], "many.csv", { type: "text/csv" });
    fireEvent.change(screen.getByLabelText("CSV file"), { target: { files: [file] } });
    fireEvent.click(await screen.findByText("Import 1203 contacts"));
    expect(await screen.findByText("Imported 1201 contacts")).toBeTruthy();
    expect(batches).toEqual([500, 500, 203]);
    const refusals = within(screen.getByRole("alert"));
    expect(refusals.getByText("2 rows not imported:")).toBeTruthy();
    expect(refusals.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Long7 Ünal · long7@x.com - Contact name is longer than 200 characters.",
      "Long1100 Ünal · long1100@x.com - Contact name is longer than 200 characters.",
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

describe("the workspace's Contracts folder", () => {
  it.each([
    ["made on opening when missing", () => ({ folders: [], files: [] }), "tovelin://files?folder=contracts-1"],
    ["found when it is there", () => ({ folders: [{ id: "f 9", name: "Contracts" }], files: [] }), "tovelin://files?folder=f%209"],
    [
      "unreachable",
      () => {
        throw "Not signed in.";
      },
      "tovelin://files",
    ],
  ])("opens in a new tab when %s", async (_, listing, want) => {
    const { shell } = world([], [], {
      cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
      cfm_list: listing,
      cfm_create_folder: () => ({ folder: { id: "contracts-1", name: "Contracts" } }),
      create_tab: () => null,
    });
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    const made = want === "tovelin://files" ? "cfm_list" : want.includes("contracts-1") ? "cfm_create_folder" : "cfm_list";
    await waitFor(() => expect(shell.commands()).toContain(made));
    // The folder's answer reaches the page before the click.
    await act(async () => undefined);
    fireEvent.click(screen.getByText("Contracts"));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "create_tab")?.args).toEqual({ workspaceId: "w1", url: want }));
  });
});

describe("moving a contact", () => {
  it("offers only workspaces where the user may keep contacts, and saves into the chosen one", async () => {
    const saved: Array<Record<string, unknown>> = [];
    installFakeShell({
      contacts_list: (args) => pagedAnswer([contact({ id: "a", name: "Ann Lee", email: "ann@x.com" })], args),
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

describe("the compose menu of a contact's card", () => {
  // One log of what the menu did, in order: commands and clipboard writes alike.
  function composeWorld(mailIn: () => unknown, over: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    const log: string[] = [];
    const shell = installFakeShell({
      contacts_list: (args) => pagedAnswer([contact({ id: "a", name: "Ann Lee", email: "ann+q@x.com", workspaceId: "w1" })], args),
      mail_last_emailed: () => ({}),
      contacts_last_touch: () => ({}),
      get_workspace: () => ({ id: "w1", name: "Acme", parentId: null, archivedAt: null }),
      list_workspaces: () => [{ id: "w1", name: "Acme", parentId: null, archivedAt: null }],
      team_memberships: () => [],
      get_app_settings: () => DEFAULT_APP_SETTINGS,
      contacts_profile_get: () => ({ workspaceId: "w1", address: null, phone: null, notes: null }),
      mail_address: mailIn,
      open_workspace: (args) => void log.push(`open_workspace ${String(args.id)}`),
      create_tab: (args) => void log.push(`create_tab ${String(args.workspaceId)} ${String(args.url)}`),
      open_external: (args) => {
        log.push(`open_external ${String(args.url)}`);
        return null;
      },
      ...over,
    });
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => void log.push(`clipboard ${text}`) },
    });
    return { shell, log };
  }

  async function openMenu() {
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    fireEvent.click(await screen.findByRole("button", { name: "Email" }));
    return screen.findByRole("menu", { name: "Email ann+q@x.com" });
  }

  const FOOTER = "BCC in@files.example is prefilled in Gmail and your mail app, so the email files itself here. Outlook on the web ignores it: paste it into Bcc.";

  it.each([
    {
      pick: "Gmail",
      want: ["open_workspace w1", "create_tab w1 https://mail.google.com/mail/?view=cm&fs=1&to=ann%2Bq%40x.com&bcc=in%40files.example"],
    },
    {
      pick: "Outlook (web)",
      want: ["clipboard in@files.example", "open_workspace w1", "create_tab w1 https://outlook.office.com/mail/deeplink/compose?to=ann%2Bq%40x.com&bcc=in%40files.example"],
    },
    { pick: "Use system email app", want: ["open_external mailto:ann+q@x.com?bcc=in%40files.example"] },
  ])("$pick with the mail-in address as blind copy", async ({ pick, want }) => {
    const { log } = composeWorld(() => ({ enabled: true, address: "in@files.example" }));
    const menu = await openMenu();
    expect(await within(menu).findByText(FOOTER)).toBeTruthy();
    expect(within(menu).getByText("opens in the contact's Workspace - BCC copied, paste it in")).toBeTruthy();
    fireEvent.click(within(menu).getByText(pick));
    await waitFor(() => expect(log).toEqual(want));
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });

  it.each([
    ["switched off", () => ({ enabled: false, address: "in@files.example" })],
    ["unreadable", () => {
      throw "error sending request";
    }],
  ])("leaves the blind copy out when the mail-in address is %s", async (_, mailIn) => {
    const { shell, log } = composeWorld(mailIn);
    const menu = await openMenu();
    await waitFor(() => expect(shell.commands()).toContain("mail_address"));
    expect(within(menu).queryByText(/^BCC /)).toBeNull();
    fireEvent.click(within(menu).getByText("Outlook (web)"));
    await waitFor(() => expect(log).toEqual(["open_workspace w1", "create_tab w1 https://outlook.office.com/mail/deeplink/compose?to=ann%2Bq%40x.com"]));
  });

  it("keeps the menu open with the error when the workspace window cannot open", async () => {
    const { shell } = composeWorld(() => ({ enabled: false }), {
      open_workspace: () => {
        throw "Workspace not found";
      },
    });
    const menu = await openMenu();
    fireEvent.click(within(menu).getByText("Gmail"));
    expect(await within(menu).findByText("Workspace not found")).toBeTruthy();
    expect(shell.commands()).not.toContain("create_tab");
  });
});

describe("adding a contact to the pipeline", () => {
  it("makes a lead in the organisation's pipeline, linked to the contact's workspace by its name", async () => {
    const deals: Array<Record<string, unknown>> = [];
    world([contact({ id: "a", name: "Ann Lee", company: "Acme Holdings" })], [], {
      list_workspaces: () => [
        { id: "w1", name: "Acme", parentId: null, archivedAt: null },
        { id: "org", name: "Studio", parentId: null, archivedAt: null },
      ],
      account_pref_get: (args) => (args.key === "org_workspace_id" ? "org" : null),
      deal_save: (args) => {
        const input = (args as { input: Record<string, unknown> }).input;
        deals.push(input);
        return { id: "d1", stageChangedAt: 1, updatedAt: 1, ...input };
      },
    });
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    fireEvent.click(await screen.findByText("Add to pipeline"));
    fireEvent.change(await screen.findByLabelText("Next step"), { target: { value: "Intro call" } });
    fireEvent.change(screen.getByLabelText("By when"), { target: { value: "2099-05-06" } });
    fireEvent.change(screen.getByLabelText("Value"), { target: { value: "12.5" } });
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Add to pipeline" }));
    expect(await screen.findByText("Acme Holdings is a lead in Studio's pipeline, linked to Acme as an existing client")).toBeTruthy();
    expect(deals[0]).toMatchObject({ workspaceId: "org", contactId: "a", valueMinor: 1250, stage: "lead", source: "contact", clientWorkspaceId: "w1" });
  });
});
