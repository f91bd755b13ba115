import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { seedBillingCurrency } from "./seedCurrency";

const SETTINGS = {
  bizName: "Ada Ltd", bizAddress: "", bizEmail: "", bizPhone: "", bizLogo: "", bizTaxNumber: "",
  bizRegNumber: "", bizPaymentDetails: "", bizPaymentTerms: "Net 30", bizInvoiceFooter: "",
  taxApplyDefault: false, taxLabel: "VAT", taxRateBps: 0, invoiceNumberMode: "sequential",
  invoicePrefix: "INV-", invoiceNextNumber: 7, defaultCurrency: "GBP",
};
const TORONTO = { timeZone: "America/Toronto", language: "en-CA" };
const LONDON = { timeZone: "Europe/London", language: "en-GB" };

afterEach(removeFakeShell);

describe("billing-currency seeding", () => {
  it("switches the currency, then sets the marker", async () => {
    const shell = installFakeShell({
      account_pref_get: () => null,
      get_invoice_settings: () => SETTINGS,
      set_invoice_settings: () => null,
      account_pref_set: () => null,
    });
    await seedBillingCurrency(TORONTO);
    expect(shell.commands()).toEqual(["account_pref_get", "get_invoice_settings", "set_invoice_settings", "account_pref_set"]);
    expect(shell.calls[2]!.args).toEqual({ settings: { ...SETTINGS, defaultCurrency: "CAD" } });
    expect(shell.calls[3]!.args).toEqual({ key: "currency_seeded", value: "1" });
  });

  it.each([
    ["an account already seeded", "1", LONDON, ["account_pref_get"]],
    ["a machine whose currency is already stored", null, LONDON, ["account_pref_get", "get_invoice_settings", "account_pref_set"]],
  ])("%s", async (_name, marker, locale, commands) => {
    const shell = installFakeShell({
      account_pref_get: () => marker,
      get_invoice_settings: () => SETTINGS,
      set_invoice_settings: () => null,
      account_pref_set: () => null,
    });
    await seedBillingCurrency(locale);
    expect(shell.commands()).toEqual(commands);
  });

  it("leaves the marker unset when the save fails, and treats a failed marker read as unseeded", async () => {
    const shell = installFakeShell({
      account_pref_get: () => {
        throw "db closed";
      },
      get_invoice_settings: () => SETTINGS,
      set_invoice_settings: () => {
        throw "disk full";
      },
      account_pref_set: () => null,
    });
    await seedBillingCurrency(TORONTO);
    expect(shell.commands()).toEqual(["account_pref_get", "get_invoice_settings", "set_invoice_settings"]);
  });
});
