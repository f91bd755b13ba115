import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { CALENDAR_BELL_POLL_MS, CalendarBell, bellItems } from "./CalendarBell";

afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

const link = (over: object) => ({
  workspaceId: "w1",
  workspaceName: "Studio",
  provider: "google",
  status: "connected",
  accountEmail: "ada@example.com",
  calendarName: "Work",
  syncedAt: null,
  statusAt: null,
  ...over,
});

describe("the calendar bell", () => {
  it("lists links that need a new sign-in and set-ups left for more than a day", () => {
    const now = 1_900_000_000;
    const cases: Array<[string, object, string | null]> = [
      ["working link", {}, null],
      ["needs a new sign-in", { status: "needs_reauth", provider: "ms" }, "Studio's Outlook calendar has stopped syncing - reconnect it from the Workspace's settings."],
      ["no provider", { status: "needs_reauth", provider: null }, "Studio's external calendar has stopped syncing - reconnect it from the Workspace's settings."],
      ["sign-in started a day ago exactly", { status: "connecting", statusAt: now - 86_400 }, null],
      ["sign-in started over a day ago", { status: "connecting", statusAt: now - 86_401 }, "Studio's Google calendar was never finished - choose a calendar or disconnect it."],
      ["calendar never chosen", { status: "choose_calendar", statusAt: now - 200_000 }, "Studio's Google calendar was never finished - choose a calendar or disconnect it."],
      ["unknown start", { status: "choose_calendar", statusAt: null }, null],
    ];
    for (const [name, over, text] of cases) {
      const items = bellItems([link(over)], now);
      expect(items.map((i) => i.text), name).toEqual(text === null ? [] : [text]);
    }
  });

  it("asks for the reconnect e-mail of every link needing a sign-in on each refresh", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const links = [
      link({ workspaceId: "w1", status: "needs_reauth" }),
      link({ workspaceId: "w2", workspaceName: "Books", status: "connected" }),
      link({ workspaceId: "w3", workspaceName: "Lab", status: "needs_reauth", provider: "ms" }),
    ];
    const shell = installFakeShell({
      extcal_connections_all: () => links,
      extcal_reconnect_mail: (args) => (args.workspaceId === "w1" ? true : Promise.reject("poisoned lock: another task failed inside")),
    });
    render(<CalendarBell />);
    const mails = () => shell.calls.filter((c) => c.cmd === "extcal_reconnect_mail").map((c) => c.args.workspaceId);
    await waitFor(() => expect(mails()).toEqual(["w1", "w3"]));

    // A status change refreshes at once; the minute's timer does too.
    await waitFor(() => expect(shell.listenerCount("extcal-status-changed")).toBe(1));
    shell.fire("extcal-status-changed", { workspaceId: "w2", status: "needs_reauth" });
    await waitFor(() => expect(mails()).toEqual(["w1", "w3", "w1", "w3"]));
    await vi.advanceTimersByTimeAsync(CALENDAR_BELL_POLL_MS);
    await waitFor(() => expect(mails()).toEqual(["w1", "w3", "w1", "w3", "w1", "w3"]));

    fireEvent.click(screen.getByRole("button", { name: "Calendar notices: 2" }));
    expect(screen.getByRole("list", { name: "Calendar notices" }).textContent).toContain("Lab's Outlook calendar has stopped syncing");
  });

  it("shows nothing and sends nothing while every link works", async () => {
    const shell = installFakeShell({ extcal_connections_all: () => [link({})] });
    const view = render(<CalendarBell />);
    await waitFor(() => expect(shell.commands()).toContain("extcal_connections_all"));
    expect(view.container.innerHTML).toBe("");
    expect(shell.commands()).not.toContain("extcal_reconnect_mail");
  });
});
