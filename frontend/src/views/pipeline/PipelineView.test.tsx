import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../../ipc/app_settings";
import type { Deal } from "../../ipc/contacts";
import { fakeDealsList } from "../../test/fakeDeals";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { PipelineView } from "./PipelineView";

afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.restoreAllMocks();
});

const deal = (over: Partial<Deal>): Deal => ({
  id: "d1",
  workspaceId: "org",
  title: "Site rebuild",
  contactId: null,
  company: null,
  valueMinor: 120000,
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

function world(deals: Deal[], memberships: unknown[] = []) {
  const saves: Array<Record<string, unknown>> = [];
  const shell = installFakeShell({
    deals_list: fakeDealsList(() => deals),
    contacts_list: () => [],
    team_memberships: () => memberships,
    get_invoice_settings: () => ({ defaultCurrency: "GBP" }),
    get_app_settings: () => DEFAULT_APP_SETTINGS,
    deal_save: (args) => {
      const input = (args as { input: Record<string, unknown> }).input;
      saves.push(input);
      return { ...deal({}), ...input, id: (input.id as string | null) ?? "new" };
    },
    crm_notify_action: () => null,
  });
  return { shell, saves };
}

// jsdom has no PointerEvent; a mouse event carries the coordinates the page reads.
if (typeof window.PointerEvent === "undefined") {
  class PointerEventShim extends MouseEvent {}
  window.PointerEvent = PointerEventShim as unknown as typeof PointerEvent;
}

// jsdom has no layout: the column under the pointer is named here.
function pointAt(stage: string | null) {
  const target = stage ? document.querySelector(`[data-stage="${stage}"]`) : null;
  document.elementFromPoint = () => target;
}

function dragCard(title: string, dx: number, to: string | null) {
  const card = screen.getByRole("article", { name: title });
  pointAt(to);
  fireEvent.pointerDown(card, { clientX: 100, clientY: 100 });
  fireEvent.pointerMove(card, { clientX: 100 + dx, clientY: 100 });
  fireEvent.pointerUp(card, { clientX: 100 + dx, clientY: 100 });
}

describe("the pipeline page", () => {
  it("reads the names of the contacts on its cards alone, and the workspace's contacts only for the editor", async () => {
    // 120 deals a stage, most linked to one of 120 contacts; the board reads 50 a column.
    const deals = Array.from({ length: 600 }, (_, i) =>
      deal({ id: `d${i}`, title: `Deal ${i}`, stage: ["lead", "contacted", "proposal", "won", "lost"][i % 5], contactId: i % 7 === 0 ? null : `c${i % 120}`, stageChangedAt: i }),
    );
    const person = (id: string) => ({
      id, workspaceId: "org", workspaceName: "Org", name: `Person ${id}`, role: null, company: null, email: null, phone: null, links: null, notes: null,
      createdBy: null, updatedAt: 1, tags: null, dnd: false, firstName: "P", lastName: id, createdAt: 1, archivedAt: null,
    });
    const named: string[][] = [];
    const shell = installFakeShell({
      deals_list: fakeDealsList(() => deals),
      contacts_list: ({ search, limit }) => {
        if (typeof search !== "string" || typeof limit !== "number" || limit > 100) throw "the whole contact list was asked for";
        const rows = Array.from({ length: 400 }, (_, i) => person(`k${i}`)).filter((p) => p.name.includes(search));
        return { rows: rows.slice(0, limit), total: 400 };
      },
      contacts_list_all: (args) => {
        if (!Array.isArray(args.contactIds)) throw "the whole book was asked for";
        named.push(args.contactIds as string[]);
        return (args.contactIds as string[]).map(person);
      },
      team_memberships: () => [],
      get_invoice_settings: () => ({ defaultCurrency: "GBP" }),
      get_app_settings: () => DEFAULT_APP_SETTINGS,
    });
    // The board reads itself again every 15 s, and every shown name with it; on a loaded machine that
    // could fall inside this test, so here it never comes.
    const realSetInterval = globalThis.setInterval;
    vi.spyOn(globalThis, "setInterval").mockImplementation(((run: () => void, ms?: number) =>
      ms === 15_000 ? realSetInterval(() => undefined, 2 ** 31 - 1) : realSetInterval(run, ms)) as typeof setInterval);
    render(<PipelineView workspaceId="org" />);
    // Over 250 cards and 400 options the queries go by label and text: a role query measures every
    // element's accessible name and visibility each time it polls, seconds on a loaded machine.
    const card = await screen.findByLabelText("Deal 596", { selector: "article" });
    await waitFor(() => expect(card.textContent).toContain("Person c116"));
    // Only contacts of the cards read (the 50 newest of each column), each once.
    const onCards = new Set(
      ["lead", "contacted", "proposal", "won", "lost"].flatMap((stage) =>
        deals.filter((d) => d.stage === stage).sort((x, y) => y.stageChangedAt - x.stageChangedAt).slice(0, 50).map((d) => d.contactId),
      ),
    );
    const asked = named.flat();
    expect(new Set(asked)).toEqual(new Set([...onCards].filter((id) => id !== null)));
    expect(asked.length).toBe(new Set(asked).size);
    expect(shell.commands()).not.toContain("contacts_list");
    fireEvent.click(screen.getByText("New deal"));
    // The picker reads the first page of the workspace's contacts, and a filter finds one far down.
    expect(await screen.findByText("Person k0", { selector: "option" })).toBeTruthy();
    expect(screen.queryByText("Person k399", { selector: "option" })).toBeNull();
    fireEvent.change(screen.getByLabelText("Filter contacts"), { target: { value: "k399" } });
    expect(await screen.findByText("Person k399", { selector: "option" })).toBeTruthy();
  });

  it("shows only the opt-in notice to a member without the funnel grant", async () => {
    world([deal({})], [{ workspaceId: "org", role: "member", permissions: { contacts: true } }]);
    render(<PipelineView workspaceId="org" />);
    expect(await screen.findByText("The Funnel is opt-in here")).toBeTruthy();
  });

  it("adds the one-off and monthly values of open deals in play", async () => {
    world([deal({ id: "a" }), deal({ id: "b", title: "Retainer", valueMinor: 30000, valueCadence: "monthly" })]);
    render(<PipelineView workspaceId="org" />);
    // 1,200.00 one-off and 300.00 monthly, in whole pounds
    expect(await screen.findByText(`In play £${(1200).toLocaleString()} + £300/mo`)).toBeTruthy();
  });

  it("opens the editor for a press that moves under 6 pixels and the lost dialog for a drop on Lost", async () => {
    const { saves } = world([deal({})]);
    render(<PipelineView workspaceId="org" />);
    await screen.findByRole("article", { name: "Site rebuild" });
    dragCard("Site rebuild", 4, "lost");
    expect(screen.getByText("Edit deal", { selector: "h2" })).toBeTruthy();
    fireEvent.click(screen.getByText("Cancel"));

    dragCard("Site rebuild", 40, "lost");
    expect(screen.getByText((_, el) => el?.tagName === "H2" && el.textContent === 'Mark "Site rebuild" as lost')).toBeTruthy();
    expect(saves).toEqual([]);
    fireEvent.click(screen.getByText("Price"));
    fireEvent.click(screen.getByText("Mark as lost"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ id: "d1", stage: "lost", lostReason: "Price", title: "Site rebuild", nextStep: "Call" });
  });

  it("moves a deal to another open stage by dragging, keeping its fields", async () => {
    const { saves } = world([deal({})]);
    render(<PipelineView workspaceId="org" />);
    await screen.findByRole("article", { name: "Site rebuild" });
    dragCard("Site rebuild", 50, "proposal");
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ id: "d1", stage: "proposal", valueMinor: 120000, nextStepDate: "2099-01-01" });
  });

  describe("a board of many deals", () => {
    // 400 leads (deal i moved i seconds before the next), 1.01 one-off each but every tenth
    // 100.00 monthly, and one won deal.
    const many = () => [
      ...Array.from({ length: 400 }, (_, i) =>
        deal({ id: `l${i}`, title: `Lead ${i}`, stageChangedAt: 10_000 - i, valueMinor: i % 10 === 0 ? 10000 : 101, valueCadence: i % 10 === 0 ? "monthly" : "one_off" }),
      ),
      deal({ id: "w", title: "Won one", stage: "won", valueMinor: 250000 }),
    ];
    const cardsIn = (label: string) => screen.getByRole("list", { name: label }).querySelectorAll("article").length;
    const scrollTo = (label: string, top: number) => {
      const list = screen.getByRole("list", { name: label });
      list.scrollTop = top;
      fireEvent.scroll(list);
    };

    it("reads a page per stage with totals over the whole stage and draws only the cards on screen", async () => {
      const { shell } = world(many());
      render(<PipelineView workspaceId="org" />);
      await screen.findByRole("article", { name: "Lead 0" });
      const reads = shell.calls.filter((c) => c.cmd === "deals_list");
      expect(reads.every((c) => typeof c.args.limit === "number" && c.args.limit <= 50)).toBe(true);
      expect(cardsIn("Lead deals")).toBeGreaterThan(0);
      expect(cardsIn("Lead deals")).toBeLessThanOrEqual(20);
      // 360 × 1.01 = 363.60 one-off and 40 × 100.00 monthly: the whole column, not its first page.
      expect(screen.getByText(`In play £364 + £${(4000).toLocaleString()}/mo`)).toBeTruthy();
      expect(screen.getByText("Open 400")).toBeTruthy();
      expect(screen.getByText(`Lead 400 · £364 + £${(4000).toLocaleString()}/mo`)).toBeTruthy();
      expect(screen.getByText(`Won £${(2500).toLocaleString()}`)).toBeTruthy();
    });

    it("reads a column's next page as it is scrolled near its end, and draws the cards scrolled to", async () => {
      const { shell } = world(many());
      render(<PipelineView workspaceId="org" />);
      await screen.findByRole("article", { name: "Lead 0" });
      scrollTo("Lead deals", 96 * 45);
      await waitFor(() => expect(shell.calls.some((c) => c.cmd === "deals_list" && c.args.stage === "lead" && c.args.offset === 50)).toBe(true));
      scrollTo("Lead deals", 96 * 60);
      expect(await screen.findByRole("article", { name: "Lead 61" })).toBeTruthy();
      expect(screen.queryByRole("article", { name: "Lead 0" })).toBeNull();
      expect(cardsIn("Lead deals")).toBeLessThanOrEqual(20);
      expect(shell.calls.some((c) => c.cmd === "deals_list" && c.args.stage !== undefined && c.args.stage !== "lead")).toBe(false);
    });

    it("reads a column's next page after its last card, so a card moved out meanwhile makes it skip none", async () => {
      const deals = many();
      const { shell } = world(deals);
      render(<PipelineView workspaceId="org" />);
      await screen.findByRole("article", { name: "Lead 0" });
      // Another device moves a card of the first page on before the next page is read.
      deals.splice(deals.findIndex((d) => d.id === "l3"), 1, deal({ id: "l3", title: "Lead 3", stage: "won", stageChangedAt: 20_000 }));
      scrollTo("Lead deals", 96 * 45);
      await waitFor(() => expect(shell.calls.some((c) => c.cmd === "deals_list" && c.args.offset === 50)).toBe(true));
      const next = shell.calls.find((c) => c.cmd === "deals_list" && c.args.offset === 50);
      expect(next?.args.after).toEqual({ stageChangedAt: 10_000 - 49, id: "l49" });
      scrollTo("Lead deals", 96 * 48);
      expect(await screen.findByRole("article", { name: "Lead 50" })).toBeTruthy();
    });

    it("moves a card scrolled to by dragging it onto another stage", async () => {
      const { saves } = world(many());
      render(<PipelineView workspaceId="org" />);
      await screen.findByRole("article", { name: "Lead 0" });
      scrollTo("Lead deals", 96 * 45);
      await screen.findByRole("article", { name: "Lead 46" });
      dragCard("Lead 46", 50, "contacted");
      await waitFor(() => expect(saves).toHaveLength(1));
      expect(saves[0]).toMatchObject({ id: "l46", stage: "contacted", title: "Lead 46" });
    });
  });

  it("tells an outside owner about a new open deal once, and not on an unchanged save", async () => {
    const { shell } = world([]);
    render(<PipelineView workspaceId="org" />);
    fireEvent.click(await screen.findByText("New deal"));
    fireEvent.change(screen.getByLabelText("Deal"), { target: { value: " Audit " } });
    fireEvent.change(screen.getByLabelText("Next step * required"), { target: { value: "Send quote" } });
    fireEvent.change(screen.getByLabelText("By when *"), { target: { value: "2099-02-03" } });
    fireEvent.change(screen.getByLabelText("Next step owner"), { target: { value: "outside" } });
    fireEvent.change(screen.getByLabelText("Owner email"), { target: { value: " pat@partner.example " } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(shell.commands().filter((c) => c === "crm_notify_action")).toHaveLength(1));
    const notice = shell.calls.find((c) => c.cmd === "crm_notify_action");
    expect(notice?.args).toEqual({ email: "pat@partner.example", dealTitle: "Audit", nextStep: "Send quote", due: "2099-02-03", company: null, notes: null });
  });

  it("does not notify again when an outside owner's deal is saved unchanged", async () => {
    const { shell, saves } = world([deal({ assignee: "pat@partner.example" })]);
    render(<PipelineView workspaceId="org" />);
    await screen.findByRole("article", { name: "Site rebuild" });
    dragCard("Site rebuild", 0, null);
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(shell.commands()).not.toContain("crm_notify_action");
  });
});

describe("winning a deal", () => {
  const BILLING = { retainerMinor: null, incrementMinutes: 15, billingMode: "hourly", currency: "GBP", periodStart: "2026-01-01", retainerBurnPct: null };
  const ANN = {
    id: "c1",
    workspaceId: "org",
    workspaceName: "Org",
    name: "Ann Lee",
    role: "CFO",
    company: "Nordlicht GmbH",
    email: "ann@nordlicht.example",
    phone: null,
    links: null,
    notes: "Prefers mornings",
    createdBy: null,
    updatedAt: 1,
    tags: '["Billing"]',
    dnd: false,
    firstName: "Ann",
    lastName: "Lee",
    createdAt: 1,
    archivedAt: null,
  };

  // A pipeline with one deal and the commands of winning it; `fail` names commands that refuse.
  function winWorld(
    d: Deal,
    opts: { fail?: string[]; billing?: Record<string, unknown>; workspaces?: unknown[]; extra?: Record<string, (args: Record<string, unknown>) => unknown> } = {},
  ) {
    const billing: Record<string, Record<string, unknown>> = {};
    const refuse = (cmd: string) => {
      if (opts.fail?.includes(cmd)) throw `${cmd} refused`;
    };
    const shell = installFakeShell({
      deals_list: fakeDealsList(() => [d]),
      contacts_list: () => [],
      // A contact is looked up by its id; the whole book is never read for one name.
      contacts_list_all: (args) => {
        if (!Array.isArray(args.contactIds)) throw "the whole book was asked for";
        return [ANN].filter((c) => (args.contactIds as string[]).includes(c.id));
      },
      team_memberships: () => [],
      get_invoice_settings: () => ({ defaultCurrency: "GBP" }),
      get_app_settings: () => DEFAULT_APP_SETTINGS,
      list_workspaces: () => opts.workspaces ?? [{ id: "org", name: "Org", parentId: null, archivedAt: null }],
      get_workspace: (args) => ({ id: args.id, name: "Nordlicht GmbH", parentId: null, archivedAt: null }),
      create_workspace: (args) => {
        refuse("create_workspace");
        const input = args.input as { name: string };
        return { id: "new-ws", name: input.name, parentId: null, archivedAt: null };
      },
      get_billing_settings: (args) => billing[String(args.workspaceId)] ?? { ...BILLING, ...opts.billing },
      set_billing_settings: (args) => {
        refuse("set_billing_settings");
        billing[String(args.workspaceId)] = args.settings as Record<string, unknown>;
        return null;
      },
      contact_save: (args) => {
        refuse("contact_save");
        return { ...ANN, ...(args.input as object), id: "c2" };
      },
      contacts_profile_set: () => {
        refuse("contacts_profile_set");
        return null;
      },
      cfm_ensure_root: () => {
        refuse("cfm_ensure_root");
        return { folder: { id: "root" } };
      },
      cfm_list: () => ({ folders: [], files: [] }),
      cfm_create_folder: (args) => ({ folder: { id: "contracts", name: args.name } }),
      deal_save: (args) => {
        refuse("deal_save");
        return { ...d, ...(args.input as object) };
      },
      ...opts.extra,
    });
    return { shell, billing, saved: () => shell.calls.filter((c) => c.cmd === "deal_save").map((c) => c.args.input as Record<string, unknown>) };
  }

  async function openWon(title: string) {
    render(<PipelineView workspaceId="org" />);
    await screen.findByRole("article", { name: title });
    dragCard(title, 40, "won");
    expect(screen.getByText(`Mark "${title}" as won`)).toBeTruthy();
    // The form shows once the workspaces are read.
    await screen.findByLabelText("Company address");
  }

  const monthly = deal({ title: "Retainer", company: "Nordlicht GmbH", contactId: "c1", valueMinor: 50000, valueCadence: "monthly", currency: "EUR", stage: "proposal" });

  it("makes a ready client workspace from a monthly deal, then saves the deal won on it", async () => {
    const { shell, billing, saved } = winWorld(monthly);
    await openWon("Retainer");
    expect(await screen.findByText(/^A won deal becomes a client Workspace/)).toBeTruthy();
    expect((screen.getByLabelText("Client Workspace name") as HTMLInputElement).value).toBe("Nordlicht GmbH");
    expect((screen.getByLabelText("Monthly retainer (optional)") as HTMLInputElement).value).toBe("500");
    fireEvent.change(screen.getByLabelText("Company address"), { target: { value: " Hauptstraße 5, Köln " } });
    await waitFor(() => expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(true));
    await screen.findByText("Copy Ann Lee into the client Workspace's contacts");
    fireEvent.click(screen.getByText("Create client Workspace"));
    expect(await screen.findByText('🎉 "Nordlicht GmbH" is ready')).toBeTruthy();
    const steps = shell.commands().filter((c) => !["deals_list", "contacts_list", "team_memberships", "get_invoice_settings", "get_app_settings", "list_workspaces", "contacts_list_all", "team_roster", "sync_session"].includes(c));
    expect(steps).toEqual([
      "create_workspace",
      "get_billing_settings",
      "set_billing_settings",
      "contact_save",
      "contacts_profile_set",
      "get_billing_settings",
      "set_billing_settings",
      "get_workspace",
      "cfm_ensure_root",
      "cfm_list",
      "cfm_create_folder",
      "deal_save",
    ]);
    expect(shell.calls.find((c) => c.cmd === "create_workspace")?.args).toEqual({ input: { name: "Nordlicht GmbH" } });
    // 500.00 a month is 500 × 100 = 50000 minor units, in the deal's currency
    expect(billing["new-ws"]).toMatchObject({ retainerMinor: 50000, currency: "EUR", billingMode: "hourly" });
    expect(shell.calls.find((c) => c.cmd === "contact_save")?.args.input).toEqual({
      workspaceId: "new-ws",
      firstName: "Ann",
      lastName: "Lee",
      role: "CFO",
      company: "Nordlicht GmbH",
      email: "ann@nordlicht.example",
      phone: null,
      links: null,
      notes: "Prefers mornings",
      tags: '["Billing"]',
      dnd: false,
    });
    expect(shell.calls.find((c) => c.cmd === "contacts_profile_set")?.args).toEqual({
      profile: { workspaceId: "new-ws", address: "Hauptstraße 5, Köln", phone: null, notes: null },
    });
    expect(saved()).toEqual([expect.objectContaining({ id: "d1", stage: "won", clientWorkspaceId: "new-ws", valueMinor: 50000, title: "Retainer" })]);
  });

  it("stops in its form and leaves the deal as it was when the workspace cannot be made", async () => {
    const { shell, saved } = winWorld(monthly, { fail: ["create_workspace"] });
    await openWon("Retainer");
    fireEvent.click(await screen.findByText("Create client Workspace"));
    expect(await screen.findByText("create_workspace refused")).toBeTruthy();
    expect(screen.getByText("Create client Workspace")).toBeTruthy();
    expect(screen.queryByText(/is ready/)).toBeNull();
    expect(saved()).toEqual([]);
    expect(shell.commands()).not.toContain("set_billing_settings");
    expect(shell.commands()).not.toContain("contact_save");
  });

  it("stops in its form when the won deal cannot be saved, and a retry makes no second workspace", async () => {
    let refusals = 1;
    const { shell, saved } = winWorld(monthly, {
      extra: {
        deal_save: (args) => {
          if (refusals-- > 0) throw "database is locked";
          return { ...monthly, ...(args.input as object) };
        },
      },
    });
    await openWon("Retainer");
    fireEvent.click(screen.getByText("Create client Workspace"));
    expect(await screen.findByText("database is locked")).toBeTruthy();
    expect(screen.queryByText(/is ready/)).toBeNull();
    expect(saved()).toHaveLength(1);
    fireEvent.click(screen.getByText("Create client Workspace"));
    expect(await screen.findByText('🎉 "Nordlicht GmbH" is ready')).toBeTruthy();
    expect(shell.commands().filter((c) => c === "create_workspace")).toHaveLength(1);
    expect(shell.commands().filter((c) => c === "contact_save")).toHaveLength(1);
    expect(saved()).toEqual([
      expect.objectContaining({ stage: "won", clientWorkspaceId: "new-ws" }),
      expect.objectContaining({ stage: "won", clientWorkspaceId: "new-ws" }),
    ]);
  });

  it("refuses a logo over 25MB and makes the workspace without one", async () => {
    const { shell } = winWorld(monthly);
    await openWon("Retainer");
    const big = new File(["x"], "huge.png", { type: "image/png" });
    Object.defineProperty(big, "size", { value: 25 * 1024 * 1024 + 1 });
    fireEvent.change(screen.getByLabelText("Choose a logo…"), { target: { files: [big] } });
    expect(await screen.findByText("That image is over 25MB. Please use a smaller file.")).toBeTruthy();
    fireEvent.click(screen.getByText("Create client Workspace"));
    await screen.findByText('🎉 "Nordlicht GmbH" is ready');
    expect(shell.calls.find((c) => c.cmd === "create_workspace")?.args).toEqual({ input: { name: "Nordlicht GmbH" } });
  });

  it("still wins the deal when the retainer, contact, profile and Contracts steps fail", async () => {
    const { saved } = winWorld(monthly, { fail: ["set_billing_settings", "contact_save", "contacts_profile_set", "cfm_ensure_root"] });
    await openWon("Retainer");
    fireEvent.change(await screen.findByLabelText("Notes for the client hub"), { target: { value: "Kick-off in März" } });
    fireEvent.click(screen.getByText("Create client Workspace"));
    expect(await screen.findByText('🎉 "Nordlicht GmbH" is ready')).toBeTruthy();
    expect(saved()).toEqual([expect.objectContaining({ stage: "won", clientWorkspaceId: "new-ws" })]);
  });

  const forAcme = deal({ title: "Phase 2", contactId: "c1", valueMinor: 50000, valueCadence: "monthly", clientWorkspaceId: "acme" });
  const withAcme = [
    { id: "org", name: "Org", parentId: null, archivedAt: null },
    { id: "acme", name: "Acme", parentId: null, archivedAt: null },
  ];

  it.each([
    // an empty retainer takes the typed 750.50: 750.50 × 100 = 75050
    ["an empty retainer is filled", null, "750.50", 75050],
    // a retainer of 0 counts as empty; with nothing typed the monthly value 500.00 = 50000 fills it
    ["a zero retainer is filled from the deal", 0, "", 50000],
    ["a set retainer is left unchanged", 30000, "750.50", undefined],
  ])("attaches to the existing client: %s", async (_, stored, typed, want) => {
    const { shell, billing, saved } = winWorld(forAcme, { workspaces: withAcme, billing: { retainerMinor: stored } });
    await openWon("Phase 2");
    expect(await screen.findByText('This deal is for an existing client - winning it attaches it to "Acme". Everything below is optional.')).toBeTruthy();
    expect(screen.queryByLabelText("Client Workspace name")).toBeNull();
    fireEvent.change(screen.getByLabelText("Monthly retainer (fills an empty one only)"), { target: { value: typed } });
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByText("Mark as won"));
    expect(await screen.findByText('🎉 Won - attached to "Acme"')).toBeTruthy();
    expect(billing.acme?.retainerMinor).toBe(want);
    expect(shell.commands()).not.toContain("create_workspace");
    expect(shell.commands()).not.toContain("contact_save");
    expect(saved()).toEqual([expect.objectContaining({ stage: "won", clientWorkspaceId: "acme" })]);
  });

  it("makes a fresh client when the linked workspace is archived", async () => {
    const { shell, saved } = winWorld(forAcme, { workspaces: [{ id: "acme", name: "Acme", parentId: null, archivedAt: 5 }] });
    await openWon("Phase 2");
    expect(await screen.findByText(/^This deal was linked to "Acme", which is archived/)).toBeTruthy();
    fireEvent.click(screen.getByText("Create client Workspace"));
    await screen.findByText('🎉 "Phase 2" is ready');
    expect(shell.commands()).toContain("create_workspace");
    expect(saved()[0]).toMatchObject({ clientWorkspaceId: "new-ws" });
  });

  it("attaches a deal named like an existing workspace to it, making no second one of that name", async () => {
    // Typed by hand, never linked: the company is the name of a workspace the user already has.
    const typed = deal({ title: "Phase 3", company: " acme ", stage: "proposal" });
    const { shell, saved } = winWorld(typed, { workspaces: withAcme });
    await openWon("Phase 3");
    expect(
      await screen.findByText('You already have a Workspace called "Acme" - winning this deal attaches it there instead of making a second one. Everything below is optional.'),
    ).toBeTruthy();
    expect(screen.queryByText("Create client Workspace")).toBeNull();
    fireEvent.click(screen.getByText("Mark as won"));
    expect(await screen.findByText('🎉 Won - attached to "Acme"')).toBeTruthy();
    expect(shell.commands()).not.toContain("create_workspace");
    expect(saved()).toEqual([expect.objectContaining({ stage: "won", clientWorkspaceId: "acme" })]);
  });

  it("makes a new client of a clashing name only once it is renamed", async () => {
    const typed = deal({ title: "Phase 3", company: "Acme", stage: "proposal" });
    const { shell, saved } = winWorld(typed, { workspaces: withAcme });
    await openWon("Phase 3");
    fireEvent.click(await screen.findByText("Treat as a new company instead"));
    const name = screen.getByLabelText("Client Workspace name") as HTMLInputElement;
    expect(name.value).toBe("Acme");
    expect(screen.getByRole("alert").textContent).toContain('A Workspace called "Acme" already exists');
    expect((screen.getByText("Create client Workspace") as HTMLButtonElement).disabled).toBe(true);
    // Another letter case is the same name.
    fireEvent.change(name, { target: { value: "ACME " } });
    expect((screen.getByText("Create client Workspace") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: "Acme Nord" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByText("Create client Workspace"));
    await screen.findByText('🎉 "Acme Nord" is ready');
    expect(shell.calls.find((c) => c.cmd === "create_workspace")?.args).toEqual({ input: { name: "Acme Nord" } });
    expect(saved()[0]).toMatchObject({ clientWorkspaceId: "new-ws" });
  });

  it("just marks the deal won, making nothing", async () => {
    const { shell, saved } = winWorld(monthly);
    await openWon("Retainer");
    fireEvent.click(await screen.findByText("Just mark as won"));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toMatchObject({ stage: "won", clientWorkspaceId: null });
    expect(shell.commands()).not.toContain("create_workspace");
    await waitFor(() => expect(screen.queryByText('Mark "Retainer" as won')).toBeNull());
  });

  it("invites team members to the new client and names refusals", async () => {
    const invites: Array<Record<string, unknown>> = [];
    const { shell } = winWorld(monthly, {
      extra: {
        team_invite: (args) => {
          invites.push(args);
          if (args.email === "out@else.example") throw "not_a_member";
          return { hasAccount: true };
        },
        team_contacts: () => [{ email: "zoe@team.example", name: "Zoë" }],
      },
    });
    await openWon("Retainer");
    fireEvent.click(await screen.findByText("Create client Workspace"));
    await screen.findByText('🎉 "Nordlicht GmbH" is ready');
    const address = screen.getByPlaceholderText("Name or email - your team members are suggested");
    fireEvent.change(address, { target: { value: "zo" } });
    fireEvent.click(await screen.findByText("Zoë · zoe@team.example"));
    fireEvent.change(screen.getByLabelText("Invite role"), { target: { value: "admin" } });
    fireEvent.click(screen.getByText("Invite"));
    expect(await screen.findByText("Invited: zoe@team.example (Admin)")).toBeTruthy();
    fireEvent.change(address, { target: { value: "zoe@team" } });
    fireEvent.click(screen.getByText("Invite"));
    expect(await screen.findByText('"zoe@team" doesn\'t look like an email address.')).toBeTruthy();
    fireEvent.change(address, { target: { value: "out@else.example" } });
    fireEvent.click(screen.getByText("Invite"));
    expect(await screen.findByText("Only the Workspace's owner or an admin can invite people to it.")).toBeTruthy();
    expect(invites).toEqual([
      { workspaceId: "new-ws", email: "zoe@team.example", role: "admin", workspaceName: "Nordlicht GmbH", permissions: null, message: null, workspaceIds: null },
      { workspaceId: "new-ws", email: "out@else.example", role: "admin", workspaceName: "Nordlicht GmbH", permissions: null, message: null, workspaceIds: null },
    ]);
    expect(shell.commands()).toContain("team_contacts");
  });
});

describe("a won deal's card", () => {
  it("opens its client workspace without opening the editor", async () => {
    const { shell } = world([deal({ stage: "won", clientWorkspaceId: "client-ws" })]);
    render(<PipelineView workspaceId="org" />);
    const link = await screen.findByText("Open client Workspace");
    fireEvent.pointerDown(link, { clientX: 10, clientY: 10 });
    fireEvent.pointerUp(link, { clientX: 10, clientY: 10 });
    fireEvent.click(link);
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "open_workspace").map((c) => c.args)).toEqual([{ id: "client-ws" }]));
    expect(screen.queryByText("Edit deal", { selector: "h2" })).toBeNull();
  });
});
