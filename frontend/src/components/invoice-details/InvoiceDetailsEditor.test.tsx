import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakePdfPrinter } from "../../test/fakePdf";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { InvoiceDetailsEditor, PREVIEW_DELAY_MS } from "./InvoiceDetailsEditor";

const RECORD = {
  bizName: "Ada Ltd", bizAddress: "", bizEmail: "", bizPhone: "", bizLogo: "", bizTaxNumber: "", bizRegNumber: "",
  bizPaymentDetails: "", bizPaymentTerms: "Net 30", bizInvoiceFooter: "", taxApplyDefault: true, taxLabel: "VAT",
  taxRateBps: 2000, invoiceNumberMode: "sequential", invoicePrefix: "INV-", invoiceNextNumber: 7, defaultCurrency: "GBP",
};

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe("invoice details editor from the invoices screens", () => {
  it("loads, edits and saves the whole record, then closes", async () => {
    const shell = installFakeShell({
      get_invoice_settings: () => RECORD,
      set_invoice_settings: () => null,
      broker_connections: () => ({ connections: [{ provider: "xero", status: "active" }] }),
    });
    const onClose = vi.fn();
    render(<InvoiceDetailsEditor mode="business" onClose={onClose} />);
    const dialog = await screen.findByRole("dialog", { name: "Business details" });
    await within(dialog).findByDisplayValue("Ada Ltd");
    expect(dialog).toHaveTextContent("Invoices raised in Xero take Xero's numbers. These settings apply to invoices finalised in Tovelin.");
    expect(within(dialog).getByLabelText("Rate (%)")).toHaveValue("20");

    fireEvent.change(within(dialog).getByLabelText("Next number"), { target: { value: "0" } });
    fireEvent.change(within(dialog).getByLabelText("Rate (%)"), { target: { value: "12.5" } });
    await userEvent.selectOptions(within(dialog).getByLabelText("Mode"), "random");
    expect(within(dialog).getByLabelText("Next number")).toBeDisabled();
    await userEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(shell.calls.find((c) => c.cmd === "set_invoice_settings")?.args).toEqual({
      settings: { ...RECORD, invoiceNextNumber: 1, taxRateBps: 1250, invoiceNumberMode: "random" },
    });
  });

  it("stays open when the save fails and discards edits on Cancel", async () => {
    installFakeShell({
      get_invoice_settings: () => RECORD,
      set_invoice_settings: () => { throw "poisoned lock: another task failed inside"; },
      broker_connections: () => ({ connections: [] }),
    });
    const onClose = vi.fn();
    render(<InvoiceDetailsEditor mode="business" onClose={onClose} />);
    const save = await screen.findByRole("button", { name: "Save" });
    await waitFor(() => expect(save).toBeEnabled());
    await userEvent.click(save);
    await waitFor(() => expect(save).toBeEnabled());
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByText(/take .*'s numbers/)).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows why a save was refused, and refuses a tax rate it can't read without losing the last one", async () => {
    const shell = installFakeShell({
      get_invoice_settings: () => RECORD,
      set_invoice_settings: ({ settings }) => {
        if ((settings as { invoiceNextNumber: number }).invoiceNextNumber === 3)
          throw 'Invoice number INV-0003 has already been issued. Set "Next number" to one that hasn\'t been used yet.';
        return null;
      },
      broker_connections: () => ({ connections: [] }),
    });
    const onClose = vi.fn();
    render(<InvoiceDetailsEditor mode="business" onClose={onClose} />);
    const dialog = await screen.findByRole("dialog", { name: "Business details" });
    await within(dialog).findByDisplayValue("Ada Ltd");
    const save = within(dialog).getByRole("button", { name: "Save" });

    fireEvent.change(within(dialog).getByLabelText("Rate (%)"), { target: { value: "-5" } });
    expect(dialog).toHaveTextContent("The tax rate can't be negative.");
    expect(save).toBeDisabled();
    fireEvent.change(within(dialog).getByLabelText("Rate (%)"), { target: { value: "1e1" } });
    expect(dialog).toHaveTextContent('"1e1" is not a rate: write it out in full, without an exponent.');
    fireEvent.change(within(dialog).getByLabelText("Rate (%)"), { target: { value: "17.5" } });
    expect(save).toBeEnabled();

    fireEvent.change(within(dialog).getByLabelText("Next number"), { target: { value: "3" } });
    await userEvent.click(save);
    expect(await screen.findByRole("alert")).toHaveTextContent('Invoice number INV-0003 has already been issued. Set "Next number" to one that hasn\'t been used yet.');
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.change(within(dialog).getByLabelText("Next number"), { target: { value: "8" } });
    await userEvent.click(save);
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(shell.calls.filter((c) => c.cmd === "set_invoice_settings").at(-1)?.args).toEqual({
      settings: { ...RECORD, invoiceNextNumber: 8, taxRateBps: 1750 },
    });
  });

  it("shows the sample invoice's pages as printed, rebuilt with what is typed 350 ms after the last change", async () => {
    const printer = fakePdfPrinter();
    installFakeShell({ get_invoice_settings: () => RECORD, broker_connections: () => ({ connections: [] }), render_pdf: printer.render_pdf });
    render(<InvoiceDetailsEditor mode="business" onClose={() => undefined} />);
    const preview = await screen.findByTestId("invoice-preview");
    expect(preview).toHaveTextContent("Building preview...");
    // The pages come as pictures drawn by the printer itself: no PDF viewer is needed to show them.
    await waitFor(() => expect(within(preview).getByAltText("Live preview - page 1 of 1")).toHaveAttribute("src", printer.page(1)));
    // 57,000 + 33,250 = 90,250 taxable at 20% is 18,050; with the untaxed 4,200 the total is
    // 90,250 + 4,200 + 18,050 = 112,500.
    expect(printer.texts(1)).toEqual(expect.arrayContaining(["INV-0007", "VAT 20%", "£180.50", "£1,125.00"]));
    vi.useFakeTimers();
    fireEvent.change(screen.getByLabelText("Prefix"), { target: { value: "ADA-" } });
    fireEvent.change(screen.getByLabelText("Address"), { target: { value: "Straße 5\n10115 Berlin ₺" } });
    act(() => void vi.advanceTimersByTime(PREVIEW_DELAY_MS - 1));
    expect(printer.models).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(within(preview).getByAltText("Live preview - page 1 of 1")).toHaveAttribute("src", printer.page(2)));
    expect(printer.models).toHaveLength(2);
    expect(printer.texts(2)).toEqual(expect.arrayContaining(["ADA-0007", "Straße 5", "10115 Berlin ₺"]));
  });
});
