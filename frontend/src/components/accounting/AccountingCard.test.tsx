import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { AccountingCard, WAIT_LIMIT_MS } from "./AccountingCard";

type Connection = { provider: string; status: string; externalName?: string; providerEmail?: string; lastError?: string };

const XERO_ACTIVE: Connection = { provider: "xero", status: "active", externalName: "Acme Ltd" };

/** Runs timers and settles the promises they start. */
const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function setup(opts: { enabled?: string[] | null; connections?: (read: number) => Connection[]; mapping?: string | null; start?: () => unknown } = {}) {
  let reads = 0;
  const shell: FakeShell = installFakeShell({
    accounting_providers_enabled: () => opts.enabled ?? null,
    broker_connections: () => ({ connections: (opts.connections ?? (() => []))(++reads) }),
    broker_start: () => (opts.start ? opts.start() : { url: "https://broker.example/signin?state=1" }),
    broker_disconnect: () => ({ ok: true }),
    billing_open_window: () => null,
    billing_close_window: () => null,
    accounting_raised_count: () => 2,
    account_pref_get: () => opts.mapping ?? null,
    account_pref_set: () => null,
    accounting_options: () => ({ accounts: [], taxRates: [], needsTax: true }),
  });
  render(<AccountingCard />);
  return { shell, reads: () => reads, count: (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).length };
}

const row = (name: string) => screen.getByRole("listitem", { name });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe("accounting card", () => {
  it("connects through the sign-in window and closes it once the broker shows the connection", async () => {
    let connectedAt = Infinity;
    const { shell, count } = setup({ connections: (read) => (read >= connectedAt ? [XERO_ACTIVE] : []) });
    await tick();
    expect(screen.getAllByRole("listitem").map((li) => li.getAttribute("aria-label"))).toEqual(["Xero", "QuickBooks", "FreeAgent", "Zoho Books"]);

    fireEvent.click(within(row("Xero")).getByRole("button", { name: "Connect" }));
    await tick();
    expect(shell.calls.find((c) => c.cmd === "broker_start")?.args).toEqual({ provider: "xero" });
    expect(shell.calls.find((c) => c.cmd === "billing_open_window")?.args).toEqual({
      url: "https://broker.example/signin?state=1",
      title: "Connect Xero",
      wide: true,
      note: "Xero's sign-in",
    });
    expect(row("Xero")).toHaveTextContent("Finish signing in to Xero in the window that opened - this updates by itself.");
    expect(within(row("QuickBooks")).getByRole("button", { name: "Connect" })).toBeDisabled();

    // Read every 3 s while waiting; the second read after connecting sees it.
    connectedAt = count("broker_connections") + 2;
    await tick(3000);
    expect(count("billing_close_window")).toBe(0);
    await tick(3000);
    expect(count("billing_close_window")).toBe(1);
    expect(screen.getByRole("dialog", { name: "Connected to Xero." })).toHaveTextContent(
      "Now tell Tovelin which Xero accounts and which tax rates to use for each kind of invoice line. Invoices can't be raised in Xero until this is done. You can change it later under Settings > Invoicing > Accounting.",
    );
    expect(row("Xero")).toHaveTextContent("● Connected");
    expect(row("Xero")).toHaveTextContent("Connected as Acme Ltd · 2 invoices raised");
    expect(shell.calls.find((c) => c.cmd === "accounting_raised_count")?.args).toEqual({ provider: "xero" });

    fireEvent.mouseDown(screen.getByTestId("modal-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
    // The polling stopped with the wait.
    const reads = count("broker_connections");
    await tick(9000);
    expect(count("broker_connections")).toBe(reads);
  });

  it("after a landed callback reads once a second, at most nine times, and skips the dialog when a mapping is stored", async () => {
    let activeFrom = Infinity;
    const { shell, count } = setup({
      connections: (read) => (read >= activeFrom ? [XERO_ACTIVE] : []),
      mapping: '{"time":null}',
    });
    await tick();
    const before = count("broker_connections");

    act(() => shell.fire("broker-callback-landed", "google"));
    await tick(20_000);
    expect(count("broker_connections")).toBe(before);

    act(() => shell.fire("broker-callback-landed", "xero"));
    await tick(20_000);
    expect(count("broker_connections")).toBe(before + 9);
    expect(count("billing_close_window")).toBe(0);

    activeFrom = count("broker_connections") + 5;
    act(() => shell.fire("broker-callback-landed", "xero"));
    await tick(20_000);
    expect(count("broker_connections")).toBe(activeFrom);
    expect(count("billing_close_window")).toBe(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(row("Xero")).toHaveTextContent("● Connected");
  });

  it("stops waiting after 15 minutes without closing the window, and Cancel closes it", async () => {
    const { count } = setup();
    await tick();
    fireEvent.click(within(row("FreeAgent")).getByRole("button", { name: "Connect" }));
    await tick();
    await tick(WAIT_LIMIT_MS - 1);
    expect(row("FreeAgent")).toHaveTextContent("Finish signing in to FreeAgent");
    await tick(1);
    expect(row("FreeAgent")).not.toHaveTextContent("Finish signing in");
    expect(count("billing_close_window")).toBe(0);

    fireEvent.click(within(row("FreeAgent")).getByRole("button", { name: "Connect" }));
    await tick();
    fireEvent.click(within(row("FreeAgent")).getByRole("button", { name: "Cancel" }));
    await tick();
    expect(count("billing_close_window")).toBe(1);
    expect(within(row("FreeAgent")).getByRole("button", { name: "Connect" })).toBeEnabled();
  });

  it("a connection that needs attention offers reconnecting and blocks the other packages", async () => {
    setup({ connections: () => [{ provider: "quickbooks", status: "expired", providerEmail: "me@example.com", lastError: "token revoked" }] });
    await tick();
    const qb = row("QuickBooks");
    expect(qb).toHaveTextContent("Needs reconnecting");
    expect(qb).toHaveTextContent("Connected as me@example.com · 2 invoices raised - token revoked");
    expect(within(qb).getByRole("button", { name: "Reconnect" })).toBeEnabled();
    expect(within(qb).getByRole("button", { name: "Disconnect" })).toBeEnabled();
    const other = within(row("Xero")).getByRole("button", { name: "Connect" });
    expect(other).toBeDisabled();
    expect(other).toHaveAttribute("title", "One package connects per account - disconnect the other first.");
    // No mapping card for a connection that is not active.
    expect(screen.queryByText(/Mapping$/)).toBeNull();
  });

  it("disconnects after confirming in place and reads the connections again", async () => {
    let connected = true;
    const { shell } = setup({ connections: () => (connected ? [XERO_ACTIVE] : []) });
    await tick();
    expect(screen.getByText("Invoice / Xero Account Mapping")).toBeInTheDocument();
    fireEvent.click(within(row("Xero")).getByRole("button", { name: "Disconnect" }));
    expect(row("Xero")).toHaveTextContent("Invoices already raised there are untouched.");
    fireEvent.click(within(row("Xero")).getByRole("button", { name: "Keep" }));
    expect(row("Xero")).not.toHaveTextContent("untouched");

    fireEvent.click(within(row("Xero")).getByRole("button", { name: "Disconnect" }));
    connected = false;
    fireEvent.click(within(row("Xero")).getByRole("button", { name: "Disconnect" }));
    await tick();
    expect(shell.calls.find((c) => c.cmd === "broker_disconnect")?.args).toEqual({ provider: "xero" });
    expect(within(row("Xero")).getByRole("button", { name: "Connect" })).toBeEnabled();
    expect(screen.queryByText("Invoice / Xero Account Mapping")).toBeNull();
  });

  it("words failures for the user and shows no rows when the server enables none", async () => {
    setup({ start: () => { throw "Error: broker_not_configured"; } });
    await tick();
    fireEvent.click(within(row("Zoho Books")).getByRole("button", { name: "Connect" }));
    await tick();
    expect(screen.getByRole("alert")).toHaveTextContent("Connecting isn't switched on for this server yet.");
    expect(row("Zoho Books")).not.toHaveTextContent("Finish signing in");
  });

  it("says so when no package is switched on", async () => {
    setup({ enabled: [] });
    await tick();
    expect(screen.queryAllByRole("listitem")).toEqual([]);
    expect(screen.getByText("Connecting an accounting package is being switched on for accounts shortly - nothing to do here yet.")).toBeInTheDocument();
  });
});
