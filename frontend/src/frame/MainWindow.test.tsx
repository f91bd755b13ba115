import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../ipc";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { renderWithReporter } from "../test/render";
import { MainWindow } from "./MainWindow";

afterEach(removeFakeShell);

const INVOICE = {
  bizName: "", bizAddress: "", bizEmail: "", bizPhone: "", bizLogo: "", bizTaxNumber: "", bizRegNumber: "",
  bizPaymentDetails: "", bizPaymentTerms: "", bizInvoiceFooter: "", taxApplyDefault: false, taxLabel: "VAT", taxRateBps: 0,
  invoiceNumberMode: "sequential", invoicePrefix: "INV-", invoiceNextNumber: 1, defaultCurrency: "GBP",
};

describe("home window header", () => {
  it("shows the new sign-in address once an e-mail change succeeded, and keeps the old one after a refused code", async () => {
    let address = "ada@example.com";
    installFakeShell({
      sync_session: () => ({ accountId: "acc1", email: address }),
      account_pref_get: (args) => (args.key === "avatar" ? null : "fresh"),
      get_app_settings: () => DEFAULT_APP_SETTINGS,
      get_invoice_settings: () => INVOICE,
      chat_prefs: () => ({ notificationsOn: true, muted: [] }),
      account_email: () => address,
      account_change_email: () => null,
      account_verify_email_code: (args) => {
        if (args.code !== "123456") throw "That code isn't right. Check the email and try again.";
        address = "new@example.com";
        return { verified: true, note: null };
      },
    });
    renderWithReporter(<MainWindow />);
    const openEmailDialog = async () => {
      await userEvent.click(await screen.findByRole("button", { name: address }));
      await userEvent.click(screen.getByRole("menuitem", { name: "Settings" }));
      await userEvent.click(await screen.findByRole("button", { name: "Change email address" }));
      const dialog = screen.getByRole("dialog", { name: "Change email address" });
      await userEvent.type(within(dialog).getByLabelText("Current password"), "pw");
      await userEvent.type(within(dialog).getByLabelText("New email address"), "new@example.com{Enter}");
      await userEvent.type(await within(dialog).findByLabelText("Verification code"), "000{Enter}");
      expect(await within(dialog).findByRole("alert")).toHaveTextContent("That code isn't right.");
      return dialog;
    };

    // A refused code leaves the account as it was: closing keeps the old address in the header.
    let dialog = await openEmailDialog();
    await userEvent.click(within(dialog).getByRole("button", { name: /Cancel|Close/ }));
    await userEvent.click(screen.getByRole("button", { name: "Close settings" }));
    expect(await screen.findByRole("button", { name: "ada@example.com" })).toBeInTheDocument();

    dialog = await openEmailDialog();
    await userEvent.clear(within(dialog).getByLabelText("Verification code"));
    await userEvent.type(within(dialog).getByLabelText("Verification code"), "123456");
    await userEvent.click(within(dialog).getByRole("button", { name: "Confirm change" }));
    await userEvent.click(await within(dialog).findByRole("button", { name: "Done" }));
    // Still in settings: the header behind it already shows the new address.
    await waitFor(() => expect(screen.getByRole("button", { name: "new@example.com" })).toBeInTheDocument());
    expect(screen.queryByRole("button", { name: "ada@example.com" })).toBeNull();
  });
});
