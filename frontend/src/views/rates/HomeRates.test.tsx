import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { HomeShell } from "../home/HomeShell";

afterEach(removeFakeShell);

const ws = (id: string, name: string, archivedAt: string | null = null) => ({ id, name, parentId: null, colour: "#534AB7", archivedAt, timeTodaySeconds: 0 });
const settings = (retainerMinor: number | null) => ({ retainerMinor, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null });

function home(workspaces: ReturnType<typeof ws>[], memberships: Array<{ workspaceId: string; role: string }>, retainers: Record<string, number | null>) {
  const shell = installFakeShell({
    updater_status: () => null,
    core_version: () => "",
    sync_session: () => ({ accountId: "acc1", email: "ada@example.com" }),
    list_workspaces: () => workspaces,
    list_pending_workspaces: () => [],
    list_open_workspaces: () => [],
    account_pref_get: () => null,
    audio_state: () => [],
    media_state: () => [],
    team_memberships: () => memberships,
    get_billing_settings: ({ workspaceId }) => settings(retainers[workspaceId as string] ?? null),
    set_billing_settings: ({ workspaceId, settings }) => {
      retainers[workspaceId as string] = (settings as { retainerMinor: number | null }).retainerMinor;
      return null;
    },
    list_rates: () => [],
    list_categories: () => [],
    list_workspace_rates_all: () => [],
    team_roster: () => ({ canManage: true, activeMembers: [], inactive: [] }),
  });
  renderWithReporter(<HomeShell session={{ accountId: "acc1", email: "ada@example.com" }} onSignOut={() => undefined} onSessionExpired={() => undefined} />);
  return shell;
}

const retainerOffer = (card: HTMLElement) => within(card).queryByRole("button", { name: /Set a retainer/ });

describe("billing rates in the Home window", () => {
  it("opens the global sheet from the rail, offering the workspaces seen in detail", async () => {
    home([ws("a", "Acme"), ws("s", "Shared admin"), ws("m", "Member only"), ws("z", "Old", "2025-01-01")], [
      { workspaceId: "s", role: "admin" },
      { workspaceId: "m", role: "member" },
    ], {});
    await userEvent.click(await screen.findByRole("button", { name: "Billing Rates" }));
    const picker = await screen.findByRole("combobox", { name: "Applies to" });
    expect(picker).toHaveDisplayValue("Global default");
    expect(within(picker).getAllByRole("option").map((o) => o.textContent)).toEqual(["Global default", "Acme", "Shared admin"]);
    expect(screen.queryByRole("heading", { name: "Home" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "← Workspaces" }));
    expect(screen.getByRole("heading", { name: "Home" })).toBeInTheDocument();
  });

  it("offers a retainer on cards without one, not to members, and opens that workspace's sheet", async () => {
    const shell = home([ws("a", "Acme"), ws("b", "Beta"), ws("m", "Member only")], [{ workspaceId: "m", role: "member" }], { b: 50000 });
    const acme = await screen.findByRole("group", { name: "Acme" });
    await waitFor(() => expect(retainerOffer(acme)).not.toBeNull());
    expect(retainerOffer(screen.getByRole("group", { name: "Beta" }))).toBeNull();
    expect(retainerOffer(screen.getByRole("group", { name: "Member only" }))).toBeNull();

    await userEvent.click(retainerOffer(acme)!);
    expect(await screen.findByRole("combobox", { name: "Applies to" })).toHaveDisplayValue("Acme");
    const card = await screen.findByRole("region", { name: "Billing settings" });
    expect(shell.commands()).not.toContain("open_workspace");

    // Setting the retainer there withdraws the card's offer.
    await userEvent.type(within(card).getByRole("textbox", { name: "Retainer" }), "900");
    await userEvent.tab();
    await waitFor(() => expect(shell.commands()).toContain("set_billing_settings"));
    await userEvent.click(screen.getByRole("button", { name: "← Workspaces" }));
    await waitFor(() => expect(retainerOffer(screen.getByRole("group", { name: "Acme" }))).toBeNull());
  });

  it("shows no rail button when every workspace belongs to others who keep its details", async () => {
    const shell = home([ws("m", "Member only")], [{ workspaceId: "m", role: "member" }], {});
    await screen.findByRole("group", { name: "Member only" });
    await waitFor(() => expect(shell.commands()).toContain("team_memberships"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByRole("button", { name: "Billing Rates" })).toBeNull();
  });
});
