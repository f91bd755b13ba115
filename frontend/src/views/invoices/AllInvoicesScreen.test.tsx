import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { detailRecord, invoiceRecord, lineRecord } from "../../test/invoiceFixtures";
import { toUnix } from "../../domain/billingPeriods";
import { AllInvoicesScreen } from "./AllInvoicesScreen";

const NOW = new Date(2026, 2, 15, 10);
const day = (y: number, m: number, d: number) => toUnix(new Date(y, m - 1, d, 12));

const WORKSPACES = [
  { id: "acme", name: "Acme, Ltd", parentId: null, archivedAt: null, colour: "#1D9E75" },
  { id: "beta", name: "Beta", parentId: null, archivedAt: null },
  { id: "gone", name: "Gone", parentId: null, archivedAt: "2025-01-01" },
  { id: "kid", name: "Kid", parentId: "acme", archivedAt: null },
];

const INVOICES = [
  invoiceRecord({ id: "d1", wsId: "acme", status: "draft", totalMinor: 5000 }),
  invoiceRecord({ id: "f1", wsId: "acme", number: "INV-0001", status: "finalised", issueDate: day(2026, 2, 1), periodStart: day(2026, 1, 1), periodEnd: day(2026, 1, 31), subtotalMinor: 120000, taxAmountMinor: 24000, totalMinor: 144000, dueDate: day(2026, 3, 1) }),
  invoiceRecord({ id: "f2", wsId: "beta", number: "INV-0002", status: "finalised", issueDate: day(2025, 6, 1), paidAt: day(2025, 6, 5), subtotalMinor: 1000, totalMinor: 1000 }),
  invoiceRecord({ id: "x1", wsId: "unknown", number: "INV-0003", status: "finalised", issueDate: day(2026, 3, 2), dueDate: day(2026, 4, 2), subtotalMinor: 200, totalMinor: 200 }),
];

function setup(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const retainers: Record<string, number | null> = { acme: 100000, beta: 50000, gone: 50000, kid: 50000 };
  const shell = installFakeShell({
    list_all_invoices: () => INVOICES,
    list_workspaces: () => WORKSPACES,
    get_billing_settings: ({ workspaceId }) => ({ retainerMinor: retainers[String(workspaceId)] ?? null, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null }),
    get_invoice: ({ id }) => {
      if (id === "f1") return detailRecord(INVOICES[1], [lineRecord({ kind: "expense", amountMinor: 20000 }), lineRecord({ kind: "time", amountMinor: 100000 })]);
      throw "Query returned no rows";
    },
    ...extra,
  });
  render(<AllInvoicesScreen />);
  return shell;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("all-invoices screen", () => {
  it("counts by status, filters the table and lists only unarchived top-level retainers without a current invoice", async () => {
    // An invoice of Beta overlapping March keeps Beta off the list; Acme's last invoice was for January.
    INVOICES.push(invoiceRecord({ id: "b-mar", wsId: "beta", status: "draft", periodStart: day(2026, 3, 1), periodEnd: day(2026, 3, 31) }));
    try {
      setup();
      const raise = await screen.findByRole("region", { name: "To raise this month" });
      expect(within(raise).getAllByRole("button").map((b) => b.textContent)).toEqual(["Acme, Ltd"]);
      expect(within(raise).getByRole("button")).toHaveAttribute("title", "Open Acme, Ltd to raise its invoice");

      const chips = screen.getByRole("group", { name: "Status" });
      expect(within(chips).getAllByRole("button").map((b) => b.textContent)).toEqual(["All 5", "Draft 2", "Sent 0", "Outstanding 1", "Overdue 1", "Paid 1"]);
      await userEvent.click(within(chips).getByRole("button", { name: "Overdue 1" }));
      const rows = screen.getAllByRole("row").slice(1);
      expect(rows).toHaveLength(1);
      expect(rows[0]).toHaveTextContent("INV-0001");
      expect(within(rows[0]!).getByRole("button", { name: "View invoice" })).toBeInTheDocument();

      await userEvent.click(within(chips).getByRole("button", { name: "All 5" }));
      const unknown = screen.getAllByRole("row").find((r) => r.textContent?.includes("INV-0003"))!;
      expect(within(unknown).getAllByRole("cell")[0]).toHaveTextContent("—");
      const draft = screen.getAllByRole("row").find((r) => r.textContent?.includes("Edit draft"))!;
      expect(within(draft).getByRole("button", { name: "Delete draft" })).toBeInTheDocument();
    } finally {
      INVOICES.pop();
    }
  });

  it("exports the finalised invoices of the chosen year as CSV", async () => {
    const saved: Array<{ defaultName: unknown; content: unknown }> = [];
    setup({ save_invoice_csv: (args) => (saved.push({ defaultName: args.defaultName, content: args.content }), true) });
    const years = await screen.findByRole("combobox", { name: "Year" });
    expect(within(years).getAllByRole("option").map((o) => o.textContent)).toEqual(["All years", "2026", "2025"]);
    await userEvent.selectOptions(years, "2026");
    await userEvent.click(screen.getByRole("button", { name: "Export CSV" }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0]!.defaultName).toBe("tovelin-invoices-2026.csv");
    const rows = String(saved[0]!.content).split("\r\n");
    expect(rows).toHaveLength(3);
    expect(rows[1]).toMatch(/^INV-0001,2026-02-01,"Acme, Ltd",2026-01-01,2026-01-31,1000\.00,200\.00,240\.00,1440\.00,GBP$/);
    // Its lines could not be read: no expenses, and the client is unknown.
    expect(rows[2]).toMatch(/^INV-0003,2026-03-02,,,,2\.00,0\.00,0\.00,2\.00,GBP$/);
    expect(screen.getByRole("button", { name: "Export CSV" })).toBeEnabled();
  });

  it("marks the rows whose number another invoice of the account also carries", async () => {
    installFakeShell({
      list_all_invoices: () => [
        invoiceRecord({ id: "a", wsId: "acme", number: "INV-0002", status: "finalised", numberClash: { invoiceId: "b", workspace: "Acme, Ltd" } }),
        invoiceRecord({ id: "b", wsId: "acme", number: "INV-0002", status: "finalised", numberClash: { invoiceId: "a", workspace: "Acme, Ltd" } }),
        invoiceRecord({ id: "c", wsId: "acme", number: "INV-0001", status: "finalised", numberClash: null }),
      ],
      list_workspaces: () => WORKSPACES,
      get_billing_settings: () => ({ retainerMinor: null, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null }),
    });
    render(<AllInvoicesScreen />);
    await screen.findAllByText("INV-0002");
    const numbers = screen.getAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell")[1]!.textContent);
    expect(numbers.sort()).toEqual(["INV-0001", "INV-0002Number clash", "INV-0002Number clash"]);
    cleanup();
  });

  it("opens an invoice in place under a bar back to all invoices, and says when there are none", async () => {
    const shell = setup({ list_invoices: () => [], get_workspace: () => WORKSPACES[0], account_pref_get: () => null, team_memberships: () => [], sync_session: () => null, get_invoice_settings: () => ({}) });
    await screen.findByRole("region", { name: "To raise this month" });
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "New / open…" }), "beta");
    expect(screen.getByRole("button", { name: "← All invoices" })).toBeInTheDocument();
    expect(screen.getByText("Beta")).toBeInTheDocument();
    const reads = shell.calls.filter((c) => c.cmd === "list_all_invoices").length;
    await userEvent.click(screen.getByRole("button", { name: "← All invoices" }));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "list_all_invoices").length).toBe(reads + 1));
    cleanup();
    removeFakeShell();

    installFakeShell({ list_all_invoices: () => [], list_workspaces: () => [] });
    render(<AllInvoicesScreen />);
    expect(await screen.findByText('No invoices yet. Use "New / open…" above to pick a workspace and raise your first one.')).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Export CSV" })).toBeNull();
  });
});
