import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { TeamPage } from "./TeamPage";

const membership = (workspaceId: string, role: string) => ({
  workspaceId,
  role,
  permissions: null,
  budgetHours: null,
  budgetCostMinor: null,
  memberCount: 2,
  pendingCount: 0,
  parentId: null,
  parentName: null,
});

const member = (accountId: string, email: string, role: string, name: string | null = null) => ({
  accountId,
  email,
  name,
  role,
  permissions: null,
  budgetHours: null,
  budgetCostMinor: null,
});

const rosterOf = (workspaceId: string, myRole: string) => ({
  canManage: myRole === "owner",
  myRole,
  activeMembers: [member("acc-ana", "ana@x.test", "owner", "Ana Ñ"), member(`acc-${workspaceId}`, `${workspaceId}@x.test`, "member")],
  pending: [{ id: "inv-1", email: "cleo@x.test", role: "admin", permissions: null, invitedAt: 5 }],
  inactive: [],
});

const WORKSPACES = [
  { id: "ws-1", name: "Studio Ñandú", archivedAt: null },
  { id: "ws-2", name: "Ḱafé 東京", archivedAt: null },
  { id: "ws-old", name: "Old client", archivedAt: 17 },
];

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("TeamPage", () => {
  it("shows the team of its own workspace with the Teams view's panel", async () => {
    const fake = installFakeShell({
      team_memberships: () => [membership("ws-1", "member"), membership("ws-2", "owner")],
      list_workspaces: () => WORKSPACES,
      team_roster: (a) => rosterOf(a.workspaceId as string, a.workspaceId === "ws-2" ? "owner" : "member"),
      member_roles_list: () => [{ accountId: "acc-ws-2", role: "Designer" }],
    });
    render(<TeamPage workspaceId="ws-2" />);
    expect(await screen.findByRole("heading", { name: "Team of Ḱafé 東京" })).toBeTruthy();
    const team = screen.getByRole("region", { name: "Team" });
    // Members with their roles, the open invitation, the owner's controls and the free time.
    expect(await within(team).findByRole("combobox", { name: "Role of ws-2@x.test" })).toHaveValue("member");
    expect(within(team).getByText("Ana Ñ")).toBeTruthy();
    expect(within(team).getByText("cleo@x.test — invited as Admin")).toBeTruthy();
    expect(within(team).getByRole("form", { name: "Invite someone" })).toBeTruthy();
    expect(within(team).getByRole("button", { name: "Find a time for everyone" })).toBeTruthy();
    await waitFor(() => expect(within(team).getAllByRole("combobox", { name: "Job role" }).map((f) => (f as HTMLInputElement).value)).toEqual(["", "Designer"]));
    expect(fake.calls.filter((c) => c.cmd === "team_roster").map((c) => c.args)).toEqual([{ workspaceId: "ws-2" }]);
    // The Home window's team picker and its other workspaces are not part of the page.
    expect(screen.queryByRole("combobox", { name: "Team" })).toBeNull();
  });

  it("offers a workspace nobody shares its first invitation, then shows its team", async () => {
    let shared = false;
    const fake = installFakeShell({
      team_memberships: () => (shared ? [membership("ws-2", "owner")] : [membership("ws-1", "member")]),
      list_workspaces: () => WORKSPACES,
      team_invite: () => {
        shared = true;
        return { id: "inv-9", hasAccount: true };
      },
      team_roster: (a) => rosterOf(a.workspaceId as string, "owner"),
      member_roles_list: () => [],
    });
    render(<TeamPage workspaceId="ws-2" />);
    const invite = await screen.findByRole("region", { name: "Invite to a workspace" });
    expect(within(invite).getByText("Nobody else is in Ḱafé 東京 yet. Invite someone to work in it with you.")).toBeTruthy();
    await userEvent.type(within(invite).getByRole("combobox", { name: "Email address" }), "bob@x.test");
    await userEvent.click(within(invite).getByRole("button", { name: "Send invitation" }));
    expect(fake.calls.find((c) => c.cmd === "team_invite")?.args).toMatchObject({ workspaceId: "ws-2", email: "bob@x.test", role: "member", workspaceName: "Ḱafé 東京" });
    expect(await screen.findByRole("region", { name: "Team" })).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Invite to a workspace" })).toBeNull();
  });

  it.each([
    ["an archived workspace", "ws-old", "Nobody else is in Old client."],
    ["a workspace not on this computer", "ws-gone", "Nobody else is in this workspace."],
  ])("offers no invitation for %s", async (_, workspaceId, text) => {
    installFakeShell({ team_memberships: () => [], list_workspaces: () => WORKSPACES });
    render(<TeamPage workspaceId={workspaceId} />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByRole("form", { name: "Invite someone" })).toBeNull();
  });

  it("says why the team cannot be shown", async () => {
    installFakeShell({
      team_memberships: () => {
        throw "Not signed in.";
      },
      list_workspaces: () => WORKSPACES,
    });
    render(<TeamPage workspaceId="ws-1" />);
    expect((await screen.findByRole("alert")).textContent).toBe("Not signed in.");
  });

  it("tells a member who leaves that they left", async () => {
    const fake = installFakeShell({
      team_memberships: () => [membership("ws-1", "member")],
      list_workspaces: () => WORKSPACES,
      team_roster: (a) => rosterOf(a.workspaceId as string, "member"),
      member_roles_list: () => [],
      team_leave: () => null,
    });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    render(<TeamPage workspaceId="ws-1" />);
    await userEvent.click(await screen.findByRole("button", { name: "Leave team" }));
    expect((await screen.findByRole("status")).textContent).toBe("You left Studio Ñandú. Its data is removed from this computer.");
    expect(fake.calls.find((c) => c.cmd === "team_leave")?.args).toEqual({ workspaceId: "ws-1" });
    expect(screen.queryByRole("region", { name: "Team" })).toBeNull();
  });
});
