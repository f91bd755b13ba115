import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { TeamsScreen } from "./TeamsScreen";

const membership = (workspaceId: string, role: string, memberCount = 2) => ({
  workspaceId,
  role,
  permissions: null,
  budgetHours: null,
  budgetCostMinor: null,
  memberCount,
  pendingCount: 0,
  parentId: null,
  parentName: null,
});

const member = (accountId: string, email: string, role: string, over: Record<string, unknown> = {}) => ({
  accountId,
  email,
  name: null,
  role,
  permissions: null,
  budgetHours: null,
  budgetCostMinor: null,
  ...over,
});

const roster = (myRole: string, canManage: boolean) => ({
  canManage,
  myRole,
  activeMembers: [member("acc-ana", "ana@x.test", "owner", { name: "Ana Ñ" }), member("acc-ben", "ben@x.test", "member")],
  pending: [{ id: "inv-1", email: "cleo@x.test", role: "admin", permissions: null, invitedAt: 5 }],
  inactive: [{ email: "dan@x.test", kind: "left", at: 4 }],
});

function shell(myRole: string, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    team_memberships: () => [membership("ws-1", myRole)],
    list_workspaces: () => [{ id: "ws-1", name: "Studio Ñandú" }],
    team_my_invites: () => [],
    team_roster: () => roster(myRole, myRole === "owner" || myRole === "admin"),
    get_my_availability: () => ({ availability: { tz: "Europe/Paris", workStart: "08:00", workEnd: "16:00", workDays: [1, 2] }, isDefault: false }),
    ...extra,
  });
}

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("TeamsScreen", () => {
  it("accepts an invitation addressed to the user and shows the joined workspace", async () => {
    let invites = [{ id: "i9", workspaceId: "ws-1", workspaceName: null, role: "member", message: "Come aboard ✨", invitedByEmail: "ana@x.test", createdAt: 0 }];
    const fake = shell("member", {
      team_my_invites: () => invites,
      team_accept_invite: () => {
        invites = [];
        return "ws-1";
      },
    });
    render(<TeamsScreen />);
    const card = await screen.findByRole("region", { name: "Invitations for you" });
    expect(within(card).getByText("A shared workspace")).toBeTruthy();
    expect(within(card).getByText("ana@x.test invited you as Member")).toBeTruthy();
    expect(within(card).getByText("Come aboard ✨")).toBeTruthy();
    await userEvent.click(within(card).getByRole("button", { name: "Accept" }));
    expect(await screen.findByText("You joined Studio Ñandú.")).toBeTruthy();
    expect(fake.calls.find((c) => c.cmd === "team_accept_invite")?.args).toEqual({ id: "i9" });
    await waitFor(() => expect(screen.queryByRole("region", { name: "Invitations for you" })).toBeNull());
  });

  it("lets an owner change a role, set a money budget and see a refusal's sentence", async () => {
    const fake = shell("owner", {
      team_update_access: () => null,
      team_set_member_budget: () => null,
      team_reassign_departing: () => ({ attendeeOnly: 0, events: 0, tasks: 0 }),
      team_remove_member: () => {
        throw "Only the workspace owner or an admin can do that.";
      },
    });
    render(<TeamsScreen />);
    const role = await screen.findByRole("combobox", { name: "Role of ben@x.test" });
    // The owner's own row has no role picker.
    expect(screen.queryByRole("combobox", { name: "Role of Ana Ñ" })).toBeNull();
    await userEvent.selectOptions(role, "admin");
    expect(fake.calls.find((c) => c.cmd === "team_update_access")?.args).toEqual({ workspaceId: "ws-1", accountId: "acc-ben", role: "admin", permissions: null });

    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Budget kind" }), "money");
    await userEvent.type(screen.getByRole("textbox", { name: "Budget" }), "12.50");
    await userEvent.click(screen.getByRole("button", { name: "Set" }));
    // 12.50 in minor units is 12 × 100 + 50 = 1250.
    await waitFor(() =>
      expect(fake.calls.find((c) => c.cmd === "team_set_member_budget")?.args).toEqual({ workspaceId: "ws-1", accountId: "acc-ben", budgetHours: null, budgetCostMinor: 1250 }),
    );

    vi.spyOn(window, "confirm").mockReturnValue(true);
    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(await screen.findByText("Only the workspace owner or an admin can do that.")).toBeTruthy();
    expect(screen.getByText("cleo@x.test — invited as Admin")).toBeTruthy();
    expect(screen.getByText("dan@x.test — left")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Leave team" })).toBeNull();
  });

  it("lets an owner grant a member the shared passwords, keeping the grants already stored", async () => {
    let permissions: unknown = { defaultCategoryId: "cat-7", files: "read" };
    const fake = shell("owner", {
      team_roster: () => ({ ...roster("owner", true), activeMembers: [member("acc-ana", "ana@x.test", "owner"), member("acc-ben", "ben@x.test", "member", { permissions })] }),
      team_update_access: (a) => {
        permissions = a.permissions;
        return null;
      },
    });
    render(<TeamsScreen />);
    const access = await screen.findByRole("group", { name: "Access of ben@x.test" });
    // A member's defaults with the stored file level laid over them.
    expect(within(access).getByRole("checkbox", { name: "Shared passwords" })).not.toBeChecked();
    expect(within(access).getByRole("combobox", { name: "Files" })).toHaveValue("read");
    expect(within(access).getByRole("combobox", { name: "Projects" })).toHaveValue("rw");
    await userEvent.click(within(access).getByRole("checkbox", { name: "Shared passwords" }));
    expect(fake.calls.find((c) => c.cmd === "team_update_access")?.args).toEqual({
      workspaceId: "ws-1",
      accountId: "acc-ben",
      role: "member",
      permissions: { defaultCategoryId: "cat-7", files: "read", shareCreds: true },
    });
    await waitFor(() => expect(within(screen.getByRole("group", { name: "Access of ben@x.test" })).getByRole("checkbox", { name: "Shared passwords" })).toBeChecked());
    // The owner's own row has no access editor.
    expect(screen.queryByRole("group", { name: "Access of ana@x.test" })).toBeNull();
  });

  it("hands the departing member's work to the owner before removing them, once confirmed", async () => {
    const fake = shell("admin", {
      team_reassign_departing: () => ({ attendeeOnly: 1, events: 2, tasks: 3 }),
      team_remove_member: () => null,
    });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<TeamsScreen />);
    await userEvent.click(await screen.findByRole("button", { name: "Remove" }));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(confirm.mock.calls[0]?.[0]).toBe("Remove ben@x.test from Studio Ñandú? They lose access to it on their devices and are told. 3 task(s) and 2 event(s) of theirs move to Ana Ñ.");
    // Declined: counted only, nobody removed.
    expect(fake.commands().filter((c) => c === "team_reassign_departing" || c === "team_remove_member")).toEqual(["team_reassign_departing"]);

    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(fake.commands()).toContain("team_remove_member"));
    const steps = fake.calls.filter((c) => c.cmd === "team_reassign_departing" || c.cmd === "team_remove_member").slice(1);
    expect(steps).toEqual([
      { cmd: "team_reassign_departing", args: { workspaceId: "ws-1", fromAccount: "acc-ben", fromEmail: "ben@x.test", toAccount: "acc-ana", dryRun: true } },
      { cmd: "team_reassign_departing", args: { workspaceId: "ws-1", fromAccount: "acc-ben", fromEmail: "ben@x.test", toAccount: "acc-ana", dryRun: false } },
      { cmd: "team_remove_member", args: { workspaceId: "ws-1", accountId: "acc-ben" } },
    ]);
  });

  it("saves a job role trimmed when the field loses focus, and only when it changed", async () => {
    const fake = shell("owner", {
      member_roles_list: () => [{ accountId: "acc-ben", role: "Designer" }],
      member_role_set: () => null,
    });
    render(<TeamsScreen />);
    await waitFor(() => expect(screen.getAllByRole("combobox", { name: "Job role" }).map((f) => (f as HTMLInputElement).value)).toEqual(["", "Designer"]));
    const [, ben] = screen.getAllByRole("combobox", { name: "Job role" });
    await userEvent.click(ben!);
    await userEvent.tab();
    expect(fake.commands()).not.toContain("member_role_set");
    await userEvent.clear(ben!);
    await userEvent.type(ben!, "  Développeur ");
    await userEvent.tab();
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "member_role_set").map((c) => c.args)).toEqual([{ workspaceId: "ws-1", accountId: "acc-ben", role: "Développeur" }]));
  });

  it("suggests team contacts after two characters and tells when the invitee has no account", async () => {
    const fake = shell("admin", {
      team_contacts: () => [{ email: "bea@x.test", name: "Bea" }],
      team_invite: () => ({ id: "inv-2", hasAccount: false }),
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<TeamsScreen />);
    const address = await screen.findByRole("combobox", { name: "Email address" });
    // One character, even with spaces round it, is not worth asking about.
    await user.type(address, " b ");
    vi.advanceTimersByTime(1000);
    expect(fake.commands()).not.toContain("team_contacts");
    await user.clear(address);
    await user.type(address, "be");
    vi.advanceTimersByTime(200);
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "team_contacts").map((c) => c.args)).toEqual([{ q: "be" }]));
    vi.useRealTimers();
    await userEvent.clear(address);
    await userEvent.type(address, " New@X.test ");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Role" }), "reporting_only");
    await userEvent.click(screen.getByRole("button", { name: "Send invitation" }));
    expect(await screen.findByText("New@X.test has no Tovelin account yet — the invitation waits until they sign up.")).toBeTruthy();
    expect(fake.calls.find((c) => c.cmd === "team_invite")?.args).toEqual({
      workspaceId: "ws-1",
      email: " New@X.test ",
      role: "reporting_only",
      workspaceName: "Studio Ñandú",
      permissions: null,
      message: null,
      workspaceIds: null,
    });
  });

  it("lets a member leave after confirming, and then lists the teams again", async () => {
    let left = false;
    const fake = shell("member", {
      team_memberships: () => (left ? [] : [membership("ws-1", "member")]),
      team_leave: () => {
        left = true;
        return null;
      },
    });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    render(<TeamsScreen />);
    const leave = await screen.findByRole("button", { name: "Leave team" });
    expect(screen.queryByRole("form", { name: "Invite someone" })).toBeNull();
    await userEvent.click(leave);
    expect(await screen.findByText(/You are not in any team yet/)).toBeTruthy();
    expect(fake.calls.find((c) => c.cmd === "team_leave")?.args).toEqual({ workspaceId: "ws-1" });
  });

  it("offers the user's own workspaces without a team for a first invitation", async () => {
    const fake = shell("owner", {
      team_memberships: () => [],
      list_workspaces: () => [
        { id: "ws-1", name: "Studio Ñandú", archivedAt: null },
        { id: "ws-old", name: "Old client", archivedAt: 17 },
        { id: "ws-2", name: "Ḱafé 東京", archivedAt: null },
      ],
      team_invite: () => ({ hasAccount: true }),
    });
    render(<TeamsScreen />);
    const region = await screen.findByRole("region", { name: "Invite to a workspace" });
    const picker = within(region).getByRole("combobox", { name: "Workspace" });
    expect(within(picker).getAllByRole("option").map((o) => o.textContent)).toEqual(["Studio Ñandú", "Ḱafé 東京"]);
    await userEvent.selectOptions(picker, "ws-2");
    await userEvent.type(within(region).getByLabelText("Email address"), "bob@x.test");
    await userEvent.click(within(region).getByRole("button", { name: "Send invitation" }));
    expect(await within(region).findByText("Invitation sent to bob@x.test.")).toBeTruthy();
    expect(fake.calls.find((c) => c.cmd === "team_invite")?.args).toMatchObject({ workspaceId: "ws-2", email: "bob@x.test", role: "member", workspaceName: "Ḱafé 東京" });
  });

  it("finds the free time of everyone from the members' busy times", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_800_000_000_000);
    const fake = shell("member", {
      team_freebusy: () => ({
        people: [
          { accountId: "acc-ana", availability: { tz: "UTC", workStart: "06:00", workEnd: "18:00", workDays: [5, 6] }, busy: [[1_800_000_000, 1_800_080_000]] },
          { accountId: "acc-ben", availability: { tz: "UTC", workStart: "06:00", workEnd: "18:00", workDays: [5, 6] }, busy: [] },
        ],
      }),
    });
    render(<TeamsScreen />);
    await userEvent.click(await screen.findByRole("button", { name: "Find a time for everyone" }));
    const region = screen.getByRole("region", { name: "Free time" });
    // The window runs from Friday 08:00 UTC to Saturday 08:00. Ana is busy until Saturday 06:13:20,
    // and both work 06:00-18:00 on Fridays and Saturdays: one free stretch of 6 400 s at the end.
    await waitFor(() => expect(within(region).getAllByRole("listitem")).toHaveLength(1));
    expect(fake.calls.find((c) => c.cmd === "team_freebusy")?.args).toEqual({
      workspaceId: "ws-1",
      accountIds: ["acc-ana", "acc-ben"],
      fromUnix: 1_800_000_000,
      toUnix: 1_800_086_400,
    });
  });
  it("removes a member only once confirmed, updates the team's count at once and offers to invite them again", async () => {
    let members = [member("acc-ana", "ana@x.test", "owner"), member("acc-ben", "ben@x.test", "reporting_only", { permissions: { calendar: "read" } })];
    const fake = shell("owner", {
      team_memberships: () => [membership("ws-1", "owner", members.length)],
      team_roster: () => ({ ...roster("owner", true), activeMembers: members }),
      team_reassign_departing: () => ({ attendeeOnly: 0, events: 0, tasks: 0 }),
      team_remove_member: () => {
        members = members.filter((m) => m.accountId !== "acc-ben");
        return null;
      },
      team_invite: () => ({ hasAccount: true }),
    });
    render(<TeamsScreen />);
    const picker = await screen.findByRole("combobox", { name: "Team" });
    await waitFor(() => expect(within(picker).getByRole("option").textContent).toBe("Studio Ñandú (Owner, 2 members)"));
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await userEvent.click(await screen.findByRole("button", { name: "Remove" }));
    expect(confirm).toHaveBeenCalledWith("Remove ben@x.test from Studio Ñandú? They lose access to it on their devices and are told.");
    expect(fake.calls.some((c) => c.cmd === "team_remove_member")).toBe(false);

    confirm.mockReturnValue(true);
    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(await screen.findByText(/ben@x.test was removed from Studio Ñandú\./)).toBeTruthy();
    await waitFor(() => expect(within(picker).getByRole("option").textContent).toBe("Studio Ñandú (Owner)"));
    await userEvent.click(screen.getByRole("button", { name: "Invite again" }));
    await waitFor(() =>
      expect(fake.calls.find((c) => c.cmd === "team_invite")?.args).toMatchObject({
        workspaceId: "ws-1",
        email: "ben@x.test",
        role: "reporting_only",
        permissions: { calendar: "read" },
      }),
    );
  });

  it("says in the invite form what the chosen role and each access level allow", async () => {
    shell("owner");
    render(<TeamsScreen />);
    const form = await screen.findByRole("form", { name: "Invite someone" });
    const help = within(form).getByLabelText("What this role allows");
    expect(help.textContent).toContain("Member: Works in the workspace");
    await userEvent.selectOptions(within(form).getByRole("combobox", { name: "Role" }), "reporting_only");
    expect(help.textContent).toContain("Reporting Only: Sees the workspace and its reports. Until you set them to Read or None under Access, the calendar, board and files are R/W");
    expect(help.textContent).toContain("Read - they see it, change nothing");
  });
});
