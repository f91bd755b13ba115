import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Contact } from "../../ipc/contacts";
import { DEFAULT_APP_SETTINGS } from "../../ipc/app_settings";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { pagedAnswer } from "../../test/pagedList";
import { ContactEditor } from "./ContactEditor";
import { ContactRecord } from "./ContactRecord";
import { ContactsView } from "./ContactsView";

const NOW = 1_800_000_000;

const contact = (over: Partial<Contact>): Contact => ({
  id: "c1",
  workspaceId: "w1",
  name: "Ann Lee",
  role: "Finance lead",
  company: "Acme",
  email: "ann@acme.example",
  phone: "+44 20 7946 0000",
  links: "acme.example",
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

const email = (id: string, subject: string, direction = "in") => ({
  id,
  contactId: "c1",
  workspaceId: "w1",
  serverMailId: null,
  direction,
  fromAddr: "ann@acme.example",
  toAddrs: '["me@x.example"]',
  ccAddrs: null,
  subject,
  bodyText: "Hello",
  attachments: null,
  sentAt: NOW - 100,
  createdAt: NOW - 100,
});

let clipboard: string[] = [];
beforeEach(() => {
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (text: string) => void clipboard.push(text) },
  });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

function shell(over: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    mail_timeline: () => [],
    mail_address: () => ({ enabled: true, address: "log-7f3@in.tovelin.example" }),
    account_pref_get: () => null,
    ...over,
  });
}

const record = (c: Contact) => render(<ContactRecord contact={c} workspaceName="Acme" onEdit={() => undefined} onAddToPipeline={() => undefined} onClose={() => undefined} />);

// Clicks a copy button and lets the clipboard's promise settle.
async function copy(button: HTMLElement) {
  await act(async () => {
    fireEvent.click(button);
    await Promise.resolve();
  });
}

describe("the contact record", () => {
  it("shows the mail-in address as BCC in the e-mail trail's head, with a copy button", async () => {
    shell();
    record(contact({}));
    const head = await screen.findByLabelText("Mail-in address");
    expect(within(head).getByText("BCC")).toBeTruthy();
    expect(within(head).getByText("log-7f3@in.tovelin.example")).toBeTruthy();
    await copy(within(head).getByRole("button", { name: "Copy BCC address" }));
    expect(clipboard).toEqual(["log-7f3@in.tovelin.example"]);
    // Without e-mails the trail says so, in two parts, naming the first name.
    expect(screen.getByText("No logged emails yet")).toBeTruthy();
    // The name is someone's own text, drawn in an isolate of its own inside the sentence.
    const sentence = "BCC your logging address (Settings, Email logging) on any email to Ann and it lands here for the whole team.";
    expect(screen.getByText((_, element) => element?.tagName === "P" && element.textContent?.replace(/\s+/g, " ") === sentence)).toBeTruthy();
  });

  it.each([
    ["switched off", () => ({ enabled: false, address: "log-7f3@in.tovelin.example" })],
    ["empty", () => ({ enabled: true, address: "  " })],
    [
      "unreadable",
      () => {
        throw "Couldn't reach the server: timed out";
      },
    ],
  ])("shows no BCC when the mail-in address is %s", async (_, mailIn) => {
    const fake = shell({ mail_address: mailIn });
    record(contact({}));
    await waitFor(() => expect(fake.commands()).toContain("mail_address"));
    await screen.findByText("no messages yet");
    expect(screen.queryByLabelText("Mail-in address")).toBeNull();
  });

  it("copies each detail with a tick that lasts 1,400 ms, and offers no copy for an empty one", async () => {
    shell();
    record(contact({ role: null }));
    await screen.findByText("no messages yet");
    const cases: Array<[string, string]> = [
      ["Email", "ann@acme.example"],
      ["Phone", "+44 20 7946 0000"],
      ["Company", "Acme"],
      ["Link", "acme.example"],
      ["Workspace", "Acme"],
    ];
    for (const [label, value] of cases) {
      clipboard = [];
      await copy(screen.getByRole("button", { name: `Copy ${label}` }));
      expect(clipboard, label).toEqual([value]);
    }
    expect(screen.queryByRole("button", { name: "Copy Role" })).toBeNull();

    vi.useFakeTimers();
    const phone = screen.getByRole("button", { name: "Copy Phone" });
    await copy(phone);
    expect(phone.textContent).toBe("✓");
    act(() => vi.advanceTimersByTime(1399));
    expect(phone.textContent).toBe("✓");
    act(() => vi.advanceTimersByTime(1));
    expect(phone.textContent).not.toBe("✓");
  });

  it("shows no tick when the clipboard refuses the text", async () => {
    shell();
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async () => Promise.reject(new Error("NotAllowedError")) },
    });
    record(contact({}));
    const button = await screen.findByRole("button", { name: "Copy Email" });
    await copy(button);
    expect(button.textContent).not.toBe("✓");
  });
});

describe("the contact record's e-mail trail", () => {
  it("groups the e-mails by month, newest first, and opens a body in full on click", async () => {
    const at = (iso: string, id: string, subject: string) => ({ ...email(id, subject), sentAt: Date.parse(iso) / 1000, bodyText: `${subject} body` });
    shell({ mail_timeline: () => [at("2026-03-02T10:00:00", "a", "March one"), at("2026-04-20T10:00:00", "b", "April"), at("2026-03-28T10:00:00", "c", "March two")] });
    record(contact({}));
    await screen.findByText("3 messages · last " + new Date(Date.parse("2026-04-20T10:00:00")).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" }));
    const months = screen.getAllByRole("region").map((r) => [r.getAttribute("aria-label"), within(r).getAllByRole("listitem").map((li) => li.querySelector("button[aria-expanded]")?.textContent)]);
    const name = (iso: string) => new Date(Date.parse(iso)).toLocaleDateString(undefined, { month: "long", year: "numeric" });
    expect(months).toEqual([
      [name("2026-04-01T12:00:00"), ["April body"]],
      [name("2026-03-01T12:00:00"), ["March two body", "March one body"]],
    ]);
    const body = screen.getByText("April body");
    expect(body.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(body);
    expect(body.getAttribute("aria-expanded")).toBe("true");
  });
});

describe("the contact editor", () => {
  it("lists an existing contact's logged e-mails with their count, and none for a new contact", async () => {
    const fake = shell({ mail_timeline: () => [email("e1", "Quote"), email("e2", "", "out")] });
    const { unmount } = render(<ContactEditor workspaceId="w1" contact={contact({})} onSaved={() => undefined} onClose={() => undefined} />);
    const logged = await screen.findByLabelText("Logged emails");
    expect(within(logged).getByText("Logged emails (2)")).toBeTruthy();
    expect(within(logged).getByText(/Received · Quote/)).toBeTruthy();
    expect(within(logged).getByText(/Sent · \(no subject\)/)).toBeTruthy();
    expect(fake.calls.find((c) => c.cmd === "mail_timeline")?.args).toEqual({ contactId: "c1" });
    unmount();

    fake.calls.length = 0;
    render(<ContactEditor workspaceId="w1" contact={null} onSaved={() => undefined} onClose={() => undefined} />);
    await screen.findByText("New contact", { selector: "h2" });
    expect(screen.queryByText(/^Logged emails/)).toBeNull();
    expect(fake.commands()).not.toContain("mail_timeline");
  });

  it("suggests the offered tags, then tags used on contacts, and adds a picked one", async () => {
    const saved: unknown[] = [];
    installFakeShell({
      account_pref_get: () => JSON.stringify(["VIP", "Billing"]),
      mail_timeline: () => [],
      contact_save: (args) => {
        saved.push((args as { input: unknown }).input);
        return contact({});
      },
    });
    const others = [{ tags: '["Supplier","billing"]' }, { tags: '["Supplier"]' }, { tags: '["Board"]' }];
    render(<ContactEditor workspaceId="w1" contact={contact({ tags: '["Board"]' })} tagSource={others} onSaved={() => undefined} onClose={() => undefined} />);
    const offered = await screen.findByLabelText("Suggested tags");
    await waitFor(() => expect(within(offered).getAllByRole("button").map((b) => b.textContent)).toEqual(["+ VIP", "+ Billing", "+ Supplier"]));
    fireEvent.click(within(offered).getByText("+ Supplier"));
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0]).toMatchObject({ tags: '["Board","Supplier"]' });
  });
});

describe("a small contact card", () => {
  it("copies the e-mail with a tick for 1,200 ms; a large card offers no copy", async () => {
    installFakeShell({
      contacts_list: (args) =>
        pagedAnswer([contact({ id: "a", name: "Ann Lee", email: "ann@acme.example" }), contact({ id: "b", name: "Bo Chan", email: "bo@acme.example", tags: '["Billing"]' })], args),
      mail_last_emailed: () => ({}),
      contacts_last_touch: () => ({}),
      get_workspace: () => ({ id: "w1", name: "Acme", parentId: null, archivedAt: null }),
      list_workspaces: () => [{ id: "w1", name: "Acme", parentId: null, archivedAt: null }],
      team_memberships: () => [],
      get_app_settings: () => DEFAULT_APP_SETTINGS,
      contacts_profile_get: () => ({ workspaceId: "w1", address: null, phone: null, notes: null }),
    });
    render(<ContactsView workspaceId="w1" nowUnix={() => NOW} />);
    const small = await screen.findByRole("article", { name: "Ann Lee" });
    const large = screen.getByRole("article", { name: "Bo Chan" });
    expect(within(large).queryByRole("button", { name: /^Copy/ })).toBeNull();
    vi.useFakeTimers();
    const button = within(small).getByRole("button", { name: "Copy Ann Lee's email" });
    await copy(button);
    expect(clipboard).toEqual(["ann@acme.example"]);
    expect(button.textContent).toBe("✓");
    act(() => vi.advanceTimersByTime(1199));
    expect(button.textContent).toBe("✓");
    act(() => vi.advanceTimersByTime(1));
    expect(button.textContent).not.toBe("✓");
  });
});
