import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakePdfPrinter } from "../../test/fakePdf";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { detailRecord } from "../../test/invoiceFixtures";
import { toUnix } from "../../domain/billingPeriods";
import { InvoicesScreen } from "./InvoicesScreen";

const NOW = new Date(2026, 2, 15, 10);
const MARCH = { start: toUnix(new Date(2026, 2, 1)), end: toUnix(new Date(2026, 3, 1)) };
const at = (d: number) => toUnix(new Date(2026, 2, d, 10));

const entry = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  categoryId: "dev",
  categoryName: "Development",
  chargeable: true,
  startedAtUnix: at(2),
  durationSeconds: 5400,
  closed: true,
  note: null,
  account: null,
  invoiceId: null,
  projectId: null,
  ...over,
});

type Detail = Record<string, unknown> & { id: string };
type Handler = (args: Record<string, unknown>) => unknown;

/** A small stand-in for the invoice store: saves total the lines, finalising numbers the invoice. */
function store(initial: Detail[] = []) {
  const rows = new Map(initial.map((d) => [d.id, d]));
  let next = 1;
  const handlers: Record<string, Handler> = {
    list_invoices: () => [...rows.values()].map(({ lines: _lines, ...inv }) => inv),
    get_invoice: ({ id }) => {
      const d = rows.get(String(id));
      if (!d) throw "Query returned no rows";
      return d;
    },
    save_invoice: ({ invoice }) => {
      const input = invoice as Record<string, unknown> & { id?: string; lines: Array<Record<string, unknown>> };
      const id = input.id ?? `inv-${next++}`;
      const subtotal = input.lines.reduce((s, l) => s + Number(l.amountMinor), 0);
      const { lines, ...fields } = input;
      const saved = detailRecord({ ...rows.get(id), ...fields, id, subtotalMinor: subtotal, totalMinor: subtotal }, lines);
      rows.set(id, saved);
      return saved;
    },
    delete_invoice: ({ id }) => {
      rows.delete(String(id));
      return null;
    },
    finalise_invoice: ({ id }) => {
      const d = rows.get(String(id))!;
      const done = { ...d, status: "finalised", number: "INV-0001", issueDate: toUnix(NOW), businessSnapshot: JSON.stringify({ name: "Studio" }), clientSnapshot: "{}" };
      rows.set(done.id, done);
      return done;
    },
    set_invoice_paid: ({ id, paid }) => {
      const d = { ...rows.get(String(id))!, paidAt: paid ? toUnix(NOW) : null };
      rows.set(d.id, d);
      return d;
    },
  };
  return { rows, handlers };
}

const contactRow = (id: string, name: string, company: string | null, archivedAt: number | null = null) => ({
  id, workspaceId: "acme", name, role: null, company, email: null, phone: null, links: null, notes: null, createdBy: null,
  updatedAt: 1, tags: null, dnd: false, firstName: name, lastName: null, createdAt: 1, archivedAt,
});
const BOOK = [
  ...Array.from({ length: 2000 }, (_, i) => contactRow(`k${i}`, `Client ${String(i).padStart(4, "0")}`, null)),
  contactRow("c1", "Jo Bloggs", "Acme Ltd"),
];

interface Options {
  role?: string;
  invoices?: Detail[];
  retainer?: number | null;
  extra?: Record<string, Handler>;
}

function setup({ role, invoices = [], retainer = null, extra = {}, openId = null }: Options & { openId?: string | null } = {}) {
  const s = store(invoices);
  const printer = fakePdfPrinter();
  const shell = installFakeShell({
    render_pdf: printer.render_pdf,
    get_workspace: () => ({ id: "acme", name: "Acme", parentId: null, colour: "#1D9E75" }),
    list_workspaces: () => [{ id: "acme", name: "Acme", parentId: null }],
    get_billing_settings: () => ({ retainerMinor: retainer, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null }),
    account_pref_get: () => null,
    account_pref_set: () => null,
    // 2,000 contacts, Jo Bloggs far down; the editor may ask only for a search page of a few.
    contacts_list: ({ search, limit }) => {
      if (typeof search !== "string" || typeof limit !== "number" || limit > 100) throw "the whole contact list was asked for";
      const rows = BOOK.filter((c) => c.name.toLowerCase().includes(search.toLowerCase()));
      return { rows: rows.slice(0, limit), total: BOOK.length };
    },
    contacts_profile_get: () => ({ address: null }),
    team_memberships: () => (role ? [{ workspaceId: "acme", role }] : []),
    team_roster: () => ({ activeMembers: [{ accountId: "acc-olivia", name: "Olivia", email: "o@example.com", role: "owner" }] }),
    sync_session: () => ({ accountId: "acc-me", email: "me@example.com" }),
    list_time_entries: () => [entry("mine", { account: "acc-me" }), entry("bob", { account: "acc-bob", durationSeconds: 36000 })],
    list_expenses: () => [
      { id: "x1", workspaceId: "acme", projectId: null, categoryId: null, dateUnix: at(3), description: "Train", amountMinor: 1500, billable: true, billAmountMinor: null, currency: "GBP", invoiceId: null },
    ],
    resolve_rate: ({ personId }) => (personId === "acc-me" ? { costRate: 40, billRate: 60 } : { costRate: 50, billRate: 60 }),
    get_invoice_settings: () => ({}),
    ...s.handlers,
    ...extra,
  });
  const view = render(<InvoicesScreen workspaceId="acme" invoiceId={openId} />);
  return { shell, rows: s.rows, printer, view };
}

const argsOf = (shell: ReturnType<typeof installFakeShell>, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

const timeLine = (over: Record<string, unknown>) => ({ kind: "time", sourceRef: "dev", description: "Development", taxable: true, groupLabel: null, ...over });
const trainLine = { kind: "expense", sourceRef: "x1", description: "Train", quantity: null, unitPriceMinor: null, amountMinor: 1500, taxable: true, groupLabel: null };

/** Business details as the store keeps them, with the given tax. */
const business = (tax: { taxApplyDefault: boolean; taxLabel: string; taxRateBps: number }) => ({
  bizName: "Studio", bizAddress: "", bizEmail: "", bizPhone: "", bizLogo: "", bizTaxNumber: "", bizRegNumber: "", bizPaymentDetails: "",
  bizPaymentTerms: "", bizInvoiceFooter: "", invoiceNumberMode: "sequential", invoicePrefix: "INV-", invoiceNextNumber: 1, defaultCurrency: "GBP",
  ...tax,
});

describe("a draft as typed", () => {
  const draft = () => detailRecord({ id: "d1", dueDate: toUnix(new Date(2026, 3, 14, 12)), clientCompany: "Acme Ltd" }, [{ description: "Work", amountMinor: 9000 }]);
  const typeLines = async () => {
    await userEvent.click((await screen.findAllByRole("button", { name: "Edit draft" }))[0]!);
    await userEvent.click(await screen.findByRole("button", { name: "Add line" }));
    await userEvent.type(screen.getAllByRole("textbox", { name: "Description" })[1]!, "Beratung €");
    await userEvent.type(screen.getAllByRole("textbox", { name: "Qty" })[1]!, "1.5");
    await userEvent.type(screen.getAllByRole("textbox", { name: "Unit price" })[1]!, "33.33");
  };
  const typedLine = { description: "Beratung €", quantity: 1.5, unitPriceMinor: 3333, amountMinor: 5000 };

  it.each([
    ["going back to the list", async () => userEvent.click(screen.getByRole("button", { name: "← Invoices" }))],
    ["leaving the invoices screen", async (view: ReturnType<typeof setup>["view"]) => view.unmount()],
  ])("keeps the lines typed when the editor is left by %s", async (_way, leave) => {
    const { shell, rows, view } = setup({ invoices: [draft()] });
    await typeLines();
    expect(argsOf(shell, "save_invoice")).toEqual([]);
    await leave(view);
    await waitFor(() => expect(argsOf(shell, "save_invoice")).toHaveLength(1));
    expect(argsOf(shell, "save_invoice")[0]).toMatchObject({ invoice: { id: "d1", lines: [{ description: "Work", amountMinor: 9000 }, typedLine] } });
    expect(rows.get("d1")).toMatchObject({ totalMinor: 14000, dueDate: toUnix(new Date(2026, 3, 14, 12)) });
  });

  it("reopens a left draft with its lines", async () => {
    setup({ invoices: [draft()] });
    await typeLines();
    await userEvent.click(screen.getByRole("button", { name: "← Invoices" }));
    const row = await screen.findByRole("row", { name: /£140\.00/ });
    await userEvent.click(within(row).getByRole("button", { name: "Edit draft" }));
    await waitFor(() => expect(screen.getAllByRole("textbox", { name: "Description" }).map((i) => (i as HTMLInputElement).value)).toEqual(["Work", "Beratung €"]));
  });

  it("saves nothing when a draft is left as it was opened, or deleted", async () => {
    const { shell, rows } = setup({ invoices: [draft(), detailRecord({ id: "d2", dueDate: 1, clientCompany: "Acme Ltd" }, [{ amountMinor: 100 }])] });
    await userEvent.click((await screen.findAllByRole("button", { name: "Edit draft" }))[0]!);
    await userEvent.click(await screen.findByRole("button", { name: "← Invoices" }));

    await typeLines();
    await userEvent.click(screen.getByRole("button", { name: "Delete draft" }));
    await userEvent.click(within(screen.getByRole("dialog", { name: "Delete this draft?" })).getByRole("button", { name: "Delete draft" }));
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Edit draft" })).toHaveLength(1));
    expect(argsOf(shell, "save_invoice")).toEqual([]);
    expect(rows.has("d1")).toBe(false);
  });

  it("says the draft is saved until it is changed again, and why a save failed", async () => {
    let refuse = false;
    const { shell } = setup({
      invoices: [draft()],
      extra: {
        save_invoice: (args) => {
          if (refuse) throw "database is locked";
          return store([draft()]).handlers.save_invoice!(args);
        },
      },
    });
    await typeLines();
    expect(screen.queryByRole("status")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Save draft" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Saved.");
    expect(argsOf(shell, "save_invoice")).toHaveLength(1);

    await userEvent.type(screen.getByRole("textbox", { name: "Notes" }), "Danke");
    expect(screen.queryByRole("status")).toBeNull();
    refuse = true;
    await userEvent.click(screen.getByRole("button", { name: "Save draft" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn't save the draft: database is locked");
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("the business's tax", () => {
  it.each([
    ["a business without tax", { taxApplyDefault: false, taxLabel: "VAT", taxRateBps: 0 }, "VAT", "0", "VAT 0%", "£15.00"],
    ["a business with its own rate", { taxApplyDefault: false, taxLabel: "MwSt", taxRateBps: 1750 }, "MwSt", "17.5", "MwSt 17.5%", "£17.63"],
  ])("offers %s's label and rate when tax is ticked on a draft", async (_name, tax, label, rate, line, total) => {
    setup({ invoices: [detailRecord({ id: "d1" }, [{ amountMinor: 1500 }])], extra: { get_invoice_settings: () => business(tax) } });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await screen.findByRole("heading", { name: "Draft invoice · Acme" });
    await userEvent.click(screen.getByRole("checkbox", { name: "Add tax" }));
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Tax rate (%)" })).toHaveValue(rate));
    expect(screen.getByRole("textbox", { name: "Tax label" })).toHaveValue(label);
    const totals = screen.getByLabelText("Totals");
    expect(within(totals).getByText(line)).toBeInTheDocument();
    // 1500 at 17.5% is 262.5, rounded half up to 263.
    expect(within(totals).getAllByText(total).length).toBeGreaterThan(0);
  });

  it.each([
    ["applies the business's tax to a new draft when it is on by default", true, { taxLabel: "MwSt", taxRateBps: 1750 }],
    ["leaves a new draft untaxed when the business does not apply tax by default", false, { taxLabel: null, taxRateBps: 0 }],
  ])("%s", async (_name, applied, saved) => {
    const { shell } = setup({ extra: { get_invoice_settings: () => business({ taxApplyDefault: applied, taxLabel: "MwSt", taxRateBps: 1750 }) } });
    await userEvent.click(await screen.findByRole("button", { name: "New invoice" }));
    await screen.findByRole("heading", { name: "Draft invoice · Acme" });
    expect(argsOf(shell, "save_invoice")[0]).toMatchObject({ invoice: saved });
    expect(screen.getByRole("checkbox", { name: "Add tax" })).toHaveProperty("checked", applied);
  });
});

describe("owner mode", () => {
  it("says on the draft which chargeable time has no bill rate and is left off", async () => {
    setup({
      extra: {
        list_time_entries: () => [entry("priced"), entry("bare", { categoryId: "brand", categoryName: "Brand design", durationSeconds: 9000 }), entry("admin", { categoryId: "adm", categoryName: "Admin", chargeable: false })],
        resolve_rate: ({ categoryId }) => (categoryId === "dev" ? { costRate: 40, billRate: 60 } : { costRate: null, billRate: null }),
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "New invoice" }));
    // 9000 s is 2:30; the non-chargeable admin time is no loss and goes unmentioned.
    expect(await screen.findByRole("status", { name: "Time without a rate" })).toHaveTextContent(
      '2:30 h of chargeable time in this period has no bill rate and is not on this invoice (Brand design 2:30). Set a rate on the Rates page, then use "Import time…".',
    );
    expect(screen.getAllByRole("textbox", { name: "Description" }).map((i) => (i as HTMLInputElement).value)).toEqual(["Development", "Train"]);
  });

  it("creates a draft from the period's unbilled time and expenses, and reopens it for the same period", async () => {
    const { shell } = setup();
    expect(await screen.findByRole("heading", { name: "Invoices · Acme" })).toBeInTheDocument();
    expect(screen.getByText("No invoices yet. Pick a period and create one.")).toBeInTheDocument();
    expect(screen.queryByText(/^Billing /)).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "New invoice" }));
    expect(await screen.findByRole("heading", { name: "Draft invoice · Acme" })).toBeInTheDocument();
    // Everyone's time at bill rates: 1.5 h + 10 h at 60.00.
    expect(argsOf(shell, "save_invoice")).toEqual([
      {
        invoice: {
          wsId: "acme",
          periodStart: MARCH.start,
          periodEnd: MARCH.end,
          dueDate: null,
          currency: "GBP",
          taxLabel: null,
          taxRateBps: 0,
          notes: null,
          clientName: null,
          clientAddress: null,
          clientCompany: null,
          lines: [timeLine({ quantity: 11.5, unitPriceMinor: 6000, amountMinor: 69000 }), trainLine],
        },
      },
    ]);

    await userEvent.click(screen.getByRole("button", { name: "← Invoices" }));
    const row = await screen.findByRole("row", { name: /Draft/ });
    expect(within(row).getByText("£705.00")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "New invoice" }));
    expect(await screen.findByRole("heading", { name: "Draft invoice · Acme" })).toBeInTheDocument();
    // One draft made; leaving it kept the due date its terms gave.
    expect(argsOf(shell, "save_invoice").filter((a) => !(a.invoice as { id?: string }).id)).toHaveLength(1);
    expect(argsOf(shell, "save_invoice")[1]).toMatchObject({ invoice: { id: "inv-1", dueDate: toUnix(new Date(2026, 3, 14, 12)) } });
  });

  it("creates no draft and says why when an expense is in another currency", async () => {
    const hotel = { id: "x9", workspaceId: "acme", projectId: null, categoryId: null, dateUnix: at(3), description: "Hotel", amountMinor: 9000, billable: true, billAmountMinor: null, currency: "USD", invoiceId: null };
    const { shell } = setup({ extra: { list_expenses: () => [hotel] } });
    await screen.findByRole("heading", { name: "Invoices · Acme" });
    await userEvent.click(screen.getByRole("button", { name: "New invoice" }));
    expect(await screen.findByRole("alert")).toHaveTextContent('The expense "Hotel" is in USD, but this invoice is in GBP.');
    expect(argsOf(shell, "save_invoice")).toEqual([]);
  });

  it("says why time priced in another currency cannot be imported", async () => {
    const draft = detailRecord({ id: "d1", status: "draft", periodStart: MARCH.start, periodEnd: MARCH.end });
    setup({ retainer: 100_000, openId: "d1", invoices: [draft], extra: { resolve_rate: () => ({ costRate: 40, billRate: 60, currency: "USD" }) } });
    await screen.findByRole("heading", { name: "Draft invoice · Acme" });
    await userEvent.click(screen.getByRole("button", { name: "Import time…" }));
    expect(await screen.findByText(/The rate for "Development" is in USD, but this invoice is in GBP/)).toBeInTheDocument();
    expect(screen.queryByRole("dialog", { name: "Import time charges (overage)" })).toBeNull();
  });

  it("makes an empty draft for no period, and a retainer workspace's draft holds only its expenses", async () => {
    const { shell } = setup({ retainer: 100_000 });
    await screen.findByRole("heading", { name: "Invoices · Acme" });
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Period" }), "No period (blank invoice)");
    await userEvent.click(screen.getByRole("button", { name: "New invoice" }));
    await screen.findByRole("heading", { name: "Draft invoice · Acme" });
    expect(argsOf(shell, "save_invoice")[0]).toMatchObject({ invoice: { periodStart: null, periodEnd: null, lines: [] } });

    await userEvent.click(screen.getByRole("button", { name: "← Invoices" }));
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Period" }), screen.getAllByRole("option")[2]!);
    await userEvent.click(screen.getByRole("button", { name: "New invoice" }));
    const made = () => argsOf(shell, "save_invoice").filter((a) => !(a.invoice as { id?: string }).id);
    await waitFor(() => expect(made()).toHaveLength(2));
    expect(made()[1]).toMatchObject({ invoice: { lines: [trainLine] } });

    // The retainer's time comes in through the overage import.
    await screen.findByRole("heading", { name: "Draft invoice · Acme" });
    await userEvent.click(screen.getByRole("button", { name: "Import time…" }));
    const picker = await screen.findByRole("dialog", { name: "Import time charges (overage)" });
    await userEvent.click(within(picker).getByRole("button", { name: "Add 1 line" }));
    expect(screen.getAllByRole("textbox", { name: "Description" }).map((i) => (i as HTMLInputElement).value)).toEqual(["Train", "Development"]);
  });

  it("saves the edited draft with the editor's tax rule and the client fields trimmed", async () => {
    const draft = detailRecord({ id: "d1", periodStart: MARCH.start, periodEnd: MARCH.end, clientAddress: "1 Road" }, [
      { kind: "time", sourceRef: "dev", description: "Development", quantity: 1.5, unitPriceMinor: 6000, amountMinor: 9000 },
    ]);
    const { shell } = setup({ invoices: [draft] });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await screen.findByRole("heading", { name: "Draft invoice · Acme" });

    await userEvent.click(screen.getByRole("button", { name: "Add line" }));
    const descriptions = screen.getAllByRole("textbox", { name: "Description" });
    await userEvent.type(descriptions[1]!, "Travel");
    await userEvent.type(screen.getAllByRole("textbox", { name: "Qty" })[1]!, "2.5");
    // The column takes a price per unit, and says so.
    expect(screen.getByRole("columnheader", { name: "Unit price" })).toBeInTheDocument();
    await userEvent.type(screen.getAllByRole("textbox", { name: "Unit price" })[1]!, "40.00");
    expect(screen.getAllByRole("textbox", { name: "Amount" })[1]).toHaveValue("100.00");
    // A new line follows the lines already there (the time line is taxable), even while tax is off.
    expect(screen.getAllByRole("checkbox", { name: "Taxable" })[1]).toBeChecked();
    await userEvent.click(screen.getAllByRole("checkbox", { name: "Taxable" })[1]!);

    await userEvent.click(screen.getByRole("checkbox", { name: "Add tax" }));
    await userEvent.clear(screen.getByRole("textbox", { name: "Tax rate (%)" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Tax rate (%)" }), "17.5");
    await userEvent.type(screen.getByRole("combobox", { name: "For the attention of" }), "Jo Bl");
    // The suggestions are the names holding what is typed, however far down the list they are.
    await waitFor(() => expect([...document.querySelectorAll("#invoice-contacts option")].map((o) => (o as HTMLOptionElement).value)).toEqual(["Jo Bloggs"]));
    await userEvent.type(screen.getByRole("combobox", { name: "For the attention of" }), "oggs");
    await waitFor(() => expect(screen.getByRole("textbox", { name: /Made out to/ })).toHaveValue("Acme Ltd"));
    expect(argsOf(shell, "contacts_list").every((a) => typeof a.limit === "number" && a.limit <= 100)).toBe(true);
    await userEvent.type(screen.getByRole("textbox", { name: "Notes" }), "  Thanks  ");

    const totals = screen.getByLabelText("Totals");
    // 9000 taxable at 17.5% is 1575; the travel line is not taxable.
    expect(within(totals).getByText("VAT 17.5%")).toBeInTheDocument();
    expect(within(totals).getByText("£15.75")).toBeInTheDocument();
    expect(within(totals).getByText("£205.75")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Save draft" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Saved.");
    expect(argsOf(shell, "save_invoice")).toEqual([
      {
        invoice: {
          id: "d1",
          wsId: "acme",
          periodStart: MARCH.start,
          periodEnd: MARCH.end,
          // Filled from the default 30-day terms: 15 March + 30 days.
          dueDate: toUnix(new Date(2026, 3, 14, 12)),
          currency: "GBP",
          taxLabel: "VAT",
          taxRateBps: 1750,
          notes: "Thanks",
          clientName: "Jo Bloggs",
          clientAddress: "1 Road",
          clientCompany: "Acme Ltd",
          lines: [
            timeLine({ quantity: 1.5, unitPriceMinor: 6000, amountMinor: 9000 }),
            { kind: "manual", sourceRef: null, description: "Travel", quantity: 2.5, unitPriceMinor: 4000, amountMinor: 10000, taxable: false, groupLabel: null },
          ],
        },
      },
    ]);
  });

  it("shows a time line's hours with their unit and in hours and minutes", async () => {
    const draft = detailRecord({ id: "d1" }, [
      { kind: "time", sourceRef: "dev", description: "Development", quantity: 0.0667, unitPriceMinor: 9000, amountMinor: 600 },
      { kind: "time", sourceRef: "ops", description: "Support", quantity: 2.5, unitPriceMinor: 9000, amountMinor: 22500 },
      { kind: "manual", sourceRef: null, description: "Travel", quantity: 2, unitPriceMinor: 4000, amountMinor: 8000 },
    ]);
    setup({ invoices: [draft] });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    const rows = (await screen.findAllByRole("textbox", { name: "Description" })).map((d) => d.closest("tr")!);
    expect(within(rows[0]!).getByText("h (4 min)")).toBeInTheDocument();
    expect(within(rows[1]!).getByText("h (2 h 30 min)")).toBeInTheDocument();
    // A manual quantity counts whatever the person means: no unit is put on it.
    expect(within(rows[2]!).queryByText(/^h/)).toBeNull();

    // The figure follows the quantity as typed.
    const qty = within(rows[0]!).getByRole("textbox", { name: "Qty" });
    await userEvent.clear(qty);
    await userEvent.type(qty, "1.25");
    expect(within(rows[0]!).getByText("h (1 h 15 min)")).toBeInTheDocument();
  });

  it("ticks a new line's tax box like the lines already there", async () => {
    const untaxed = detailRecord({ id: "d1" }, [{ kind: "manual", description: "Gift", amountMinor: 500, taxable: false }]);
    setup({ invoices: [untaxed] });
    const ticks = () => screen.getAllByRole("checkbox", { name: "Taxable" }).map((c) => (c as HTMLInputElement).checked);
    await userEvent.click((await screen.findAllByRole("button", { name: "Edit draft" }))[0]!);
    await userEvent.click(await screen.findByRole("button", { name: "Add line" }));
    expect(ticks()).toEqual([false, false]);
    await userEvent.click(screen.getByRole("checkbox", { name: "Add tax" }));
    await userEvent.click(screen.getByRole("button", { name: "Add line" }));
    expect(ticks()).toEqual([false, false, false]);
  });

  it("refuses amounts and rates it can't read, saying why, and saves what the totals showed", async () => {
    const { shell } = setup({ invoices: [detailRecord({ id: "d1" }, [{ description: "Work", amountMinor: 9000 }])] });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    const amount = await screen.findByRole("textbox", { name: "Amount" });
    const totals = screen.getByLabelText("Totals");

    for (const [typed, reason] of [
      ["1e3", "without an exponent"],
      ["1.2.3", "one decimal point at most"],
      ["12,34", "commas may only group thousands"],
      ["12 quid", "use digits and one decimal point"],
    ] as const) {
      await userEvent.clear(amount);
      await userEvent.type(amount, typed);
      expect(screen.getByRole("alert")).toHaveTextContent(`Line 1, amount: "${typed}" is not an amount`);
      expect(screen.getByRole("alert")).toHaveTextContent(reason);
      expect(screen.getByRole("button", { name: "Save draft" })).toBeDisabled();
      expect(screen.getByRole("button", { name: "Finalise" })).toBeDisabled();
    }

    // 1.005 is 100.5 hundredths, rounded half away from zero as the expense dialog does → 101.
    await userEvent.clear(amount);
    await userEvent.type(amount, "1.005");
    expect(within(totals).getAllByText("£1.01")).toHaveLength(2);

    await userEvent.clear(amount);
    await userEvent.type(amount, "1,234.56");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(within(totals).getAllByText("£1,234.56")).toHaveLength(2);

    await userEvent.click(screen.getByRole("checkbox", { name: "Add tax" }));
    const rate = screen.getByRole("textbox", { name: "Tax rate (%)" });
    await userEvent.clear(rate);
    await userEvent.type(rate, "-9.5");
    expect(screen.getByRole("alert")).toHaveTextContent("Tax rate: The tax rate can't be negative.");
    expect(screen.getByRole("button", { name: "Save draft" })).toBeDisabled();

    await userEvent.clear(rate);
    await userEvent.type(rate, "12.345");
    // 12.345% is 1,234.5 bps, half away from zero → 1,235; 123,456 × 1,235 = 152,468,160,
    // + 5,000 = 152,473,160, ÷ 10,000 = 15,247.316 → 15,247.
    expect(within(totals).getByText("£152.47")).toBeInTheDocument();
    expect(within(totals).getByText("£1,387.03")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Save draft" }));
    await waitFor(() => expect(argsOf(shell, "save_invoice")).toHaveLength(1));
    expect(argsOf(shell, "save_invoice")[0]).toMatchObject({ invoice: { taxRateBps: 1235, lines: [{ amountMinor: 123456 }] } });
  });

  it("previews the editor's state as the PDF's pages and fills the address from the workspace's profile", async () => {
    const { printer } = setup({
      invoices: [detailRecord({ id: "d1" }, [{ amountMinor: 500 }])],
      extra: { contacts_profile_get: () => ({ address: "9 Studio Lane" }) },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    expect(await screen.findByDisplayValue("9 Studio Lane")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Preview" }));
    const dialog = await screen.findByRole("dialog", { name: "Invoice preview" });
    expect(within(dialog).getByAltText("Invoice preview - page 1 of 1").getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    expect(screen.getByText("Preview (draft - no number until you finalise)")).toBeInTheDocument();
    expect(printer.texts(printer.models.length)).toContain("9 Studio Lane");
    await userEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog", { name: "Invoice preview" })).toBeNull();
  });

  it("sets the due date from the payment terms and remembers them for the workspace", async () => {
    const { shell } = setup({ invoices: [detailRecord({ id: "d1" }, [{ amountMinor: 500 }])] });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    const terms = await screen.findByRole("textbox", { name: "Payment terms (days)" });
    await userEvent.clear(terms);
    await userEvent.type(terms, "1x4");
    expect(terms).toHaveValue("14");
    expect(argsOf(shell, "account_pref_set").at(-1)).toEqual({ key: "invoice_terms_days.acme", value: "14" });
    await userEvent.click(screen.getByRole("button", { name: "Save draft" }));
    await waitFor(() => expect(argsOf(shell, "save_invoice")).toHaveLength(1));
    expect(argsOf(shell, "save_invoice")[0]).toMatchObject({ invoice: { dueDate: toUnix(new Date(2026, 2, 29, 12)) } });
  });

  it("fills an empty draft's due date from its terms once, and takes a due date typed by hand", async () => {
    const { shell } = setup({ invoices: [detailRecord({ id: "d1" }, [{ amountMinor: 500 }])] });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    const due = await screen.findByRole("textbox", { name: "Due date" });
    // 15 March and the remembered default of 30 days: 14 April.
    await waitFor(() => expect(due).toHaveValue("2026-04-14"));
    await userEvent.clear(due);
    expect(due).toHaveAttribute("placeholder", "No due date");
    await userEvent.type(due, "30/02/2026");
    expect(screen.getByText("That day does not exist.")).toBeInTheDocument();
    await userEvent.clear(due);
    await userEvent.type(due, "2026-04-17");
    expect(screen.queryByText("That day does not exist.")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Save draft" }));
    await waitFor(() => expect(argsOf(shell, "save_invoice")).toHaveLength(1));
    expect(argsOf(shell, "save_invoice")[0]).toMatchObject({ invoice: { dueDate: toUnix(new Date(2026, 3, 17, 12)) } });

    // A due date cleared on purpose is not filled again when the draft is opened again.
    await userEvent.clear(due);
    await userEvent.click(screen.getByRole("button", { name: /^Save(d ✓| draft)$/ }));
    await waitFor(() => expect(argsOf(shell, "save_invoice")).toHaveLength(2));
    expect(argsOf(shell, "save_invoice")[1]).toMatchObject({ invoice: { dueDate: null } });
    await userEvent.click(screen.getByRole("button", { name: "← Invoices" }));
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    const again = await screen.findByRole("textbox", { name: "Due date" });
    await act(async () => void (await new Promise((r) => setTimeout(r, 50))));
    expect(again).toHaveValue("");
  });

  it("finalises, shows the issued invoice and files its PDF under Files › Invoices", async () => {
    const uploads: Array<Record<string, unknown>> = [];
    const { shell, printer } = setup({
      invoices: [detailRecord({ id: "d1" }, [{ description: "Work", amountMinor: 9000 }])],
      extra: {
        cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
        cfm_list: () => ({ folders: [{ id: "f-other", name: "Contracts" }], files: [] }),
        cfm_create_folder: ({ name }) => ({ folder: { id: "f-inv", name } }),
        cfm_upload_bytes: (args) => {
          uploads.push(args);
          return null;
        },
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Finalise" }));
    const dialog = screen.getByRole("dialog", { name: "Finalise this invoice?" });
    expect(within(dialog).getByText("· 1 line")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Finalise invoice" }));

    expect(await screen.findByText("Issued · locked")).toBeInTheDocument();
    expect(await screen.findByText("Filed to Files › Invoices.")).toBeInTheDocument();
    expect(argsOf(shell, "finalise_invoice")).toEqual([{ id: "d1", clientName: null, stampSources: null }]);
    const order = shell.commands().filter((c) => c === "save_invoice" || c === "finalise_invoice" || c.startsWith("cfm_"));
    expect(order).toEqual(["save_invoice", "finalise_invoice", "cfm_ensure_root", "cfm_list", "cfm_create_folder", "cfm_upload_bytes"]);
    expect(argsOf(shell, "cfm_create_folder")).toEqual([{ workspaceId: "acme", parentId: "root", name: "Invoices" }]);
    expect(uploads[0]).toMatchObject({ workspaceId: "acme", folderId: "f-inv", name: "INV-0001.pdf" });
    expect(atob(String(uploads[0]!.dataBase64))).toBe(printer.bytes(1));
    expect(printer.texts(1)).toEqual(expect.arrayContaining(["INV-0001", "Work"]));
    expect(screen.getByText("Outstanding")).toBeInTheDocument();
  });

  it("keeps the dialog open with the store's message when finalising fails", async () => {
    const { shell } = setup({
      invoices: [detailRecord({ id: "d1" }, [{ amountMinor: 100 }])],
      extra: {
        finalise_invoice: () => {
          throw "Error: This invoice is already finalised.";
        },
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Finalise" }));
    await userEvent.click(screen.getByRole("button", { name: "Finalise invoice" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^This invoice is already finalised\.$/);
    expect(screen.getByRole("dialog", { name: "Finalise this invoice?" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Finalise invoice" })).toBeEnabled();
    expect(shell.commands()).not.toContain("cfm_ensure_root");
  });

  it("asks for the seller address before finalising, offering to go on without it or to fill it in Business details", async () => {
    const saved: Array<Record<string, unknown>> = [];
    let settings: Record<string, unknown> = {
      bizName: "Ada Ltd", bizAddress: " ", bizEmail: "", bizPhone: "", bizLogo: "", bizTaxNumber: "", bizRegNumber: "",
      bizPaymentDetails: "", bizPaymentTerms: "", bizInvoiceFooter: "", taxApplyDefault: false, taxLabel: "VAT",
      taxRateBps: 0, invoiceNumberMode: "sequential", invoicePrefix: "INV-", invoiceNextNumber: 3, defaultCurrency: "GBP",
    };
    const { shell } = setup({
      invoices: [detailRecord({ id: "d1" }, [{ amountMinor: 100 }])],
      extra: {
        get_invoice_settings: () => settings,
        set_invoice_settings: ({ settings: next }) => {
          settings = next as Record<string, unknown>;
          saved.push(settings);
          return null;
        },
        broker_connections: () => ({ connections: [] }),
        accounting_number_check: () => ({ number: "INV-0003", clash: null }),
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Finalise" }));
    const dialog = screen.getByRole("dialog", { name: "Finalise this invoice?" });
    expect(await within(dialog).findByRole("alert", { name: "No seller address" })).toHaveTextContent("Your business address isn't set");
    expect(within(dialog).getByText("It will be numbered INV-0003.")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Finalise without address" })).toBeEnabled();

    await userEvent.click(within(dialog).getByRole("button", { name: "Add business details" }));
    const details = await screen.findByRole("dialog", { name: "Business details" });
    const address = await within(details).findByLabelText("Address");
    await userEvent.type(address, "Straße 5{enter}10115 Berlin");
    await userEvent.click(within(details).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Business details" })).toBeNull());
    expect(saved.at(-1)?.bizAddress).toBe(" Straße 5\n10115 Berlin");
    await waitFor(() => expect(within(dialog).queryByRole("alert", { name: "No seller address" })).toBeNull());
    await userEvent.click(within(dialog).getByRole("button", { name: "Finalise invoice" }));
    expect(await screen.findByText("Issued · locked")).toBeInTheDocument();
    expect(argsOf(shell, "accounting_number_check")).toEqual([
      { id: "d1", provider: null },
      { id: "d1", provider: null },
    ]);
  });

  it("warns before finalising a number the business already used and leads to Business details", async () => {
    const clash = "Invoice number INV-0001 is already used by an invoice for Acme. Set \"Next number\" in Business details to one not used yet before finalising.";
    setup({
      invoices: [detailRecord({ id: "d1" }, [{ amountMinor: 100 }])],
      extra: { accounting_number_check: () => ({ number: "INV-0001", clash }) },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Finalise" }));
    const dialog = screen.getByRole("dialog", { name: "Finalise this invoice?" });
    expect(await within(dialog).findByRole("alert", { name: "Number already used" })).toHaveTextContent(clash);
    await userEvent.click(within(dialog).getByRole("button", { name: "Open Business details" }));
    expect(await screen.findByRole("dialog", { name: "Business details" })).toBeInTheDocument();
  });

  it("marks a finalised invoice paid and unpaid, and files again on request (cloud files failing)", async () => {
    const { shell } = setup({
      invoices: [detailRecord({ id: "f1", status: "finalised", number: "INV-0009", issueDate: at(1), dueDate: toUnix(NOW) - 3.5 * 86_400, totalMinor: 12345 })],
      extra: {
        cfm_ensure_root: () => {
          throw "Error: upload refused: quota exceeded";
        },
      },
    });
    const row = await screen.findByRole("row", { name: /INV-0009/ });
    expect(within(row).getByText("Overdue 3d")).toBeInTheDocument();
    expect(within(row).queryByRole("button", { name: "Delete draft" })).toBeNull();
    await userEvent.click(within(row).getByRole("button", { name: "View INV-0009" }));

    expect(await screen.findByText("Overdue · 3d")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Mark as paid" }));
    expect(await screen.findByRole("button", { name: "Mark as unpaid" })).toBeInTheDocument();
    expect(screen.getByText("Paid")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Mark as unpaid" }));
    expect(await screen.findByRole("button", { name: "Mark as paid" })).toBeInTheDocument();
    expect(argsOf(shell, "set_invoice_paid")).toEqual([
      { id: "f1", paid: true },
      { id: "f1", paid: false },
    ]);

    await userEvent.click(screen.getByRole("button", { name: "Save PDF to files" }));
    expect(await screen.findByText("Couldn't file the PDF: upload refused: quota exceeded - use 'Save PDF to files' to retry.")).toBeInTheDocument();
  });

  it("says filing into Files is not built yet, not that the network or sign-in failed, right after finalising", async () => {
    setup({
      invoices: [detailRecord({ id: "d1" }, [{ description: "Work", amountMinor: 9000 }])],
      extra: {
        cfm_ensure_root: () => {
          throw "not implemented: cfm_ensure_root";
        },
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Finalise" }));
    await userEvent.click(screen.getByRole("button", { name: "Finalise invoice" }));
    expect(await screen.findByText("Issued · locked")).toBeInTheDocument();
    const status = await screen.findByText(/isn't available yet/);
    expect(status).toHaveTextContent("Filing PDFs into Files › Invoices isn't available yet: cloud files are not part of this version. Use 'Print / PDF' to keep a copy.");
    expect(status.textContent).not.toMatch(/offline|signed out|retry/);
  });

  it("shows a finalised invoice's due date, and its terms only without one", async () => {
    const due = toUnix(new Date(2026, 3, 14, 12));
    const biz = JSON.stringify({ name: "Studio", paymentTerms: "Net 30" });
    setup({ openId: "f1", invoices: [detailRecord({ id: "f1", status: "finalised", number: "INV-0002", issueDate: toUnix(NOW), dueDate: due, businessSnapshot: biz })] });
    expect(await screen.findByText(`Due ${new Date(2026, 3, 14, 12).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })}`)).toBeInTheDocument();
    expect(screen.queryByText("Terms: Net 30")).toBeNull();
  });

  it("writes a draft's preview dates as the issued invoice's page writes them", async () => {
    const due = toUnix(new Date(2026, 3, 14, 12));
    const { printer } = setup({
      invoices: [detailRecord({ id: "d1", periodStart: MARCH.start, periodEnd: MARCH.end, dueDate: due }, [{ description: "Work", amountMinor: 9000 }])],
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Preview" }));
    await screen.findByRole("dialog", { name: "Invoice preview" });
    const previewed = printer.texts(printer.models.length);
    const dueText = previewed[previewed.indexOf("Due") + 1]!;
    const periodText = previewed[previewed.indexOf("Period") + 1]!;
    await userEvent.click(screen.getByRole("button", { name: "Close" }));

    await userEvent.click(screen.getByRole("button", { name: "Finalise" }));
    await userEvent.click(screen.getByRole("button", { name: "Finalise invoice" }));
    const page = await screen.findByRole("article", { name: "Invoice" });
    expect(within(page).getByText(`Due ${dueText}`)).toBeInTheDocument();
    expect(within(page).getByText(periodText)).toBeInTheDocument();
    // The period runs to its last day, with the year, the way the due date is written.
    expect(periodText).toBe(`${new Date(2026, 2, 1).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })} - ${new Date(2026, 2, 31).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })}`);
  });

  it("opens the invoice it was given at once", async () => {
    setup({ openId: "f1", invoices: [detailRecord({ id: "f1", status: "finalised", number: "INV-0002", provider: "xero", paidAt: 1 })] });
    expect(await screen.findByText("Issued · locked")).toBeInTheDocument();
    expect(screen.getByText("Sent")).toBeInTheDocument();
  });

  it("unlinks a raised invoice back to a draft after confirming, and shows a refusal", async () => {
    const raised = detailRecord({ id: "f1", status: "finalised", number: "QB-17", provider: "quickbooks" });
    let refuse = true;
    const { shell, rows } = setup({
      openId: "f1",
      invoices: [raised],
      extra: {
        accounting_unlink_invoice: ({ id }) => {
          if (refuse) throw "Error: This invoice wasn't raised in an accounting package.";
          const draft = { ...rows.get(String(id))!, status: "draft", number: null, provider: null };
          rows.set(draft.id, draft);
          return draft;
        },
      },
    });
    expect(await screen.findByRole("heading", { name: "Raised and sent to QuickBooks" })).toBeInTheDocument();
    const unlink = screen.getByRole("button", { name: "Unlink" });
    expect(unlink).toHaveAttribute(
      "title",
      "If you deleted or voided the draft in QuickBooks: drop the link and make this invoice's time and expenses billable again",
    );

    await userEvent.click(unlink);
    let dialog = screen.getByRole("dialog", { name: "Unlink from QuickBooks?" });
    expect(dialog).toHaveTextContent(
      "For when you've deleted or voided the draft in QuickBooks. This invoice goes back to a draft here, its number is dropped, and its time and expenses become billable again. Nothing changes in QuickBooks.",
    );
    await userEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(argsOf(shell, "accounting_unlink_invoice")).toEqual([]);

    await userEvent.click(screen.getByRole("button", { name: "Unlink" }));
    await userEvent.click(within(screen.getByRole("dialog", { name: "Unlink from QuickBooks?" })).getByRole("button", { name: "Unlink" }));
    expect(await screen.findByText("This invoice wasn't raised in an accounting package.")).toBeInTheDocument();

    refuse = false;
    await userEvent.click(screen.getByRole("button", { name: "Unlink" }));
    dialog = screen.getByRole("dialog", { name: "Unlink from QuickBooks?" });
    await userEvent.click(within(dialog).getByRole("button", { name: "Unlink" }));
    expect(await screen.findByRole("heading", { name: "Draft invoice · Acme" })).toBeInTheDocument();
    expect(argsOf(shell, "accounting_unlink_invoice")).toEqual([{ id: "f1" }, { id: "f1" }]);
    expect(argsOf(shell, "list_invoices").length).toBeGreaterThan(1);
  });

  it("deletes a draft after confirmation and reloads on a reset of this workspace", async () => {
    const { shell, rows } = setup({ invoices: [detailRecord({ id: "d1" }), detailRecord({ id: "d2", periodStart: MARCH.start, periodEnd: MARCH.end })] });
    await screen.findAllByRole("button", { name: "Delete draft" });
    await userEvent.click(screen.getAllByRole("button", { name: "Delete draft" })[0]!);
    const dialog = screen.getByRole("dialog", { name: "Delete this draft?" });
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete draft" }));
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Delete draft" })).toHaveLength(1));
    expect(argsOf(shell, "delete_invoice")).toEqual([{ id: "d1" }]);

    await userEvent.click(screen.getByRole("button", { name: "Edit draft" }));
    await screen.findByRole("heading", { name: "Draft invoice · Acme" });
    // Its due date comes from the terms once they are read, and makes it a draft that leaving
    // would save: the reset must come after that, or there is nothing to keep from being made again.
    const due = await screen.findByRole("textbox", { name: "Due date" });
    await waitFor(() => expect(due).toHaveValue("2026-04-14"));
    rows.delete("d2");
    act(() => shell.fire("invoices-reset", { workspaceId: "other" }));
    expect(screen.getByRole("heading", { name: "Draft invoice · Acme" })).toBeInTheDocument();
    act(() => shell.fire("invoices-reset", { workspaceId: "acme" }));
    expect(await screen.findByText("No invoices yet. Pick a period and create one.")).toBeInTheDocument();
    // The draft the editor showed is gone from the store: leaving it does not make it again.
    await waitFor(() => expect(shell.commands().filter((c) => c === "get_invoice").length).toBeGreaterThan(1));
    expect(argsOf(shell, "save_invoice")).toEqual([]);
    expect(rows.has("d2")).toBe(false);
  });
});

describe("member mode", () => {
  it("bills the owner for the member's own time at cost and finalises without stamping", async () => {
    const { shell } = setup({ role: "member" });
    expect(await screen.findByText("Billing Olivia")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "New invoice" }));
    await screen.findByRole("heading", { name: "Draft invoice · Acme" });
    expect(screen.queryByRole("textbox", { name: /Made out to/ })).toBeNull();
    // Only the member's own 1.5 h, at their cost rate of 40.00.
    expect(argsOf(shell, "save_invoice")[0]).toMatchObject({
      invoice: { lines: [timeLine({ quantity: 1.5, unitPriceMinor: 4000, amountMinor: 6000 }), trainLine] },
    });

    await userEvent.click(screen.getByRole("button", { name: "Finalise" }));
    await userEvent.click(screen.getByRole("button", { name: "Finalise invoice" }));
    await screen.findByText("Issued · locked");
    expect(argsOf(shell, "finalise_invoice")).toEqual([{ id: "inv-1", clientName: "Olivia", stampSources: false }]);
  });

  it("rebuilds an admin member's draft at cost once and says whom they invoice", async () => {
    const draft = detailRecord({ id: "d1", periodStart: MARCH.start, periodEnd: MARCH.end }, [{ description: "Old", amountMinor: 1 }]);
    setup({ role: "admin", invoices: [draft] });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    expect(await screen.findByText("You are invoicing Olivia.")).toBeInTheDocument();
    expect(screen.getAllByRole("textbox", { name: "Description" }).map((i) => (i as HTMLInputElement).value)).toEqual(["Development", "Train"]);
    expect(localStorage.getItem("tovelin.adminDraftRebuilt.d1")).toBe("1");
  });
});

describe("with an accounting package connected", () => {
  const mapping = JSON.stringify({
    time: { id: "200", label: "Sales" },
    retainer: { id: "200", label: "Sales" },
    expense: { id: "260", label: "Other" },
    manual: { id: "200", label: "Sales" },
    taxTaxable: { id: "T", label: "Standard" },
    taxExempt: { id: "E", label: "None" },
  });
  const prefs = (stored: Record<string, string>) => ({
    account_pref_get: ({ key }: Record<string, unknown>) => stored[String(key)] ?? null,
  });
  const contacts = [
    { id: "x-1", name: "Acme Ltd", email: "ap@acme.example" },
    { id: "x-2", name: "Bright Sparks", email: null },
  ];

  it("raises the draft in the package for the remembered contact, then remembers it and links to it", async () => {
    const { shell, rows } = setup({
      invoices: [detailRecord({ id: "d1" }, [{ description: "Work", amountMinor: 9000 }])],
      extra: {
        broker_connections: () => ({ connections: [{ provider: "xero", status: "active" }] }),
        ...prefs({ "accounting.mapping.xero": mapping, "accounting.contact.acme": JSON.stringify({ provider: "xero", id: "x-2", name: "Bright Sparks" }) }),
        accounting_contacts: () => contacts,
        accounting_push_invoice: ({ id }) => {
          const done = {
            ...rows.get(String(id))!,
            status: "finalised",
            number: "INV-0042",
            issueDate: toUnix(NOW),
            provider: "xero",
            providerInvoiceId: "xi-1",
            providerDeepLink: "https://go.xero.example/AccountsReceivable/View.aspx?InvoiceID=xi-1",
            businessSnapshot: "{}",
            clientSnapshot: "{}",
          };
          rows.set(done.id, done);
          return done;
        },
        open_workspace: () => null,
        create_tab: () => null,
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    expect(await screen.findByText(/raised in Xero as a draft, then locked here/)).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Raise in Xero" }));
    const dialog = await screen.findByRole("dialog", { name: "Raise this invoice in Xero?" });
    expect(within(dialog).getByText(/^Creates a draft invoice in Xero for the contact below/)).toBeInTheDocument();
    const picker = within(dialog).getByRole("combobox", { name: "Xero contact" });
    await waitFor(() => expect(within(picker).getByRole("option", { name: "Acme Ltd · ap@acme.example" })).toBeInTheDocument());
    expect(picker).toHaveValue("x-2");
    await userEvent.click(within(dialog).getByRole("button", { name: "Raise in Xero" }));

    expect(await screen.findByText("Issued · locked")).toBeInTheDocument();
    expect(argsOf(shell, "accounting_push_invoice")).toEqual([{ id: "d1", provider: "xero", contactId: "x-2", stampSources: null }]);
    const order = shell.commands().filter((c) => c === "save_invoice" || c === "accounting_push_invoice");
    expect(order).toEqual(["save_invoice", "accounting_push_invoice"]);
    expect(argsOf(shell, "account_pref_set")).toContainEqual({
      key: "accounting.contact.acme",
      value: JSON.stringify({ provider: "xero", id: "x-2", name: "Bright Sparks" }),
    });

    const viewIn = await screen.findByRole("button", { name: "View in Xero" });
    expect(viewIn).toHaveAttribute("title", "Opens the invoice in Xero");
    await userEvent.click(viewIn);
    await waitFor(() =>
      expect(argsOf(shell, "create_tab")).toEqual([{ workspaceId: "acme", url: "https://go.xero.example/AccountsReceivable/View.aspx?InvoiceID=xi-1" }]),
    );
    expect(argsOf(shell, "open_workspace")).toEqual([{ id: "acme" }]);
  });

  it("warns before raising when the package is going to give a number the business already used", async () => {
    const clash = "Xero will likely number this invoice INV-0001, the number an invoice for Acme already has.";
    const { shell, rows } = setup({
      invoices: [detailRecord({ id: "d1" }, [{ description: "Work", amountMinor: 9000 }])],
      extra: {
        broker_connections: () => ({ connections: [{ provider: "xero", status: "active" }] }),
        ...prefs({ "accounting.mapping.xero": mapping, "accounting.contact.acme": JSON.stringify({ provider: "xero", id: "x-2", name: "Bright Sparks" }) }),
        accounting_contacts: () => contacts,
        accounting_number_check: ({ provider }) => (provider === "xero" ? { number: "INV-0001", clash } : { number: "INV-0009", clash: null }),
        accounting_push_invoice: ({ id }) => {
          const done = { ...rows.get(String(id))!, status: "finalised", number: "INV-0001", issueDate: toUnix(NOW), provider: "xero", businessSnapshot: "{}", clientSnapshot: "{}" };
          rows.set(done.id, done);
          return done;
        },
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Raise in Xero" }));
    const dialog = await screen.findByRole("dialog", { name: "Raise this invoice in Xero?" });
    expect(await within(dialog).findByRole("alert", { name: "Number already used" })).toHaveTextContent(clash);
    // The person may go on knowingly.
    await userEvent.click(within(dialog).getByRole("button", { name: "Raise in Xero anyway" }));
    expect(await screen.findByText("Issued · locked")).toBeInTheDocument();
    expect(argsOf(shell, "accounting_number_check")).toEqual([{ id: "d1", provider: "xero" }]);
  });

  it("asks for a contact and a finished mapping, creates a contact and keeps the dialog open on failure", async () => {
    const { shell } = setup({
      invoices: [detailRecord({ id: "d1", clientCompany: " Acme Ltd " }, [{ description: "Work", amountMinor: 9000 }])],
      extra: {
        broker_connections: () => ({ connections: [{ provider: "quickbooks", status: "active" }] }),
        ...prefs({ "accounting.mapping.quickbooks": JSON.stringify({ time: { id: "1", label: "Hours" } }) }),
        accounting_contacts: () => {
          throw "Error: QuickBooks customers failed (500)";
        },
        accounting_create_contact: ({ name }) => ({ id: "55", name, email: null }),
        accounting_push_invoice: () => {
          throw "Error:   QuickBooks invoice create failed (400): The accounting period is closed";
        },
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Raise in QuickBooks" }));
    const dialog = await screen.findByRole("dialog", { name: "Raise this invoice in QuickBooks?" });
    expect(within(dialog).getByText(/^Creates the invoice, unsent, in QuickBooks/)).toBeInTheDocument();
    expect(await within(dialog).findByText("QuickBooks customers failed (500)")).toBeInTheDocument();
    expect(within(dialog).getByText("Finish the QuickBooks account mapping under Settings › Invoicing › Accounting first.")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Raise in QuickBooks" })).toBeDisabled();

    // One load per opening of the dialog: the next opening tries again.
    expect(argsOf(shell, "accounting_contacts")).toHaveLength(1);
    await userEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await userEvent.click(screen.getByRole("button", { name: "Raise in QuickBooks" }));
    await waitFor(() => expect(argsOf(shell, "accounting_contacts")).toHaveLength(2));
    const again = await screen.findByRole("dialog", { name: "Raise this invoice in QuickBooks?" });
    expect(await within(again).findByText("QuickBooks customers failed (500)")).toBeInTheDocument();

    await userEvent.click(within(again).getByRole("button", { name: '+ Create "Acme Ltd" in QuickBooks' }));
    await waitFor(() => expect(within(again).getByRole("combobox", { name: "QuickBooks contact" })).toHaveValue("55"));
    expect(argsOf(shell, "accounting_create_contact")).toEqual([{ provider: "quickbooks", name: "Acme Ltd", email: null }]);
    expect(argsOf(shell, "accounting_push_invoice")).toEqual([]);
  });

  // A draft made out to the workspace (the company field's placeholder) for the attention of a
  // person: the ledger contact is the company, and the raised invoice keeps both, F.A.O. line and all.
  // It charges 25 % while the rate mapped for taxable lines is 20 %: said before anything is sent.
  it("proposes the company as the ledger contact, keeps the person typed, and says when the tax rates differ", async () => {
    const { shell, rows } = setup({
      invoices: [detailRecord({ id: "d1", clientName: "Ingrid Bjørnstad", taxLabel: "MVA", taxRateBps: 2500 }, [{ description: "Work", amountMinor: 9000 }])],
      extra: {
        broker_connections: () => ({ connections: [{ provider: "xero", status: "active" }] }),
        ...prefs({ "accounting.mapping.xero": JSON.stringify({ ...JSON.parse(mapping), taxTaxable: { id: "OUTPUT", label: "20% (VAT on Income)" } }) }),
        accounting_contacts: () => contacts,
        accounting_options: () => ({ accounts: [], taxRates: [{ id: "OUTPUT", label: "20% (VAT on Income)", rate: 20 }], needsTax: true }),
        accounting_create_contact: ({ name }) => ({ id: "x-9", name, email: null }),
        accounting_push_invoice: ({ id }) => {
          const done = { ...rows.get(String(id))!, status: "finalised", number: "INV-0043", issueDate: toUnix(NOW), provider: "xero", businessSnapshot: "{}", clientSnapshot: "{}" };
          rows.set(done.id, done);
          return done;
        },
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Raise in Xero" }));
    const dialog = await screen.findByRole("dialog", { name: "Raise this invoice in Xero?" });
    expect(await within(dialog).findByRole("alert", { name: "Tax rate differs" })).toHaveTextContent(
      'This invoice charges 25% tax, but its taxable lines go to Xero at "20% (VAT on Income)" (20%), so Xero would work out a different total.',
    );
    await userEvent.click(within(dialog).getByRole("button", { name: '+ Create "Acme" in Xero' }));
    await waitFor(() => expect(within(dialog).getByRole("combobox", { name: "Xero contact" })).toHaveValue("x-9"));
    await userEvent.click(within(dialog).getByRole("button", { name: "Raise in Xero anyway" }));
    expect(await screen.findByText("Issued · locked")).toBeInTheDocument();
    expect(argsOf(shell, "accounting_create_contact")).toEqual([{ provider: "xero", name: "Acme", email: null }]);
    const saved = argsOf(shell, "save_invoice").at(-1)!.invoice as Record<string, unknown>;
    expect([saved.clientCompany, saved.clientName]).toEqual(["Acme", "Ingrid Bjørnstad"]);
  });

  it("keeps every line of the contact picker while the package's contacts load", async () => {
    let deliver: (list: typeof contacts) => void = () => {};
    const many = Array.from({ length: 20 }, (_, i) => ({ id: `x-${i}`, name: `Client ${i}`, email: null }));
    setup({
      invoices: [detailRecord({ id: "d1" }, [{ description: "Work", amountMinor: 9000 }])],
      extra: {
        broker_connections: () => ({ connections: [{ provider: "xero", status: "active" }] }),
        ...prefs({ "accounting.mapping.xero": mapping }),
        accounting_contacts: () => new Promise((resolve) => (deliver = resolve)),
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Raise in Xero" }));
    const dialog = await screen.findByRole("dialog", { name: "Raise this invoice in Xero?" });
    const picker = within(dialog).getByRole("combobox", { name: "Xero contact" });
    // The dialog is centred: a line that comes or goes moves the create link under a person's pointer.
    const lines = () => [...dialog.querySelectorAll("p, input, select, button")].map((node) => node.tagName);
    expect(await within(picker).findByRole("option", { name: "Loading contacts from Xero…" })).toBeInTheDocument();
    const loading = lines();
    deliver(many);
    expect(await within(picker).findByRole("option", { name: "Client 7" })).toBeInTheDocument();
    expect(within(picker).getByRole("option", { name: "Choose a contact…" })).toBeInTheDocument();
    expect(lines()).toEqual(loading);
    await userEvent.type(within(dialog).getByRole("textbox", { name: "Filter contacts" }), "Client 1");
    await waitFor(() => expect(within(picker).queryByRole("option", { name: "Client 7" })).toBeNull());
    expect(within(picker).getByRole("option", { name: "Client 12" })).toBeInTheDocument();
  });

  it("shows the package's refusal in the dialog and sends a member's raise without stamping", async () => {
    setup({
      role: "member",
      invoices: [detailRecord({ id: "d1" }, [{ description: "Work", amountMinor: 9000 }])],
      extra: {
        broker_connections: () => ({ connections: [{ provider: "freeagent", status: "active" }] }),
        ...prefs({
          "accounting.mapping.freeagent": JSON.stringify({ time: { id: "c", label: "S" }, retainer: { id: "c", label: "S" }, expense: { id: "c", label: "S" }, manual: { id: "c", label: "S" } }),
          "accounting.contact.acme": JSON.stringify({ provider: "freeagent", id: "https://fa/c/1", name: null }),
        }),
        accounting_contacts: () => [],
        accounting_push_invoice: (args) => {
          expect(args).toEqual({ id: "d1", provider: "freeagent", contactId: "https://fa/c/1", stampSources: false });
          throw "Error:   FreeAgent invoice create failed (400): Contact is invalid";
        },
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Edit draft" }));
    await userEvent.click(await screen.findByRole("button", { name: "Raise in FreeAgent" }));
    const dialog = await screen.findByRole("dialog", { name: "Raise this invoice in FreeAgent?" });
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Raise in FreeAgent" })).toBeEnabled());
    await userEvent.click(within(dialog).getByRole("button", { name: "Raise in FreeAgent" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(/^FreeAgent invoice create failed \(400\): Contact is invalid$/);
    expect(screen.getByRole("dialog", { name: "Raise this invoice in FreeAgent?" })).toBeInTheDocument();
  });
});
