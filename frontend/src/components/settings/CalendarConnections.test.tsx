import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { linkSummary, WorkspaceCalendarsCard } from "./CalendarConnections";

afterEach(removeFakeShell);

const link = (over: Record<string, unknown>) => ({
  workspaceId: "w1",
  workspaceName: "Acme",
  provider: "ms",
  status: "connected",
  accountEmail: "ann@outlook.example",
  calendarName: "Calendar",
  syncedAt: 100,
  statusAt: 90,
  ...over,
});

describe("workspace calendars in the settings", () => {
  it.each([
    [undefined, "Not connected"],
    [link({}), "Calendar · Outlook · ann@outlook.example - Connected"],
    [link({ provider: "google", status: "needs_reauth", accountEmail: null }), "Calendar · Google - Needs reconnecting"],
    [link({ status: "connecting", calendarName: null, accountEmail: null }), "Outlook - Waiting for the sign-in"],
  ])("summarises %j as %j", (given, text) => {
    expect(linkSummary(given as never)).toBe(text);
  });

  it("lists every active workspace, refreshes a working link and opens a workspace's own panel to connect", async () => {
    const shell = installFakeShell({
      list_workspaces: () => [
        { id: "w1", name: "Acme", parentId: null, archivedAt: null },
        { id: "w2", name: "Zürich <b>GmbH</b>", parentId: null, archivedAt: null },
        { id: "w3", name: "Old", parentId: null, archivedAt: 5 },
      ],
      extcal_connections_all: () => [link({})],
      extcal_sync_now: () => 3,
      extcal_status: () => ({ status: null }),
    });
    render(<WorkspaceCalendarsCard />);
    const acme = await screen.findByRole("listitem", { name: "Acme" });
    expect(acme).toHaveTextContent("Calendar · Outlook · ann@outlook.example - Connected");
    const zurich = screen.getByRole("listitem", { name: "Zürich <b>GmbH</b>" });
    expect(zurich).toHaveTextContent("Not connected");
    expect(screen.queryByRole("listitem", { name: "Old" })).toBeNull();
    // Only a working link can be refreshed.
    expect(within(zurich).queryByRole("button", { name: "Refresh" })).toBeNull();
    await userEvent.click(within(acme).getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "extcal_sync_now")?.args).toEqual({ workspaceId: "w1" }));

    await userEvent.click(within(zurich).getByRole("button", { name: "Connect" }));
    expect(await within(zurich).findByRole("button", { name: "Connect Outlook" })).toBeInTheDocument();
  });
});
