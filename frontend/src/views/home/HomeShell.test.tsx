import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { HomeShell } from "./HomeShell";

afterEach(removeFakeShell);

describe("home shell frame", () => {
  it("reports timer and sync telemetry, opens the report dialog on request and signs out", async () => {
    const shell = installFakeShell({ updater_status: () => null, core_version: () => "", sync_session: () => null });
    const onSignOut = vi.fn();
    const { sent } = renderWithReporter(
      <HomeShell session={{ accountId: "acc1", email: "ada@example.com" }} onSignOut={onSignOut} onSessionExpired={() => undefined} />,
    );
    await waitFor(() => expect(shell.listenerCount("timer-healed")).toBe(1));
    act(() => {
      shell.fire("timer-healed", { stoppedSecs: 600 });
      shell.fire("timer-healed", null);
      shell.fire("sync-rejected-telemetry", { items: [] });
    });
    expect(sent.map((e) => e.message)).toEqual(["TIMER-HEAL resumed after ~10m stopped"]);

    act(() => shell.fire("open-report-problem", null));
    expect(screen.getByRole("dialog", { name: "Report a problem" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));

    await userEvent.click(screen.getByRole("button", { name: "ada@example.com" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });
});

describe("home shell pages", () => {
  it("switches to a workspace's timesheets from its card, on to invoices, and back", async () => {
    const workspaces = [
      { id: "a", name: "Acme", parentId: null, colour: "#534AB7", archivedAt: null, timeTodaySeconds: 0 },
      { id: "z", name: "Zed", parentId: null, colour: "#534AB7", archivedAt: "2025-01-01", timeTodaySeconds: 0 },
      { id: "b", name: "Beta", parentId: null, colour: "#534AB7", archivedAt: null, timeTodaySeconds: 0 },
    ];
    installFakeShell({
      updater_status: () => null,
      core_version: () => "",
      sync_session: () => ({ accountId: "acc1", email: "ada@example.com" }),
      list_workspaces: () => workspaces,
      list_pending_workspaces: () => [],
      list_open_workspaces: () => [],
      account_pref_get: () => null,
      audio_state: () => [],
      media_state: () => [],
      get_billing_settings: () => ({ retainerMinor: null, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null }),
      member_role_cached: () => ({ loaded: true, role: null }),
      team_memberships: () => [],
      list_time_entries: () => [],
      list_projects: () => [],
      list_categories: () => [],
      get_workspace: ({ id }) => workspaces.find((w) => w.id === id),
      list_invoices: () => [],
      contacts_list: () => [],
    });
    renderWithReporter(<HomeShell session={{ accountId: "acc1", email: "ada@example.com" }} onSignOut={() => undefined} onSessionExpired={() => undefined} />);
    const card = await screen.findByRole("group", { name: "Acme" });
    await userEvent.click(within(card).getByRole("button", { name: "Timesheets" }));

    const chooser = await screen.findByRole("combobox", { name: "Workspace" });
    expect(chooser).toHaveDisplayValue("Acme");
    await waitFor(() => expect(within(chooser).getAllByRole("option").map((o) => o.textContent)).toEqual(["Acme", "Beta"]));
    expect(screen.queryByRole("heading", { name: "Home" })).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Invoice" }));
    expect(await screen.findByRole("heading", { name: "Invoices · Acme" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "← Workspaces" }));
    expect(screen.getByRole("heading", { name: "Home" })).toBeInTheDocument();
    expect(screen.queryByRole("combobox", { name: "Workspace" })).toBeNull();

    // An archived card opens its own timesheets, which the chooser then offers alongside the active ones.
    await userEvent.click(screen.getByRole("button", { name: "Archived" }));
    const archived = await screen.findByRole("group", { name: "Zed" });
    await userEvent.click(within(archived).getByRole("button", { name: "Timesheets" }));
    const again = await screen.findByRole("combobox", { name: "Workspace" });
    expect(again).toHaveDisplayValue("Zed");
    await waitFor(() => expect(within(again).getAllByRole("option").map((o) => o.textContent)).toEqual(["Acme", "Zed", "Beta"]));
  });
});

describe("home shell passwords", () => {
  it("opens the passwords overlay for every workspace from the menu, and closes it with Back or a click outside", async () => {
    const shell = installFakeShell({
      updater_status: () => null,
      core_version: () => "",
      sync_session: () => ({ accountId: "acc1", email: "ada@example.com" }),
      list_workspaces: () => [],
      list_pending_workspaces: () => [],
      list_open_workspaces: () => [],
      account_pref_get: () => null,
      audio_state: () => [],
      media_state: () => [],
      member_role_cached: () => ({ loaded: true, role: null }),
      team_memberships: () => [],
      vault_status: () => "locked",
      vault_sync_info: () => ({ sealedItems: 2, mergePending: false, hasBak: false, lastSyncMs: null, setAside: 0 }),
      get_vault_settings: () => ({ lockByDefault: false, autolockMins: 15, deviceUnlock: true, deviceKeyInKeyring: true }),
    });
    renderWithReporter(<HomeShell session={{ accountId: "acc1", email: "ada@example.com" }} onSignOut={() => undefined} onSessionExpired={() => undefined} />);
    await userEvent.click(screen.getByRole("button", { name: "ada@example.com" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Passwords" }));
    const overlay = screen.getByRole("dialog", { name: "Passwords" });
    expect(await within(overlay).findByRole("heading", { name: "Welcome back" })).toBeInTheDocument();
    expect(within(overlay).getByText("2 items sealed")).toBeInTheDocument();
    expect(shell.commands()).toContain("vault_status");

    await userEvent.click(within(overlay).getByRole("button", { name: "← Back" }));
    expect(screen.queryByRole("dialog", { name: "Passwords" })).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "ada@example.com" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Passwords" }));
    await userEvent.click(screen.getByTestId("passwords-overlay"));
    expect(screen.queryByRole("dialog", { name: "Passwords" })).toBeNull();
  });
});

describe("home rail pipeline", () => {
  it("opens the Default Workspace's pipeline in its window, and says why when there is none or it is not granted", async () => {
    let defaultId: string | null = null;
    const shell = installFakeShell({
      updater_status: () => null,
      core_version: () => "",
      sync_session: () => null,
      account_pref_get: ({ key }) => (key === "org_workspace_id" ? defaultId : null),
      open_workspace: () => null,
      create_tab: () => null,
      team_memberships: () => [{ workspaceId: "team-1", role: "member", permissions: { funnel: false }, memberCount: 2 }],
    });
    renderWithReporter(<HomeShell session={{ accountId: "acc1", email: "ada@example.com" }} onSignOut={() => undefined} onSessionExpired={() => undefined} />);
    const rail = screen.getByRole("navigation", { name: "Home rail" });
    const opened = () => shell.calls.filter((c) => c.cmd === "open_workspace" || c.cmd === "create_tab");

    const asked = () => shell.calls.filter((c) => c.cmd === "account_pref_get" && c.args.key === "org_workspace_id").length;
    await waitFor(() => expect(screen.getByRole("heading", { name: "Home" })).toBeInTheDocument());
    const before = asked();
    await userEvent.click(within(rail).getByRole("button", { name: "Pipeline" }));
    await waitFor(() => expect(asked()).toBe(before + 1));
    expect(opened()).toEqual([]);
    expect(await screen.findByText("The pipeline lives in your Default Workspace. Choose or create one first (Settings, Workspaces).")).toBeInTheDocument();

    // A team's workspace as the Default one, without the pipeline grant.
    defaultId = "team-1";
    await userEvent.click(within(rail).getByRole("button", { name: "Pipeline" }));
    expect(await screen.findByText("You don't have access to this workspace's pipeline. Ask its owner to grant it.")).toBeInTheDocument();
    expect(opened()).toEqual([]);

    defaultId = "org-1";
    await userEvent.click(within(rail).getByRole("button", { name: "Pipeline" }));
    await waitFor(() =>
      expect(opened()).toEqual([
        { cmd: "open_workspace", args: { id: "org-1" } },
        { cmd: "create_tab", args: { workspaceId: "org-1", url: "tovelin://pipeline" } },
      ]),
    );
  });
});

describe("a workspace's own pages from its card", () => {
  const member = (workspaceId: string, role: string, memberCount: number, pendingCount: number) => ({
    workspaceId,
    role,
    permissions: null,
    budgetHours: null,
    budgetCostMinor: null,
    memberCount,
    pendingCount,
    parentId: null,
    parentName: null,
  });
  function start() {
    const workspaces = [
      { id: "a", name: "Acme", parentId: null, colour: "#534AB7", archivedAt: null, timeTodaySeconds: 0 },
      { id: "b", name: "Beta", parentId: null, colour: "#534AB7", archivedAt: null, timeTodaySeconds: 0 },
      { id: "g", name: "Gamma", parentId: null, colour: "#534AB7", archivedAt: null, timeTodaySeconds: 0 },
    ];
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
      member_role_cached: () => ({ loaded: true, role: null }),
      // Acme is the user's alone, Beta a team the user owns, Gamma a team the user is a member of.
      team_memberships: () => [member("g", "member", 2, 0), member("b", "owner", 3, 1)],
      team_my_invites: () => [],
      team_roster: () => ({ activeMembers: [], invites: [], inactive: [], canManage: true }),
      member_roles_list: () => [],
      get_my_availability: () => null,
      contacts_list: () => [],
      open_workspace: () => null,
      create_tab: () => null,
    });
    renderWithReporter(<HomeShell session={{ accountId: "acc1", email: "ada@example.com" }} onSignOut={() => undefined} onSessionExpired={() => undefined} />);
    const opened = () => shell.calls.filter((c) => c.cmd === "open_workspace" || c.cmd === "create_tab");
    return { opened };
  }
  const card = (name: string) => screen.getByRole("group", { name });

  it("the team button says what the user can do with the team and opens its page or the team view", async () => {
    const { opened } = start();
    await waitFor(() => expect(within(card("Beta")).getByRole("button", { name: /Manage team/ })).toBeInTheDocument());
    expect(within(card("Acme")).getByRole("button", { name: "Add team" })).toHaveAttribute("title", "Share this workspace");
    expect(within(card("Beta")).getByRole("button", { name: /Manage team/ })).toHaveTextContent("Manage team3 · 1 invited");
    expect(within(card("Gamma")).getByRole("button", { name: /^Team/ })).toHaveAttribute("title", "Team members");

    await userEvent.click(within(card("Acme")).getByRole("button", { name: "Add team" }));
    await userEvent.click(within(card("Gamma")).getByRole("button", { name: /^Team/ }));
    await waitFor(() =>
      expect(opened()).toEqual([
        { cmd: "open_workspace", args: { id: "a" } },
        { cmd: "create_tab", args: { workspaceId: "a", url: "tovelin://team" } },
        { cmd: "open_workspace", args: { id: "g" } },
        { cmd: "create_tab", args: { workspaceId: "g", url: "tovelin://team" } },
      ]),
    );

    // "Manage team" stays in Home: its team view, on this workspace's team.
    await userEvent.click(within(card("Beta")).getByRole("button", { name: /Manage team/ }));
    expect(await screen.findByRole("heading", { name: "Teams" })).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Team" })).toHaveValue("b"));
    expect(opened()).toHaveLength(4);
  });

  it("the card's menu opens the team, capacity and pipeline pages in the workspace's window", async () => {
    const { opened } = start();
    await waitFor(() => expect(within(card("Beta")).getByRole("button", { name: /Manage team/ })).toBeInTheDocument());
    const menuOf = (name: string) => {
      fireEvent.contextMenu(card(name));
      return screen.getByRole("menu");
    };
    const items = (menu: HTMLElement) => within(menu).getAllByRole("menuitem").map((i) => i.textContent);
    // Capacity is the share of the members' hours: a workspace nobody shares has none to show.
    expect(items(menuOf("Acme"))).toEqual(["Team", "Pipeline", "Repair browser storage"]);
    await userEvent.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Pipeline" }));
    expect(screen.queryByRole("menu")).toBeNull();
    const beta = menuOf("Beta");
    expect(items(beta)).toEqual(["Team", "Capacity", "Pipeline", "Repair browser storage"]);
    await userEvent.click(within(beta).getByRole("menuitem", { name: "Capacity" }));
    await userEvent.click(within(menuOf("Gamma")).getByRole("menuitem", { name: "Team" }));
    await waitFor(() =>
      expect(opened()).toEqual([
        { cmd: "open_workspace", args: { id: "a" } },
        { cmd: "create_tab", args: { workspaceId: "a", url: "tovelin://pipeline" } },
        { cmd: "open_workspace", args: { id: "b" } },
        { cmd: "create_tab", args: { workspaceId: "b", url: "tovelin://capacity" } },
        { cmd: "open_workspace", args: { id: "g" } },
        { cmd: "create_tab", args: { workspaceId: "g", url: "tovelin://team" } },
      ]),
    );
  });
});
