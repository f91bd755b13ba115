import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../../ipc";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { SettingsDialog } from "./SettingsDialog";

const INVOICE = {
  bizName: "Ada Ltd", bizAddress: "1 Road", bizEmail: "biz@example.com", bizPhone: "0123", bizLogo: "", bizTaxNumber: "",
  bizRegNumber: "", bizPaymentDetails: "", bizPaymentTerms: "Net 30", bizInvoiceFooter: "", taxApplyDefault: false,
  taxLabel: "VAT", taxRateBps: 0, invoiceNumberMode: "sequential", invoicePrefix: "INV-", invoiceNextNumber: 1,
  defaultCurrency: "GBP",
};

function shell(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    chat_prefs: () => ({ notificationsOn: true, muted: [] }),
    get_app_settings: () => ({ ...DEFAULT_APP_SETTINGS, firstName: "Ada", lastName: "Lovelace", resetIntervalSeconds: 90, idleAskMinutes: 45 }),
    get_invoice_settings: () => INVOICE,
    account_pref_get: () => null,
    account_pref_set: () => null,
    sync_session: () => ({ accountId: "acc1", email: "ada@example.com" }),
    resolve_rate: () => ({ costRate: null, billRate: null, currency: "GBP", effectiveFrom: "1970-01-01" }),
    set_app_settings: () => null,
    profile_update_name: () => null,
    set_invoice_settings: () => null,
    apply_currency_to_workspaces: () => ({ n: 0, kept: 0 }),
    booking_widgets_identity_refresh: () => null,
    chat_set_notifications: () => null,
    set_rate: () => null,
    list_workspaces: () => [],
    team_memberships: () => [],
    broker_connections: () => ({ connections: [] }),
    ...overrides,
  });
}

afterEach(removeFakeShell);

const saveButton = () => screen.getByRole("button", { name: "Save and Close" });
const payloadOf = (s: ReturnType<typeof shell>, cmd: string) => s.calls.find((c) => c.cmd === cmd)?.args;

describe("settings dialog", () => {
  it.each([
    [undefined, "Account", "Your personal profile and how you appear across Tovelin."],
    ["Calendar connections" as const, "Calendar connections", "Which Workspace is connected to which calendar."],
  ])("opens on %j", async (first, title, subtitle) => {
    shell();
    renderWithReporter(<SettingsDialog firstSection={first} onClose={() => undefined} />);
    const header = screen.getByRole("heading", { level: 2, name: title });
    expect(header.nextSibling).toHaveTextContent(subtitle);
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(screen.getByTestId("settings-owner-name")).toHaveTextContent("Ada Lovelace");
  });

  it("stays loading with Save disabled when a record fails to load", async () => {
    const s = shell({ get_invoice_settings: () => { throw "poisoned lock: another task failed inside"; } });
    renderWithReporter(<SettingsDialog onClose={() => undefined} />);
    await waitFor(() => expect(s.commands()).toContain("resolve_rate"));
    expect(screen.getByText("Loading settings…")).toBeInTheDocument();
    expect(saveButton()).toBeDisabled();
  });

  it("applies the input rules and saves in order, then closes", async () => {
    const s = shell();
    const onClose = vi.fn();
    renderWithReporter(<SettingsDialog firstSection="Timer & calendar" onClose={onClose} />);
    const grace = await screen.findByLabelText("Task-switch grace (seconds)");
    expect(screen.getByLabelText("Reset interval (minutes)")).toHaveValue("2");
    const idle = screen.getByLabelText("Ask about time with no activity");
    expect(within(idle).getAllByRole<HTMLOptionElement>("option").filter((o) => o.selected)).toEqual([]);
    fireEvent.change(grace, { target: { value: "2a" } });
    fireEvent.change(screen.getByLabelText("Day capacity (hours)"), { target: { value: "0" } });
    await userEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));

    const saved = s.commands().slice(s.commands().indexOf("set_app_settings"));
    expect(saved).toEqual([
      "set_app_settings",
      "profile_update_name",
      "set_invoice_settings",
      "booking_widgets_identity_refresh",
      "chat_set_notifications",
      "set_rate",
    ]);
    expect(payloadOf(s, "set_app_settings")).toMatchObject({
      settings: { graceSeconds: 2, dayCapacityHours: 6, resetIntervalSeconds: 90, idleAskMinutes: 45 },
    });
    expect(payloadOf(s, "profile_update_name")).toEqual({ name: "Ada Lovelace" });
    expect(s.emitted).toEqual([{ event: "theme-changed", payload: false }]);
    expect(payloadOf(s, "set_rate")).toEqual({
      workspaceId: null, categoryId: null, effectiveFrom: "1970-01-01", costRate: null, billRate: null, currency: "GBP", personId: null,
    });
    expect(payloadOf(s, "booking_widgets_identity_refresh")).toEqual({
      identity: { bizName: "Ada Ltd", bizLogo: "", bizAddress: "1 Road", bizEmail: "biz@example.com", bizPhone: "0123" },
    });
  });

  it.each([
    ["-2", 1],
    ["abc", 6],
  ])("day capacity %j saves %d", async (typed, saved) => {
    const s = shell();
    renderWithReporter(<SettingsDialog firstSection="Timer & calendar" onClose={() => undefined} />);
    fireEvent.change(await screen.findByLabelText("Day capacity (hours)"), { target: { value: typed } });
    await userEvent.click(saveButton());
    await waitFor(() => expect(payloadOf(s, "set_app_settings")).toMatchObject({ settings: { dayCapacityHours: saved } }));
  });

  it("edits the one working pattern from \"When I work\" and saves it to the server", async () => {
    const s = shell({
      get_my_availability: () => ({ availability: { tz: "Asia/Tokyo", workStart: "10:00", workEnd: "18:00", workDays: [1, 2, 3] }, isDefault: false }),
      set_my_availability: () => null,
    });
    renderWithReporter(<SettingsDialog firstSection="Timer & calendar" onClose={() => undefined} />);
    await userEvent.click(await screen.findByRole("button", { name: "Edit working hours" }));
    const dialog = await screen.findByRole("dialog", { name: "My working hours" });
    expect(await within(dialog).findByLabelText("Time zone")).toHaveValue("Asia/Tokyo");
    await userEvent.click(within(dialog).getByRole("checkbox", { name: "Fri" }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(payloadOf(s, "set_my_availability")).toEqual({ availability: { tz: "Asia/Tokyo", workStart: "10:00", workEnd: "18:00", workDays: [1, 2, 3, 5] } }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog", { name: "My working hours" })).toBeNull();
  });

  it("asks before relabelling workspaces when the currency changed", async () => {
    const s = shell({ apply_currency_to_workspaces: (a) => (a.apply ? null : { n: 2, kept: 1 }) });
    const onClose = vi.fn();
    renderWithReporter(<SettingsDialog firstSection="Regional" onClose={onClose} />);
    const currency = await screen.findByLabelText("Currency");
    expect(within(currency).getByRole("option", { name: "Euro (€) - EUR" })).toBeInTheDocument();
    await userEvent.selectOptions(currency, "EUR");
    await userEvent.click(saveButton());
    const prompt = await screen.findByRole("alertdialog", { name: "Apply the new currency to your Workspaces?" });
    expect(prompt).toHaveTextContent(
      "2 Workspaces have £ (GBP) as their own currency and no issued invoice in it. Switch them to € (EUR)? This relabels the money, it never converts an amount.",
    );
    expect(prompt).toHaveTextContent(
      "1 keeps £ because it has issued invoices in it. Workspaces without a currency of their own follow this Regional setting already.",
    );
    expect(payloadOf(s, "apply_currency_to_workspaces")).toEqual({ from: "GBP", to: "EUR", apply: false });
    expect(s.commands().slice(s.commands().indexOf("set_app_settings"))).toEqual([
      "set_app_settings",
      "profile_update_name",
      "set_invoice_settings",
      "apply_currency_to_workspaces",
      "booking_widgets_identity_refresh",
      "chat_set_notifications",
      "set_rate",
    ]);
    expect(payloadOf(s, "set_rate")).toMatchObject({ currency: "EUR" });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText(/All changes saved just now/)).toBeInTheDocument();

    await userEvent.click(within(prompt).getByRole("button", { name: "Switch 2 Workspaces" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(s.calls.filter((c) => c.cmd === "apply_currency_to_workspaces").map((c) => c.args.apply)).toEqual([false, true]);
  });

  it("stays open without a saved mark when a save step fails", async () => {
    const s = shell({ set_invoice_settings: () => { throw "disk full"; } });
    const onClose = vi.fn();
    renderWithReporter(<SettingsDialog firstSection="Rates" onClose={onClose} />);
    await userEvent.type(await screen.findByLabelText("Default bill /hr"), "95.5");
    await userEvent.click(saveButton());
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(s.commands()).not.toContain("set_rate");
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByText(/All changes saved/)).not.toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(/^disk full$/);
  });

  it("refuses a default rate it can't read before saving anything", async () => {
    const s = shell();
    const onClose = vi.fn();
    renderWithReporter(<SettingsDialog firstSection="Rates" onClose={onClose} />);
    await userEvent.type(await screen.findByLabelText("Default bill /hr"), "95,5");
    await waitFor(() => expect(saveButton()).toBeEnabled());
    await userEvent.click(saveButton());
    expect(screen.getByRole("alert")).toHaveTextContent('Default rate: Bill / hr: "95,5" is not an amount: use a point for decimals');
    expect(s.commands().filter((c) => c.startsWith("set_"))).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("switches crash reporting at once but stores it only on save", async () => {
    const s = shell();
    const onClose = vi.fn();
    const { reporter } = renderWithReporter(<SettingsDialog firstSection="App settings" onClose={onClose} />);
    await userEvent.click(await screen.findByRole("switch", { name: "Send anonymous crash reports" }));
    expect(reporter.client.running).toBe(false);
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalled();
    expect(s.commands()).not.toContain("set_app_settings");
  });

  it("disables Play it for silent modes", async () => {
    shell();
    renderWithReporter(<SettingsDialog firstSection="Notifications & Privacy" onClose={() => undefined} />);
    const play = await screen.findByRole("button", { name: "Play it" });
    expect(play).toBeEnabled();
    await userEvent.selectOptions(screen.getByLabelText("Notifications"), "visual");
    expect(play).toBeDisabled();
  });

  it("edits the invoice details in place and puts them back on Cancel", async () => {
    const s = shell();
    renderWithReporter(<SettingsDialog firstSection="Invoicing" onClose={() => undefined} />);
    await userEvent.click(await screen.findByRole("button", { name: "Edit invoice details" }));
    const editor = screen.getByRole("dialog", { name: "Invoice details" });
    expect(within(editor).queryByLabelText("Business name")).not.toBeInTheDocument();
    fireEvent.change(within(editor).getByLabelText("Prefix"), { target: { value: "ADA-" } });
    await userEvent.click(within(editor).getByRole("button", { name: "Cancel" }));
    await userEvent.click(screen.getByRole("button", { name: "Edit invoice details" }));
    const again = screen.getByRole("dialog", { name: "Invoice details" });
    expect(within(again).getByLabelText("Prefix")).toHaveValue("INV-");
    fireEvent.change(within(again).getByLabelText("Prefix"), { target: { value: "ADA-" } });
    await userEvent.click(within(again).getByRole("button", { name: "Done" }));
    await userEvent.click(saveButton());
    await waitFor(() => expect(payloadOf(s, "set_invoice_settings")).toMatchObject({ settings: { invoicePrefix: "ADA-" } }));
  });
});
