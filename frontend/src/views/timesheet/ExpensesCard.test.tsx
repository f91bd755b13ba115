import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { formatMoney } from "../../domain/currency";
import type { Expense } from "../../ipc/expenses";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { ExpenseDialog } from "./ExpenseDialog";
import { ExpensesCard } from "./ExpensesCard";

afterEach(() => removeFakeShell());

const day = (m: number, d: number) => new Date(2026, m, d).getTime() / 1000;
const START = day(11, 1);
const END = new Date(2027, 0, 1).getTime() / 1000;

const expense = (over: Partial<Expense>): Expense => ({
  id: "x1",
  workspaceId: "w1",
  projectId: null,
  categoryId: null,
  dateUnix: day(11, 3),
  description: "Train",
  amountMinor: 4250,
  billable: false,
  billAmountMinor: null,
  currency: "GBP",
  invoiceId: null,
  ...over,
});

const saved = (shell: ReturnType<typeof installFakeShell>) => shell.calls.filter((c) => c.cmd === "save_expense").map((c) => c.args.expense);
const saveButton = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("expense dialog", () => {
  it("adds a new expense only once it has a description and a cost, sending the cost halves up", async () => {
    const shell = installFakeShell({ save_expense: (a) => ({ ...expense({}), ...(a.expense as object), id: "new" }) });
    const onSaved = vi.fn();
    render(<ExpenseDialog workspaceId="w1" currency="GBP" expense={null} onSaved={onSaved} onClose={() => undefined} />);
    expect(screen.getByRole("heading").textContent).toBe("Add expense");
    const description = screen.getByPlaceholderText("e.g. Stock images, travel, software");
    expect(document.activeElement).toBe(description);
    expect(screen.getByLabelText(/^Cost/).closest("label")?.textContent).toContain("£");
    expect(saveButton("Add expense").disabled).toBe(true);
    fireEvent.change(description, { target: { value: "  Stock images " } });
    expect(saveButton("Add expense").disabled).toBe(true);
    fireEvent.change(screen.getByLabelText(/^Cost/), { target: { value: "12.345" } });
    fireEvent.change(description, { target: { value: "   " } });
    expect(saveButton("Add expense").disabled).toBe(true);
    fireEvent.change(description, { target: { value: "  Stock images " } });
    fireEvent.change(screen.getByLabelText("Date"), { target: { value: "2026-12-09" } });
    fireEvent.click(saveButton("Add expense"));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(saved(shell)).toEqual([
      {
        workspaceId: "w1",
        projectId: null,
        categoryId: null,
        dateUnix: day(11, 9),
        description: "Stock images",
        amountMinor: 1235,
        billable: false,
        billAmountMinor: null,
        currency: "GBP",
      },
    ]);
  });

  it.each([
    ["a blank bill amount re-bills the cost", true, "", 4250],
    ["a bill amount of its own", true, "60.5", 6050],
    ["an unticked box bills nothing", false, "99", null],
  ])("edits an expense in the dialog's currency: %s", async (_, tick, billText, billMinor) => {
    const shell = installFakeShell({ save_expense: (a) => ({ ...expense({}), ...(a.expense as object) }) });
    const onSaved = vi.fn();
    const row = expense({ projectId: "p1", categoryId: "c1", currency: "USD", billable: true, billAmountMinor: 5000 });
    render(<ExpenseDialog workspaceId="w1" currency="EUR" expense={row} onSaved={onSaved} onClose={() => undefined} />);
    expect(screen.getByRole("heading").textContent).toBe("Edit expense");
    expect((screen.getByLabelText(/^Cost/) as HTMLInputElement).value).toBe("42.50");
    expect((screen.getByLabelText(/^Bill amount/) as HTMLInputElement).value).toBe("50.00");
    expect((screen.getByLabelText("Date") as HTMLInputElement).value).toBe("2026-12-03");
    fireEvent.change(screen.getByLabelText(/^Bill amount/), { target: { value: billText } });
    expect(screen.getByLabelText(/^Bill amount/).getAttribute("placeholder")).toBe("42.50");
    if (!tick) fireEvent.click(screen.getByLabelText("Re-bill this to the client"));
    expect(screen.queryByLabelText(/^Bill amount/) !== null).toBe(tick);
    fireEvent.click(saveButton("Save"));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(saved(shell)).toEqual([
      {
        id: "x1",
        workspaceId: "w1",
        projectId: "p1",
        categoryId: "c1",
        dateUnix: day(11, 3),
        description: "Train",
        amountMinor: 4250,
        billable: tick,
        billAmountMinor: billMinor,
        currency: "EUR",
      },
    ]);
  });

  it("refuses cost and bill texts it can't read, saying why and saving nothing, and rounds halves away from zero", async () => {
    const shell = installFakeShell({ save_expense: (a) => ({ ...expense({}), ...(a.expense as object) }) });
    const onSaved = vi.fn();
    render(<ExpenseDialog workspaceId="w1" currency="GBP" expense={expense({ billable: true })} onSaved={onSaved} onClose={() => undefined} />);
    const cost = screen.getByLabelText(/^Cost/);
    const bill = screen.getByLabelText(/^Bill amount/);
    for (const [field, text, said] of [
      [cost, "1e3", 'Cost: "1e3" is not an amount: write it out in full, without an exponent.'],
      [cost, "12,5", 'Cost: "12,5" is not an amount: use a point for decimals; commas may only group thousands (1,234.56).'],
      [cost, "ten", 'Cost: "ten" is not an amount: use digits and one decimal point, like 1234.56.'],
    ] as const) {
      fireEvent.change(field, { target: { value: text } });
      fireEvent.click(saveButton("Save"));
      expect(screen.getByRole("alert").textContent).toBe(said);
    }
    fireEvent.change(cost, { target: { value: "1,234.56" } });
    fireEvent.change(bill, { target: { value: "1.2.3" } });
    fireEvent.click(saveButton("Save"));
    expect(screen.getByRole("alert").textContent).toBe('Bill amount: "1.2.3" is not an amount: use one decimal point at most.');
    expect(saved(shell)).toEqual([]);

    // -1.005 is -100.5 hundredths, away from zero → -101.
    fireEvent.change(bill, { target: { value: "-1.005" } });
    fireEvent.click(saveButton("Save"));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(saved(shell)).toEqual([expect.objectContaining({ amountMinor: 123456, billAmountMinor: -101 })]);
  });

  it("stays open with the back end's text when the save fails, and closes from the backdrop", async () => {
    installFakeShell({
      save_expense: () => {
        throw "database is locked";
      },
    });
    const onSaved = vi.fn();
    const onClose = vi.fn();
    render(<ExpenseDialog workspaceId="w1" currency="GBP" expense={expense({})} onSaved={onSaved} onClose={onClose} />);
    fireEvent.click(saveButton("Save"));
    expect((await screen.findByRole("alert")).textContent).toBe("database is locked");
    expect(saveButton("Save").disabled).toBe(false);
    expect(onSaved).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId("modal-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("expense dialog holding still", () => {
  it("keeps the bill amount's place while Re-bill is off, and a click beside it keeps what was typed", () => {
    installFakeShell({});
    const onClose = vi.fn();
    render(<ExpenseDialog workspaceId="w1" currency="GBP" expense={null} onSaved={() => undefined} onClose={onClose} />);
    const dialog = screen.getByRole("dialog", { name: "Add expense" });
    const order = () => [...dialog.querySelectorAll("label, [data-testid=bill-amount-slot], button")].map((n) => n.getAttribute("data-testid") ?? n.tagName);
    const before = order();
    fireEvent.click(screen.getByLabelText("Re-bill this to the client"));
    expect(screen.getByLabelText(/^Bill amount/)).toBeInTheDocument();
    // The slot was there before the tick; what it holds appears inside it, nothing moves below.
    expect(order().filter((n) => n !== "LABEL")).toEqual(before.filter((n) => n !== "LABEL"));

    fireEvent.change(screen.getByPlaceholderText("e.g. Stock images, travel, software"), { target: { value: "Taxi" } });
    fireEvent.mouseDown(screen.getByTestId("modal-backdrop"));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("status")).toHaveTextContent("What you typed is kept. Press Cancel to leave without saving it.");
    expect((screen.getByPlaceholderText("e.g. Stock images, travel, software") as HTMLInputElement).value).toBe("Taxi");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("expenses card", () => {
  const ROWS = [
    expense({ id: "a", dateUnix: day(11, 12), description: "", amountMinor: 1999, billable: true, billAmountMinor: null }),
    expense({ id: "b", dateUnix: day(11, 3), description: "Hotel", amountMinor: 12000, billable: true, billAmountMinor: 15000 }),
    expense({ id: "c", dateUnix: day(11, 2), description: "Coffee", amountMinor: -350 }),
  ];

  it("lists the period's expenses with their amounts and the totals", async () => {
    const shell = installFakeShell({ list_expenses: () => ROWS });
    render(<ExpensesCard workspaceId="w1" startUnix={START} endUnix={END} currency="GBP" />);
    await screen.findByText("Hotel");
    expect(shell.calls.find((c) => c.cmd === "list_expenses")?.args).toEqual({ workspaceId: "w1", startUnix: START, endUnix: END });
    const cells = (tr: HTMLElement) => within(tr).getAllByRole("cell").map((td) => td.textContent);
    const [, ...body] = screen.getAllByRole("row");
    expect(body.map(cells)).toEqual([
      ["12 Dec", "(no description)", formatMoney(1999, "GBP"), formatMoney(1999, "GBP"), ""],
      ["3 Dec", "Hotel", formatMoney(12000, "GBP"), formatMoney(15000, "GBP"), ""],
      ["2 Dec", "Coffee", "\u2212£3.50", "-", ""],
      ["Total", formatMoney(13649, "GBP"), formatMoney(16999, "GBP"), ""],
    ]);
  });

  it("deletes a row at once and reads the list again; says so when the period has none", async () => {
    let rows = ROWS;
    const shell = installFakeShell({
      list_expenses: () => rows,
      delete_expense: (a) => {
        rows = rows.filter((r) => r.id !== a.id);
        return null;
      },
    });
    render(<ExpensesCard workspaceId="w1" startUnix={START} endUnix={END} currency="GBP" />);
    const hotel = (await screen.findByText("Hotel")).closest("tr")!;
    fireEvent.click(within(hotel).getByRole("button", { name: "Delete expense" }));
    await waitFor(() => expect(screen.queryByText("Hotel")).toBeNull());
    expect(shell.calls.filter((c) => c.cmd === "delete_expense").map((c) => c.args)).toEqual([{ id: "b" }]);

    rows = [];
    fireEvent.click(within(screen.getByText("Coffee").closest("tr")!).getByRole("button", { name: "Delete expense" }));
    expect(await screen.findByText("No expenses logged in december.")).toBeInTheDocument();
  });

  it("shows a failed listing as no expenses, and opens the dialog on a row", async () => {
    installFakeShell({
      list_expenses: () => {
        throw "no such table: expenses";
      },
    });
    const { unmount } = render(<ExpensesCard workspaceId="w1" startUnix={day(11, 14)} endUnix={day(11, 21)} currency="GBP" />);
    expect(await screen.findByText("No expenses logged in 14 dec - 20 dec.")).toBeInTheDocument();
    unmount();

    installFakeShell({ list_expenses: () => ROWS });
    render(<ExpensesCard workspaceId="w1" startUnix={START} endUnix={END} currency="GBP" />);
    fireEvent.click(within((await screen.findByText("Hotel")).closest("tr")!).getByRole("button", { name: "Edit expense" }));
    const dialog = screen.getByRole("dialog", { name: "Edit expense" });
    expect((within(dialog).getByPlaceholderText("e.g. Stock images, travel, software") as HTMLInputElement).value).toBe("Hotel");
  });
});
