import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { MappingCard } from "./MappingCard";

const XERO_OPTIONS = {
  accounts: [
    { id: "200", label: "200 · Sales" },
    { id: "260", label: "260 · Other Revenue" },
  ],
  taxRates: [
    { id: "OUTPUT2", label: "20% (VAT on Income) (20%)" },
    { id: "NONE", label: "No VAT (0%)" },
  ],
  needsTax: true,
};

function setup(stored: string | null, options: unknown, prefSet: () => unknown = () => null) {
  const prefs: string[] = [];
  const shell = installFakeShell({
    account_pref_get: () => stored,
    account_pref_set: (a) => {
      prefs.push(a.value as string);
      return prefSet();
    },
    accounting_options: () => {
      if (typeof options === "string") throw options;
      return options;
    },
  });
  return { shell, prefs };
}

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe("mapping card", () => {
  it("stores each choice whole, shows Saved for a moment, and turns green once everything is chosen", async () => {
    const stored = JSON.stringify({ time: { id: "200", label: "200 · Sales" }, retainer: { id: "200", label: "200 · Sales" } });
    const { prefs } = setup(stored, XERO_OPTIONS);
    render(<MappingCard provider="xero" />);
    expect(screen.getByText("Loading your Xero accounts…")).toBeInTheDocument();
    expect(screen.getByText("Invoice / Xero Account Mapping")).toBeInTheDocument();
    const expenses = await screen.findByRole("combobox", { name: /Expenses → Xero account/ });
    expect(screen.getByRole("combobox", { name: /Time → Xero account/ })).toHaveValue("200");
    expect(screen.getByRole("status")).toHaveTextContent(
      "Choose one of the accounts for every line kind and both tax rates before raising an invoice in Xero.",
    );

    await userEvent.selectOptions(expenses, "260");
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(/Saved\.$/));
    expect(JSON.parse(prefs[0]!)).toEqual({
      time: { id: "200", label: "200 · Sales" },
      retainer: { id: "200", label: "200 · Sales" },
      expense: { id: "260", label: "260 · Other Revenue" },
      manual: null,
      taxTaxable: null,
      taxExempt: null,
    });
    await userEvent.selectOptions(screen.getByRole("combobox", { name: /Custom lines/ }), "200");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: /Tax on taxable lines/ }), "OUTPUT2");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: /Tax on non-taxable lines/ }), "NONE");
    expect(screen.getByRole("status")).toHaveTextContent(/^Mapping complete - invoices can be raised in Xero\./);

    // The placeholder takes the choice back.
    await userEvent.selectOptions(screen.getByRole("combobox", { name: /Custom lines/ }), "");
    expect(JSON.parse(prefs.at(-1)!).manual).toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent(/^Choose one of the accounts/);
  });

  it("refuses a taxing rate for non-taxable lines, stores nothing and says why", async () => {
    const rated = {
      ...XERO_OPTIONS,
      taxRates: [
        { id: "OUTPUT2", label: "20% (VAT on Income) (20%)", rate: 20 },
        { id: "NONE", label: "No VAT (0%)", rate: 0 },
      ],
    };
    const lines = { id: "200", label: "200 · Sales" };
    const full = { time: lines, retainer: lines, expense: lines, manual: lines, taxTaxable: { id: "OUTPUT2", label: "20% (VAT on Income) (20%)" } };
    const { prefs } = setup(JSON.stringify({ ...full, taxExempt: null }), rated);
    render(<MappingCard provider="xero" />);
    const exempt = await screen.findByRole("combobox", { name: /Tax on non-taxable lines/ });

    // The taxing rate is offered greyed with the reason, and picking it anyway stores nothing.
    const taxing = within(exempt).getByRole("option", { name: "20% (VAT on Income) (20%) - charges tax" }) as HTMLOptionElement;
    expect(taxing.disabled).toBe(true);
    expect((within(exempt).getByRole("option", { name: "No VAT (0%)" }) as HTMLOptionElement).disabled).toBe(false);
    fireEvent.change(exempt, { target: { value: "OUTPUT2" } });
    expect(screen.getByRole("alert")).toHaveTextContent(
      "20% (VAT on Income) (20%) charges 20% tax. Lines you untick as taxable need the zero / no-tax rate.",
    );
    expect(prefs).toEqual([]);
    expect(screen.getByRole("status")).not.toHaveTextContent(/Mapping complete/);

    await userEvent.selectOptions(exempt, "NONE");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(JSON.parse(prefs.at(-1)!).taxExempt).toEqual({ id: "NONE", label: "No VAT (0%)" });
    expect(screen.getByRole("status")).toHaveTextContent(/^Mapping complete/);
  });

  it("does not call a stored mapping complete while its non-taxable rate charges tax", async () => {
    const lines = { id: "200", label: "200 · Sales" };
    const taxing = { id: "OUTPUT2", label: "20% (VAT on Income) (20%)" };
    const stored = { time: lines, retainer: lines, expense: lines, manual: lines, taxTaxable: taxing, taxExempt: taxing };
    setup(JSON.stringify(stored), { ...XERO_OPTIONS, taxRates: [{ ...taxing, rate: 20 }, { id: "NONE", label: "No VAT (0%)", rate: 0 }] });
    render(<MappingCard provider="xero" />);
    expect(await screen.findByRole("alert")).toHaveTextContent(/charges 20% tax/);
    expect(screen.getByRole("status")).toHaveTextContent(/^Choose one of the accounts for every line kind and both tax rates/);
  });

  it("the Saved note goes after 1.5 s and a failed write shows nothing", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setup(null, XERO_OPTIONS);
    render(<MappingCard provider="xero" />);
    const time = await screen.findByRole("combobox", { name: /Time → Xero account/ });
    await userEvent.setup({ advanceTimers: vi.advanceTimersByTime }).selectOptions(time, "200");
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(/Saved\.$/));
    act(() => void vi.advanceTimersByTime(1500));
    expect(screen.getByRole("status")).not.toHaveTextContent("Saved.");
  });

  it("keeps a choice on screen when the write fails", async () => {
    setup(null, XERO_OPTIONS, () => {
      throw "database is locked";
    });
    render(<MappingCard provider="xero" />);
    const time = await screen.findByRole("combobox", { name: /Time → Xero account/ });
    await userEvent.selectOptions(time, "260");
    expect(time).toHaveValue("260");
    expect(screen.getByRole("status")).not.toHaveTextContent("Saved.");
  });

  it("a package without tax rates sets the no-tax flag by itself, and completes with the line kinds alone", async () => {
    const kinds = { id: "200", label: "200 · Sales" };
    const stored = JSON.stringify({ time: kinds, retainer: kinds, expense: kinds, manual: kinds, taxTaxable: null, taxExempt: null });
    const { prefs } = setup(stored, { ...XERO_OPTIONS, taxRates: [] });
    render(<MappingCard provider="xero" />);
    expect(
      await screen.findByText(
        "Xero has no tax rates in this organisation (not tax-registered), so lines go across without tax. If you register later, add the rates in Xero and reopen this to map them.",
      ),
    ).toBeInTheDocument();
    await waitFor(() => expect(prefs).toHaveLength(1));
    expect(JSON.parse(prefs[0]!)).toMatchObject({ noTax: true, taxTaxable: null });
    expect(screen.getByRole("status")).toHaveTextContent("Mapping complete - invoices can be raised in Xero.");
    expect(screen.getByRole("status")).not.toHaveTextContent("Saved.");
  });

  it("drops a stale no-tax flag once rates appear, and never touches it for FreeAgent", async () => {
    const { prefs } = setup(JSON.stringify({ noTax: true }), XERO_OPTIONS);
    const { unmount } = render(<MappingCard provider="xero" />);
    await waitFor(() => expect(prefs).toHaveLength(1));
    expect(JSON.parse(prefs[0]!)).not.toHaveProperty("noTax");
    unmount();

    const fa = setup(JSON.stringify({ noTax: true }), { accounts: [{ id: "u1", label: "001 · Sales" }], taxRates: [], needsTax: false });
    render(<MappingCard provider="freeagent" />);
    expect(await screen.findByRole("combobox", { name: /Time → FreeAgent category/ })).toBeInTheDocument();
    expect(screen.queryByRole("combobox", { name: /Tax on/ })).toBeNull();
    expect(fa.prefs).toEqual([]);
  });

  it("shows the options' failure in the card's wording", async () => {
    setup(null, "Error: broker_not_configured");
    render(<MappingCard provider="zoho" />);
    expect(await screen.findByText("Connecting isn't switched on for this server yet.")).toBeInTheDocument();
    expect(screen.queryByText(/Loading your/)).toBeNull();
    expect(screen.getByText("Invoice / Zoho Books Item / Account Mapping")).toBeInTheDocument();
  });
});
