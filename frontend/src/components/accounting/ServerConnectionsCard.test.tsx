import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { CALENDAR_WAIT_LIMIT_MS, ServerConnectionsCard } from "./ServerConnectionsCard";

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const row = (name: string) => screen.getByRole("listitem", { name });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe("server connections card", () => {
  it("connects in the window, closes it when the connection is active, then tests and disconnects", async () => {
    let connected = false;
    let busy = 1;
    const shell = installFakeShell({
      broker_connections: () => ({
        connections: connected ? [{ provider: "google", status: "active", providerEmail: "me@gmail.example" }] : [],
      }),
      broker_start: () => ({ url: "https://broker.example/g" }),
      billing_open_window: () => null,
      billing_close_window: () => null,
      broker_probe: () => ({ busyNext24h: busy }),
      broker_disconnect: () => {
        connected = false;
        return {};
      },
    });
    const count = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).length;
    render(<ServerConnectionsCard />);
    await tick();
    fireEvent.click(within(row("Google")).getByRole("button", { name: "Connect" }));
    await tick();
    expect(shell.calls.find((c) => c.cmd === "billing_open_window")?.args).toEqual({
      url: "https://broker.example/g",
      title: "Connect Google",
      wide: true,
      note: "Google's sign-in",
    });
    // This card does not follow the callback event; it reads every 3 s.
    act(() => shell.fire("broker-callback-landed", "google"));
    await tick(2999);
    expect(count("billing_close_window")).toBe(0);
    connected = true;
    await tick(1);
    expect(count("billing_close_window")).toBe(1);
    expect(row("Google")).toHaveTextContent("Connected · me@gmail.example");

    fireEvent.click(within(row("Google")).getByRole("button", { name: "Test" }));
    await tick();
    expect(screen.getByRole("status")).toHaveTextContent("Google answered: 1 busy slot in the next 24h.");
    busy = 3;
    fireEvent.click(within(row("Google")).getByRole("button", { name: "Test" }));
    await tick();
    expect(screen.getByRole("status")).toHaveTextContent("Google answered: 3 busy slots in the next 24h.");

    fireEvent.click(within(row("Google")).getByRole("button", { name: "Disconnect" }));
    await tick();
    expect(shell.calls.find((c) => c.cmd === "broker_disconnect")?.args).toEqual({ provider: "google" });
    expect(within(row("Google")).getByRole("button", { name: "Connect" })).toBeInTheDocument();
  });

  it("gives up waiting after 3 minutes and shows a connection needing attention", async () => {
    const shell = installFakeShell({
      broker_connections: () => ({ connections: [{ provider: "microsoft", status: "error", providerEmail: "me@ms.example", lastError: "consent revoked" }] }),
      broker_start: () => ({ url: "https://broker.example/g" }),
      billing_open_window: () => null,
    });
    render(<ServerConnectionsCard />);
    await tick();
    expect(row("Microsoft")).toHaveTextContent("Needs attention · me@ms.example - consent revoked");
    fireEvent.click(within(row("Google")).getByRole("button", { name: "Connect" }));
    await tick();
    expect(within(row("Google")).getByRole("button", { name: "Refresh" })).toBeInTheDocument();
    await tick(CALENDAR_WAIT_LIMIT_MS);
    expect(within(row("Google")).getByRole("button", { name: "Connect" })).toBeInTheDocument();
    const reads = shell.calls.filter((c) => c.cmd === "broker_connections").length;
    await tick(9000);
    expect(shell.calls.filter((c) => c.cmd === "broker_connections").length).toBe(reads);
  });
});
