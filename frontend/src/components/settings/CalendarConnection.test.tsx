import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { CalendarConnectionPanel } from "./CalendarConnection";

afterEach(() => removeFakeShell());

const status = (fields: Record<string, unknown>) => ({
  provider: null,
  status: null,
  accountEmail: null,
  calendarId: null,
  calendarName: null,
  writeback: "ask",
  exportLocal: true,
  ...fields,
});

const CALENDARS = [
  { id: "ada@example.com", name: "Work", primary: true, readOnly: false },
  { id: "team@example.com", name: "Équipe 東京", primary: false, readOnly: true },
];

describe("the calendar connection panel", () => {
  it("signs in, offers the account's calendars and binds the one chosen", async () => {
    let stored = status({});
    const shell = installFakeShell({
      extcal_status: () => stored,
      extcal_connect_start: () => {
        stored = status({ provider: "google", status: "connecting" });
        return null;
      },
      extcal_list_calendars: () => CALENDARS,
      extcal_select_calendar: (args) => {
        stored = status({ provider: "google", status: "connected", calendarName: args.calendarName, accountEmail: "ada@example.com" });
        return null;
      },
    });
    render(<CalendarConnectionPanel workspaceId="w1" />);
    await userEvent.click(await screen.findByRole("button", { name: "Connect Google Calendar" }));
    expect(await screen.findByText("Waiting for the Google Calendar sign-in window…")).toBeTruthy();
    expect(shell.calls.find((c) => c.cmd === "extcal_connect_start")?.args).toEqual({ workspaceId: "w1", provider: "google" });

    // The sign-in thread stored the tokens.
    stored = status({ provider: "google", status: "choose_calendar", accountEmail: "ada@example.com" });
    await waitFor(() => expect(shell.listenerCount("extcal-connected-w1")).toBe(1));
    shell.fire("extcal-connected-w1", null);
    await userEvent.click(await screen.findByRole("button", { name: "Équipe 東京 (read-only)" }));
    expect(shell.calls.find((c) => c.cmd === "extcal_select_calendar")?.args).toEqual({
      workspaceId: "w1",
      calendarId: "team@example.com",
      calendarName: "Équipe 東京",
    });
    expect(await screen.findByText("Équipe 東京 (Google Calendar, ada@example.com)")).toBeTruthy();
  });

  it("asks how a bound calendar's events affect availability, applies the answer to every import, then syncs", async () => {
    const cases: Array<[string, boolean]> = [
      ["They're my commitments", true],
      ["For information only", false],
    ];
    for (const [answer, blocks] of cases) {
      let stored = status({ provider: "ms", status: "choose_calendar", accountEmail: "ada@example.com" });
      const shell = installFakeShell({
        extcal_status: () => stored,
        extcal_list_calendars: () => CALENDARS,
        extcal_select_calendar: (args) => {
          stored = status({ provider: "ms", status: "connected", calendarName: args.calendarName });
          return null;
        },
        extcal_set_blocks_time: () => 4,
        extcal_sync_now: () => 2,
      });
      const view = render(<CalendarConnectionPanel workspaceId="w1" />);
      expect(screen.queryByText("How should these events affect your availability?")).toBeNull();
      await userEvent.click(await screen.findByRole("button", { name: /^Work/ }));
      expect(await screen.findByText("How should these events affect your availability?")).toBeTruthy();
      expect(shell.commands()).not.toContain("extcal_set_blocks_time");
      await userEvent.click(screen.getByRole("button", { name: answer }));
      await waitFor(() => expect(shell.commands()).toContain("extcal_sync_now"));
      const order = shell.commands().filter((c) => c === "extcal_set_blocks_time" || c === "extcal_sync_now");
      expect(order).toEqual(["extcal_set_blocks_time", "extcal_sync_now"]);
      expect(shell.calls.find((c) => c.cmd === "extcal_set_blocks_time")?.args).toEqual({ workspaceId: "w1", blocks, applyExisting: true });
      expect(screen.queryByText("How should these events affect your availability?")).toBeNull();
      view.unmount();
      removeFakeShell();
    }
  });

  it("shows why the availability answer could not be stored", async () => {
    let stored = status({ provider: "google", status: "choose_calendar" });
    const shell = installFakeShell({
      extcal_status: () => stored,
      extcal_list_calendars: () => CALENDARS,
      extcal_select_calendar: () => {
        stored = status({ provider: "google", status: "connected", calendarName: "Work" });
        return null;
      },
      extcal_set_blocks_time: () => Promise.reject("poisoned lock: another task failed inside"),
      extcal_sync_now: () => 0,
    });
    render(<CalendarConnectionPanel workspaceId="w1" />);
    await userEvent.click(await screen.findByRole("button", { name: /^Work/ }));
    await userEvent.click(await screen.findByRole("button", { name: "For information only" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("poisoned lock: another task failed inside");
    expect(shell.commands()).not.toContain("extcal_sync_now");
  });

  it("shows a failed sign-in's message and offers to connect again", async () => {
    const shell = installFakeShell({ extcal_status: () => status({}) });
    render(<CalendarConnectionPanel workspaceId="w1" />);
    await screen.findByRole("button", { name: "Connect Outlook" });
    await waitFor(() => expect(shell.listenerCount("extcal-error-w1")).toBe(1));
    shell.fire("extcal-error-w1", "Sign-in refused: access_denied");
    expect((await screen.findByRole("alert")).textContent).toBe("Sign-in refused: access_denied");
    // A payload that is not a message is dropped, never shown half-read.
    shell.fire("extcal-error-w1", { message: "x" });
    expect(screen.getByRole("alert").textContent).toBe("Sign-in refused: access_denied");
  });

  it("asks to reconnect a link the provider stopped accepting, and disconnects", async () => {
    let stored = status({ provider: "ms", status: "needs_reauth", calendarName: "Work" });
    const shell = installFakeShell({
      extcal_status: () => stored,
      extcal_connect_start: () => null,
      extcal_disconnect: () => {
        stored = status({});
        return null;
      },
    });
    render(<CalendarConnectionPanel workspaceId="w1" />);
    await userEvent.click(await screen.findByRole("button", { name: "Reconnect" }));
    expect(shell.calls.find((c) => c.cmd === "extcal_connect_start")?.args).toEqual({ workspaceId: "w1", provider: "ms" });
    await userEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    expect(await screen.findByRole("button", { name: "Connect Google Calendar" })).toBeTruthy();
  });

  it("says why the calendars could not be listed", async () => {
    installFakeShell({
      extcal_status: () => status({ provider: "google", status: "choose_calendar" }),
      extcal_list_calendars: () => {
        throw "events HTTP 401: denied";
      },
    });
    render(<CalendarConnectionPanel workspaceId="w1" />);
    expect((await screen.findByRole("alert")).textContent).toBe("Could not list your calendars: events HTTP 401: denied");
  });
});

describe("the calendar connection panel's space", () => {
  // What lies below the panel (the dialog's buttons) stays where it is while the link is read and
  // when a message comes: the state's block and the message's line keep their space.
  it("offers no button before the link is read and keeps the message inside its own line", async () => {
    let answer: (value: unknown) => void = () => undefined;
    installFakeShell({
      extcal_status: () => new Promise((resolve) => (answer = resolve)),
      extcal_connect_start: () => {
        throw "Sign-in refused: access_denied";
      },
    });
    render(<CalendarConnectionPanel workspaceId="w1" />);
    const block = screen.getByTestId("calendar-connection").querySelector("[data-calendar-state]")!;
    expect(block).toHaveTextContent("Checking the link…");
    expect(screen.queryByRole("button")).toBeNull();
    const messageLine = block.nextElementSibling!;
    expect(messageLine).toBeEmptyDOMElement();

    answer(status({}));
    await userEvent.click(await screen.findByRole("button", { name: "Connect Google Calendar" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Sign-in refused: access_denied");
    expect(block.nextElementSibling).toBe(messageLine);
    expect(messageLine).toContainElement(screen.getByRole("alert"));
    expect(block.className).toContain("min-h-14");
    expect(messageLine.className).toContain("min-h-4");
  });
});
