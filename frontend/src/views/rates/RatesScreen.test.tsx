import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { isoDate, parsePeriodRule, periodStartDate } from "../../domain/billingPeriods";
import type { Rate } from "../../ipc/rates";
import type { BillingSettings } from "../../ipc/timesheet";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { RatesPage } from "./RatesPage";
import { RatesScreen } from "./RatesScreen";

afterEach(removeFakeShell);

const band = (over: Partial<Rate>): Rate => ({
  id: "r",
  workspaceId: "w1",
  personId: "local",
  categoryId: null,
  effectiveFrom: "1970-01-01",
  costRate: null,
  billRate: null,
  currency: null,
  ...over,
});

const CATEGORIES = [
  { id: "c1", workspaceId: "w1", name: "Design", chargeable: true, global: false },
  { id: "g1", workspaceId: null, name: "Admin", chargeable: false, global: true },
];

const SETTINGS: BillingSettings = {
  retainerMinor: null,
  incrementMinutes: 15,
  billingMode: "start",
  currency: "GBP",
  periodStart: "first-of-month",
  retainerBurnPct: null,
};

interface World {
  mine: Rate[];
  all?: Rate[];
  categories?: typeof CATEGORIES;
  settings?: BillingSettings;
  roster?: unknown;
  extra?: Record<string, (args: Record<string, unknown>) => unknown>;
}

function shellFor(w: World) {
  let settings = w.settings ?? SETTINGS;
  return installFakeShell({
    list_rates: () => w.mine,
    list_categories: () => w.categories ?? CATEGORIES,
    get_billing_settings: () => settings,
    list_workspace_rates_all: () => w.all ?? w.mine,
    team_roster: () => w.roster ?? { canManage: true, activeMembers: [], inactive: [] },
    category_names: () => [],
    set_rate: () => null,
    delete_rate: () => null,
    set_billing_settings: (a) => {
      settings = a.settings as BillingSettings;
      return null;
    },
    create_category: (a) => ({ id: "new-cat", workspaceId: a.workspaceId || null, name: a.name, chargeable: a.chargeable, global: a.global }),
    update_category: () => null,
    delete_category: () => null,
    ...w.extra,
  });
}

const argsOf = (shell: ReturnType<typeof installFakeShell>, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const row = (name: string) => screen.getByRole("row", { name });

describe("rates screen: the sheet", () => {
  it("shows the global sheet's default band and category rates, without the workspace cards", async () => {
    const shell = shellFor({
      mine: [
        band({ id: "d", workspaceId: null, costRate: 40, billRate: 90, currency: "EUR" }),
        band({ id: "own", workspaceId: null, categoryId: "c1", effectiveFrom: "2024-03-01", billRate: 120 }),
      ],
    });
    render(<RatesScreen choices={[{ id: "w1", name: "Acme" }]} />);
    const design = await screen.findByRole("row", { name: "Design" });
    expect(argsOf(shell, "list_rates")).toEqual([{}]);
    expect(argsOf(shell, "list_categories")).toEqual([{ workspaceId: "" }]);
    expect(shell.commands()).not.toContain("get_billing_settings");

    const defaults = screen.getByRole("region", { name: "Default rate" });
    expect(within(defaults).getByText("From the start")).toBeInTheDocument();
    expect(within(defaults).getByLabelText("Cost / hr")).toHaveValue("40");
    expect(within(defaults).getByLabelText("Bill / hr")).toHaveValue("90");

    // Its own bill rate, the default's cost rate, and its own start.
    const cells = within(design).getAllByRole("cell").map((c) => c.textContent);
    expect(cells.slice(2, 4)).toEqual(["€40", "€120"]);
    expect(cells[4]).toMatch(/2024/);
    expect(within(design).getByText(/^from .*2024/)).toBeInTheDocument();
    const admin = within(row("Admin")).getAllByRole("cell").map((c) => c.textContent);
    expect(admin.slice(2, 5)).toEqual(["€40", "€90", "Inherited"]);
    expect(within(row("Admin")).getByText("inherits default")).toBeInTheDocument();
    expect(screen.getByText("2 categories")).toBeInTheDocument();

    expect(screen.getByRole("region", { name: "How billing rates work" })).toHaveTextContent(
      /never change\. This Global sheet applies wherever a workspace hasn't set its own\.$/,
    );
    expect(screen.queryByRole("region", { name: "Billing settings" })).toBeNull();
    expect(screen.queryByRole("region", { name: "Rates no longer in use" })).toBeNull();
  });

  it("prices the global sheet in the account's default currency when its bands name none", async () => {
    shellFor({
      mine: [band({ id: "d", workspaceId: null, billRate: 900 })],
      extra: {
        get_invoice_settings: () => ({
          ...Object.fromEntries(["bizName", "bizAddress", "bizEmail", "bizPhone", "bizLogo", "bizTaxNumber", "bizRegNumber", "bizPaymentDetails", "bizPaymentTerms", "bizInvoiceFooter", "taxLabel", "invoicePrefix"].map((k) => [k, ""])),
          taxApplyDefault: false,
          taxRateBps: 0,
          invoiceNumberMode: "auto",
          invoiceNextNumber: 1,
          defaultCurrency: "NOK",
        }),
      },
    });
    render(<RatesScreen />);
    const admin = await screen.findByRole("row", { name: "Admin" });
    await waitFor(() => expect(within(admin).getAllByRole("cell").map((c) => c.textContent)[3]).toBe("NOK900"));
  });

  it("reads the chosen workspace's sheet when the picker changes", async () => {
    const shell = shellFor({ mine: [] });
    render(<RatesScreen choices={[{ id: "w1", name: "Acme" }]} />);
    await userEvent.selectOptions(await screen.findByRole("combobox", { name: "Applies to" }), "w1");
    expect(await screen.findByRole("region", { name: "Billing settings" })).toBeInTheDocument();
    expect(argsOf(shell, "list_rates")).toEqual([{}, { workspaceId: "w1" }]);
    expect(argsOf(shell, "get_billing_settings")).toEqual([{ workspaceId: "w1" }]);
    expect(argsOf(shell, "list_workspace_rates_all")).toEqual([{ workspaceId: "w1" }]);
    expect(argsOf(shell, "team_roster")).toEqual([{ workspaceId: "w1" }]);
    expect(screen.getByRole("region", { name: "How billing rates work" })).not.toHaveTextContent("Global sheet");
  });

  it("shows one default rate card, of the chosen sheet only, however often the picker changes", async () => {
    const perSheet: Record<string, Rate[]> = {
      "": [band({ id: "g", workspaceId: null, billRate: 70, currency: "USD" })],
      w1: [band({ id: "a", billRate: 80, currency: "EUR" })],
      w2: [band({ id: "b", workspaceId: "w2", billRate: 60, currency: "GBP" })],
    };
    shellFor({ mine: [], extra: { list_rates: (a) => perSheet[(a.workspaceId as string | undefined) ?? ""] } });
    render(
      <RatesScreen
        choices={[
          { id: "w1", name: "Acme" },
          { id: "w2", name: "Bolt" },
        ]}
      />,
    );
    const picker = await screen.findByRole("combobox", { name: "Applies to" });
    const cards = () => screen.getAllByRole("region", { name: "Default rate" });
    const billShown = () => cards().map((c) => (within(c).getByRole("textbox", { name: "Bill / hr" }) as HTMLInputElement).value);
    await waitFor(() => expect(billShown()).toEqual(["70"]));
    for (const [id, bill] of [["w1", "80"], ["w2", "60"], ["w1", "80"], ["", "70"], ["w2", "60"]] as const) {
      await userEvent.selectOptions(picker, id);
      await waitFor(() => expect(billShown()).toEqual([bill]));
      if (id) await screen.findByRole("region", { name: "Billing settings" });
      expect(cards()).toHaveLength(1);
      expect(screen.queryAllByRole("region", { name: "Billing settings" })).toHaveLength(id ? 1 : 0);
    }
  });

  it("shows every failed read as empty", async () => {
    installFakeShell({ category_names: () => [] });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    expect(await screen.findByText("No categories yet - add one below.")).toBeInTheDocument();
    expect(screen.getByText("Not set")).toBeInTheDocument();
    expect(screen.getByText("0 categories")).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Billing settings" })).toBeNull();
    expect(screen.queryByRole("region", { name: "Rates no longer in use" })).toBeNull();
  });

  it("filters categories by a trimmed, case-insensitive part of the name", async () => {
    shellFor({ mine: [] });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    await screen.findByRole("row", { name: "Design" });
    await userEvent.type(screen.getByRole("searchbox", { name: "Search categories" }), "  sIG ");
    expect(screen.queryByRole("row", { name: "Admin" })).toBeNull();
    expect(screen.getByRole("row", { name: "Design" })).toBeInTheDocument();
    await userEvent.clear(screen.getByRole("searchbox", { name: "Search categories" }));
    await userEvent.type(screen.getByRole("searchbox", { name: "Search categories" }), "zzz");
    expect(screen.getByText("No categories match that search.")).toBeInTheDocument();
    expect(screen.getByText("2 categories")).toBeInTheDocument();
  });
});

describe("rates screen: default rate", () => {
  it("creates a band from the start, then edits that same band in place", async () => {
    const world: World = { mine: [] };
    const shell = shellFor({
      ...world,
      extra: {
        list_rates: () => world.mine,
        set_rate: (a) => {
          world.mine = [band({ id: "d1", workspaceId: "w1", effectiveFrom: a.effectiveFrom as string, costRate: a.costRate as number | null, billRate: a.billRate as number | null, currency: "USD" })];
          return null;
        },
      },
    });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const card = await screen.findByRole("region", { name: "Default rate" });
    await screen.findByRole("row", { name: "Design" });

    // Leaving both fields blank with no band writes nothing.
    await userEvent.click(within(card).getByLabelText("Cost / hr"));
    await userEvent.tab();
    expect(argsOf(shell, "set_rate")).toEqual([]);

    await userEvent.type(within(card).getByLabelText("Bill / hr"), "80");
    await userEvent.tab();
    await waitFor(() => expect(within(screen.getByRole("region", { name: "Default rate" })).getByText("From the start")).toBeInTheDocument());
    expect(argsOf(shell, "set_rate")).toEqual([
      { workspaceId: "w1", categoryId: null, effectiveFrom: "1970-01-01", costRate: null, billRate: 80, currency: null, personId: null },
    ]);

    const cost = within(screen.getByRole("region", { name: "Default rate" })).getByLabelText("Cost / hr");
    await userEvent.type(cost, "30{Enter}");
    await userEvent.tab();
    await waitFor(() => expect(argsOf(shell, "set_rate")).toHaveLength(2));
    expect(argsOf(shell, "set_rate")[1]).toEqual({
      workspaceId: "w1",
      categoryId: null,
      effectiveFrom: "1970-01-01",
      costRate: 30,
      billRate: 80,
      currency: "USD",
      personId: null,
    });
    // Enter and then leaving the field sent the change once.
    await waitFor(() => expect(within(screen.getByRole("region", { name: "Default rate" })).getByLabelText("Cost / hr")).toHaveValue("30"));
    expect(argsOf(shell, "set_rate")).toHaveLength(2);
  });
  it("keeps the bill rate typed while the cost rate's save is still coming back", async () => {
    const world: World = { mine: [] };
    let release = () => {};
    const shell = shellFor({
      ...world,
      extra: {
        list_rates: () => world.mine,
        set_rate: (a) => {
          world.mine = [band({ id: "d1", effectiveFrom: a.effectiveFrom as string, costRate: a.costRate as number | null, billRate: a.billRate as number | null })];
          // The first save answers only when the test says so; later ones at once.
          return argsOf(shell, "set_rate").length === 1 ? new Promise((done) => (release = () => done(null))) : null;
        },
      },
    });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const card = await screen.findByRole("region", { name: "Default rate" });
    await screen.findByRole("row", { name: "Design" });

    await userEvent.type(within(card).getByLabelText("Cost / hr"), "30");
    await userEvent.tab();
    await userEvent.type(within(card).getByLabelText("Bill / hr"), "75");
    // The cost's save comes back and the sheet reloads while the bill field still has the focus.
    await act(async () => release());
    await waitFor(() => expect(within(screen.getByRole("region", { name: "Default rate" })).getByText("From the start")).toBeInTheDocument());
    expect(within(screen.getByRole("region", { name: "Default rate" })).getByLabelText("Bill / hr")).toHaveValue("75");
    await userEvent.tab();
    await waitFor(() => expect(argsOf(shell, "set_rate")).toHaveLength(2));
    expect(argsOf(shell, "set_rate")[1]).toMatchObject({ costRate: 30, billRate: 75 });
  });
});

describe("rates screen: history panel", () => {
  const mine = [
    band({ id: "d", costRate: 60, billRate: 100, currency: "GBP" }),
    band({ id: "c1-old", categoryId: "c1", costRate: 50, billRate: 100 }),
    band({ id: "c1-new", categoryId: "c1", effectiveFrom: "2024-03-01", billRate: 120 }),
  ];

  it("lists a category's bands newest first and starts a new band on the chosen day", async () => {
    const shell = shellFor({ mine });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    await userEvent.click(within(await screen.findByRole("row", { name: "Design" })).getByRole("button", { name: "Set rate" }));

    const panel = screen.getByRole("dialog", { name: "Design" });
    expect(within(panel).getByText("Rates · Acme")).toBeInTheDocument();
    const items = within(within(panel).getByRole("list", { name: "Rate history" })).getAllByRole("listitem");
    expect(items.map((i) => within(i).queryByText("Current") !== null)).toEqual([true, false]);
    expect(items[0]).toHaveTextContent("— / £120");
    expect(items[0]).toHaveTextContent(/2024 → present/);
    expect(items[1]).toHaveTextContent("£50 / £100");
    expect(items[1]).toHaveTextContent(/Start → .*29.*2024|Start → .*2024.*29/);
    expect(items[1]).toHaveTextContent(/Feb/);

    const bill = within(panel).getByLabelText("Bill / hr");
    expect(bill).toHaveFocus();
    expect(bill).toHaveValue("120");
    expect(within(panel).getByLabelText("Cost / hr")).toHaveValue("");
    expect(within(panel).getByLabelText("Effective from")).toHaveValue(isoDate(new Date()));

    await userEvent.clear(bill);
    expect(within(panel).getByRole("button", { name: "Save new rate" })).toBeDisabled();
    // A rate that is no amount is refused with its reason, not saved as none or as another figure.
    await userEvent.type(bill, "1.3e2");
    await userEvent.click(within(panel).getByRole("button", { name: "Save new rate" }));
    expect(within(panel).getByRole("alert")).toHaveTextContent('Bill / hr: "1.3e2" is not an amount: write it out in full, without an exponent.');
    expect(argsOf(shell, "set_rate")).toEqual([]);
    await userEvent.clear(bill);
    await userEvent.type(bill, "130");
    fireEvent.change(within(panel).getByLabelText("Effective from"), { target: { value: "2025-01-01" } });
    await userEvent.click(within(panel).getByRole("button", { name: "Save new rate" }));
    await waitFor(() =>
      expect(argsOf(shell, "set_rate")).toEqual([
        { workspaceId: "w1", categoryId: "c1", effectiveFrom: "2025-01-01", costRate: null, billRate: 130, currency: "GBP", personId: null },
      ]),
    );
    await waitFor(() => expect(argsOf(shell, "list_rates")).toHaveLength(2));
    expect(screen.getByRole("dialog", { name: "Design" })).toBeInTheDocument();

    await userEvent.click(within(items[1]!).getByRole("button", { name: "Delete this band (earlier bands take over)" }));
    await waitFor(() => expect(argsOf(shell, "delete_rate")).toEqual([{ id: "c1-old" }]));

    await userEvent.click(within(panel).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("says an unpriced category inherits the default, and closes from the backdrop", async () => {
    shellFor({ mine });
    render(<RatesScreen choices={[]} />);
    await userEvent.click(within(await screen.findByRole("row", { name: "Admin" })).getByRole("button", { name: "Set rate" }));
    const panel = screen.getByRole("dialog", { name: "Admin" });
    expect(within(panel).getByText("Rates · Global default")).toBeInTheDocument();
    expect(within(panel).getByText("No rate set yet - this category inherits the default.")).toBeInTheDocument();
    await userEvent.click(screen.getByTestId("history-backdrop"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await userEvent.click(screen.getByRole("button", { name: "Rate history" }));
    expect(screen.getByRole("dialog", { name: "Default rate" })).toBeInTheDocument();
  });
});

describe("rates screen: categories", () => {
  it.each([
    ["a workspace", { locked: { id: "w1", name: "Acme" } }, "w1", false],
    ["the global sheet", { choices: [] }, null, true],
  ] as const)("adds a category on %s, with a band from today only when a rate is given", async (_, props, ws, global) => {
    const shell = shellFor({ mine: [band({ id: "d", workspaceId: ws, currency: "EUR" })] });
    render(<RatesScreen {...props} />);
    await screen.findByRole("row", { name: "Design" });
    const name = screen.getByRole("textbox", { name: "New category name" });
    expect(screen.getByRole("button", { name: "Add" })).toBeDisabled();

    await userEvent.type(name, "  Travel ");
    await userEvent.click(screen.getByRole("button", { name: "Chargeable?" }));
    expect(screen.getByRole("button", { name: "Chargeable?" })).toHaveTextContent("No");
    await userEvent.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(name).toHaveValue(""));
    expect(argsOf(shell, "create_category")).toEqual([{ workspaceId: ws ?? "", name: "Travel", chargeable: false, global }]);
    expect(argsOf(shell, "set_rate")).toEqual([]);
    expect(screen.getByRole("button", { name: "Chargeable?" })).toHaveTextContent("Yes");

    await userEvent.type(name, "Research");
    await userEvent.type(screen.getByRole("textbox", { name: "New category cost / hr" }), "50");
    await userEvent.type(name, "{Enter}");
    await waitFor(() =>
      expect(argsOf(shell, "set_rate")).toEqual([
        { workspaceId: ws, categoryId: "new-cat", effectiveFrom: isoDate(new Date()), costRate: 50, billRate: null, currency: "EUR", personId: null },
      ]),
    );
    expect(argsOf(shell, "create_category")[1]).toEqual({ workspaceId: ws ?? "", name: "Research", chargeable: true, global });
  });

  it("renames, flips, confirms a global flip, and deletes after confirming", async () => {
    const shell = shellFor({ mine: [] });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const design = await screen.findByRole("row", { name: "Design" });

    await userEvent.click(within(design).getByRole("button", { name: "Rename this category" }));
    const field = screen.getByRole("textbox", { name: "Category name" });
    await userEvent.clear(field);
    await userEvent.type(field, " Design work {Enter}");
    await waitFor(() => expect(argsOf(shell, "update_category")).toEqual([{ id: "c1", name: "Design work", chargeable: true }]));

    await userEvent.click(within(row("Design")).getByRole("switch"));
    await waitFor(() => expect(argsOf(shell, "update_category")[1]).toEqual({ id: "c1", name: "Design", chargeable: false }));

    const admin = within(row("Admin")).getByRole("switch");
    expect(admin).toHaveAttribute("title", "This category is available in every Workspace. Changing its value will change it everywhere.");
    await userEvent.click(admin);
    const notice = screen.getByRole("alertdialog", { name: "Change a Global Task" });
    expect(notice).toHaveTextContent(
      '"Admin" is a Global Task. Making it chargeable changes it in every Workspace that uses it, including time already logged. Invoices already raised keep their amounts.',
    );
    expect(argsOf(shell, "update_category")).toHaveLength(2);
    await userEvent.click(within(notice).getByRole("button", { name: "Make it chargeable everywhere" }));
    await waitFor(() => expect(argsOf(shell, "update_category")[2]).toEqual({ id: "g1", name: "Admin", chargeable: true }));

    await userEvent.click(within(row("Design")).getByRole("button", { name: "Delete this category" }));
    await userEvent.click(within(row("Design")).getByRole("button", { name: "Cancel" }));
    expect(argsOf(shell, "delete_category")).toEqual([]);
    await userEvent.click(within(row("Design")).getByRole("button", { name: "Delete this category" }));
    await userEvent.click(within(row("Design")).getByTitle("Delete this category (past entries keep its name)"));
    await waitFor(() => expect(argsOf(shell, "delete_category")).toEqual([{ id: "c1" }]));
  });

  it("reads the categories again on categories-changed", async () => {
    let categories = CATEGORIES;
    const shell = shellFor({ mine: [], extra: { list_categories: () => categories } });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    await screen.findByRole("row", { name: "Design" });
    categories = [...CATEGORIES, { id: "c9", workspaceId: "w1", name: "Support", chargeable: true, global: false }];
    shell.fire("categories-changed", null);
    expect(await screen.findByRole("row", { name: "Support" })).toBeInTheDocument();
  });
});

describe("rates screen: billing settings", () => {
  it("stores the retainer, increment and period rule as whole records, and remembers the rule behind a cycle", async () => {
    const shell = shellFor({ mine: [], settings: { ...SETTINGS, periodStart: "day-15" } });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const card = await screen.findByRole("region", { name: "Billing settings" });
    expect(within(card).getByRole("heading")).toHaveTextContent("Monthly retainer / budget");
    expect(within(card).getByText("/ mo")).toBeInTheDocument();

    // Text that is no amount is refused with its reason and nothing is stored.
    await userEvent.type(within(card).getByRole("textbox", { name: "Retainer" }), "1e3");
    await userEvent.tab();
    expect(within(card).getByRole("alert")).toHaveTextContent('"1e3" is not an amount: write it out in full, without an exponent.');
    expect(within(card).getByRole("textbox", { name: "Retainer" })).toHaveValue("1e3");
    expect(argsOf(shell, "set_billing_settings")).toEqual([]);

    await userEvent.clear(within(card).getByRole("textbox", { name: "Retainer" }));
    await userEvent.type(within(card).getByRole("textbox", { name: "Retainer" }), "1500.5");
    await userEvent.tab();
    expect(within(card).queryByRole("alert")).toBeNull();
    await waitFor(() =>
      expect(argsOf(shell, "set_billing_settings")).toEqual([{ workspaceId: "w1", settings: { ...SETTINGS, periodStart: "day-15", retainerMinor: 150050 } }]),
    );
    expect(within(card).getByRole("textbox", { name: "Retainer" })).toHaveValue("1500.50");

    await userEvent.selectOptions(within(card).getByRole("combobox", { name: "Billing increment" }), "6 minutes (legal)");
    await waitFor(() => expect(argsOf(shell, "set_billing_settings")[1]?.settings).toMatchObject({ incrementMinutes: 6, retainerMinor: 150050 }));

    const four = `every-4-weeks-from-${periodStartDate(new Date(), parsePeriodRule("day-15"))}`;
    await userEvent.click(within(card).getByRole("checkbox", { name: "Four-week billing periods" }));
    await waitFor(() => expect(argsOf(shell, "set_billing_settings")[2]?.settings).toMatchObject({ periodStart: four }));
    expect(within(card).getByRole("heading")).toHaveTextContent("Four-weekly retainer / budget");
    expect(within(card).getByLabelText("First period started on")).toBeInTheDocument();

    await userEvent.click(within(card).getByRole("checkbox", { name: "Four-week billing periods" }));
    await waitFor(() => expect(argsOf(shell, "set_billing_settings")[3]?.settings).toMatchObject({ periodStart: "day-15" }));
    expect(within(card).getByRole("combobox", { name: "Billing period starts on" })).toHaveValue("day-15");
  });

  it("offers to relabel the other workspaces after a currency change, and reports the switch", async () => {
    const shell = shellFor({
      mine: [],
      extra: { apply_currency_to_workspaces: (a) => (a.apply ? { n: 2, kept: 1 } : { n: 2, kept: 1 }) },
    });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const card = await screen.findByRole("region", { name: "Billing settings" });
    await userEvent.selectOptions(within(card).getByRole("combobox", { name: "Currency" }), "Euro (€) - EUR");
    const offer = await within(card).findByRole("status");
    expect(offer).toHaveTextContent(
      "2 other Workspaces still bill in £ (GBP). Switch them to € (EUR) as well? A relabel only; 1 other keeps GBP for issued invoices.",
    );
    expect(argsOf(shell, "set_billing_settings")).toEqual([{ workspaceId: "w1", settings: { ...SETTINGS, currency: "EUR" } }]);
    expect(argsOf(shell, "apply_currency_to_workspaces")).toEqual([{ from: "GBP", to: "EUR", apply: false }]);

    await userEvent.click(within(offer).getByRole("button", { name: "Switch 2 Workspaces" }));
    expect(await within(card).findByText("Switched 2 Workspaces to € (EUR).")).toBeInTheDocument();
    expect(argsOf(shell, "apply_currency_to_workspaces")[1]).toEqual({ from: "GBP", to: "EUR", apply: true });
  });

  it("shows a failed relabel's text, and offers nothing when none can switch", async () => {
    let preview = { n: 1, kept: 0 };
    const shell = shellFor({
      mine: [],
      extra: { apply_currency_to_workspaces: (a) => (a.apply ? Promise.reject("database is locked") : preview) },
    });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const card = await screen.findByRole("region", { name: "Billing settings" });
    await userEvent.selectOptions(within(card).getByRole("combobox", { name: "Currency" }), "Dollar ($) - USD");
    await userEvent.click(await within(card).findByRole("button", { name: "Switch 1 Workspace" }));
    expect(await within(card).findByText("database is locked")).toBeInTheDocument();
    await userEvent.selectOptions(within(card).getByRole("combobox", { name: "Currency" }), "Euro (€) - EUR");
    await waitFor(() => expect(argsOf(shell, "apply_currency_to_workspaces")).toHaveLength(3));
    expect(argsOf(shell, "apply_currency_to_workspaces")[2]).toEqual({ from: "USD", to: "EUR", apply: false });

    removeFakeShell();
    preview = { n: 0, kept: 2 };
    const again = shellFor({ mine: [], extra: { apply_currency_to_workspaces: () => preview } });
    cleanup();
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const fresh = await screen.findByRole("region", { name: "Billing settings" });
    await userEvent.selectOptions(within(fresh).getByRole("combobox", { name: "Currency" }), "Euro (€) - EUR");
    await waitFor(() => expect(argsOf(again, "apply_currency_to_workspaces")).toEqual([{ from: "GBP", to: "EUR", apply: false }]));
    // Let the preview's answer land before looking for an offer.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(within(fresh).queryByRole("status")).toBeNull();
  });

  it("keeps a change on screen when its save fails, and asks no relabel", async () => {
    const shell = shellFor({ mine: [], extra: { set_billing_settings: () => Promise.reject("disk full"), apply_currency_to_workspaces: () => ({ n: 3, kept: 0 }) } });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const card = await screen.findByRole("region", { name: "Billing settings" });
    await userEvent.selectOptions(within(card).getByRole("combobox", { name: "Currency" }), "Euro (€) - EUR");
    await userEvent.selectOptions(within(card).getByRole("combobox", { name: "Charge increment at" }), "End of period");
    await waitFor(() => expect(argsOf(shell, "set_billing_settings")).toHaveLength(2));
    expect(argsOf(shell, "set_billing_settings")[1]?.settings).toMatchObject({ currency: "EUR", billingMode: "end" });
    expect(within(card).getByRole("combobox", { name: "Charge increment at" })).toHaveValue("end");
    expect(within(card).getByRole("combobox", { name: "Currency" })).toHaveValue("EUR");
    expect(shell.commands()).not.toContain("apply_currency_to_workspaces");
  });
});

describe("rates screen: rates no longer in use", () => {
  const all = [
    band({ id: "own", categoryId: "gone" }),
    band({ id: "m", personId: "member-1", billRate: 70 }),
    band({ id: "f1", personId: "former-person-id", billRate: 80 }),
    band({ id: "f2", personId: "former-person-id", categoryId: "c1", effectiveFrom: "2024-05-01", costRate: 30 }),
  ];
  const roster = { canManage: true, activeMembers: [{ accountId: "member-1", role: "member", name: "M", email: "m@example.com" }], inactive: [] };

  it("lists people off the roster and hidden categories, and removes all of a person's bands", async () => {
    const shell = shellFor({
      mine: all.filter((b) => b.personId === "local"),
      all,
      roster,
      extra: { category_names: () => [{ id: "gone", name: "Old work", hidden: true }] },
    });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const card = await screen.findByRole("region", { name: "Rates no longer in use" });
    expect(within(card).queryByText(/member-1/)).toBeNull();
    expect(within(card).getByText("Not on the roster (former-p)")).toBeInTheDocument();
    expect(within(card).getByText("2 rate bands still price this person's time")).toBeInTheDocument();
    const table = within(card).getByRole("table", { name: "Not on the roster (former-p)" });
    expect(within(table).getAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell")[0]!.textContent)).toEqual(["Default rate", "Design"]);
    await waitFor(() => expect(within(card).getByRole("table", { name: "Hidden categories" })).toHaveTextContent("Old work (hidden)"));
    expect(argsOf(shell, "category_names")).toEqual([{ ids: ["gone"] }]);

    await userEvent.click(within(table).getAllByRole("button", { name: "Rate history ›" })[1]!);
    const panel = screen.getByRole("dialog", { name: "Design" });
    expect(within(panel).getByText("Rates · Not on the roster (former-p) · Acme")).toBeInTheDocument();
    await userEvent.type(within(panel).getByLabelText("Bill / hr"), "95");
    await userEvent.click(within(panel).getByRole("button", { name: "Save new rate" }));
    await waitFor(() =>
      expect(argsOf(shell, "set_rate")).toEqual([
        { workspaceId: "w1", categoryId: "c1", effectiveFrom: isoDate(new Date()), costRate: 30, billRate: 95, currency: null, personId: "former-person-id" },
      ]),
    );
    await userEvent.click(within(panel).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await userEvent.click(within(card).getByRole("button", { name: "Remove all" }));
    expect(within(card).getByText("Remove all 2?")).toBeInTheDocument();
    await userEvent.click(within(card).getByRole("button", { name: "Keep" }));
    expect(argsOf(shell, "delete_rate")).toEqual([]);
    await userEvent.click(within(card).getByRole("button", { name: "Remove all" }));
    await userEvent.click(within(card).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(argsOf(shell, "delete_rate")).toEqual([{ id: "f1" }, { id: "f2" }]));
  });

  it("lists every other person when the roster cannot be read", async () => {
    shellFor({ mine: [], all, extra: { team_roster: () => Promise.reject("offline") } });
    render(<RatesScreen locked={{ id: "w1", name: "Acme" }} />);
    const card = await screen.findByRole("region", { name: "Rates no longer in use" });
    expect(within(card).getByText("Not on the roster (member-1)")).toBeInTheDocument();
    expect(within(card).getByText("Not on the roster (former-p)")).toBeInTheDocument();
  });
});

describe("rates page", () => {
  it.each([
    ["member", true],
    ["owner", false],
    ["admin", false],
  ])("for a user whose role is %s", async (role, managed) => {
    installFakeShell({
      team_memberships: () => [{ workspaceId: "w1", role, memberCount: 3 }],
      get_workspace: () => ({ id: "w1", name: "Acme Ltd" }),
      list_rates: () => [],
      list_categories: () => CATEGORIES,
      get_billing_settings: () => SETTINGS,
      list_workspace_rates_all: () => [],
      team_roster: () => ({ canManage: true, activeMembers: [], inactive: [] }),
    });
    render(<RatesPage workspaceId="w1" />);
    if (managed) {
      const notice = await screen.findByRole("region", { name: "Managed by the Workspace owner" });
      await waitFor(() =>
        expect(notice).toHaveTextContent(
          "Rates, retainers and invoices for Acme Ltd are set by its owner. Your own rate is applied to your timesheet automatically.",
        ),
      );
      expect(within(notice).getByText("Acme Ltd").tagName).toBe("B");
      expect(screen.queryByRole("region", { name: "Default rate" })).toBeNull();
    } else {
      expect(await screen.findByRole("row", { name: "Design" })).toBeInTheDocument();
      expect(await screen.findByText("Acme Ltd")).toBeInTheDocument();
      expect(screen.queryByRole("combobox", { name: "Applies to" })).toBeNull();
    }
  });

  it("shows the screen when the memberships fail", async () => {
    installFakeShell({ team_memberships: () => Promise.reject("offline"), list_categories: () => CATEGORIES });
    render(<RatesPage workspaceId="w1" />);
    expect(await screen.findByRole("row", { name: "Design" })).toBeInTheDocument();
    expect(screen.getByText("Workspace")).toBeInTheDocument();
  });
});
