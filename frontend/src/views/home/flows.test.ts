import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { archiveFlow, deleteForeverFlow, readRoster, restoreWithRoster } from "./flows";

afterEach(removeFakeShell);

const ok = () => null;

describe("archive flow", () => {
  it("removes non-owner members, keeps the roster, closes open windows, then archives", async () => {
    const shell = installFakeShell({
      team_roster: () => ({
        members: [
          { accountId: "own", email: "o@x", name: "Owner", role: "owner", status: "active" },
          { accountId: "m1", email: "m@x", name: "Mo", role: "overseer", status: "active" },
          { accountId: "gone", email: "g@x", role: "member", status: "removed" },
        ],
      }),
      team_remove_member: ok,
      set_archived_roster: ok,
      close_workspace: ok,
      archive_workspace: ok,
    });
    await archiveFlow(["top", "sub1", "sub2"], new Map([["sub1", 3], ["top", 1]]), ["sub1", "sub2", "other"]);
    expect(shell.commands()).toEqual([
      "team_roster",
      "team_remove_member",
      "set_archived_roster",
      "close_workspace",
      "close_workspace",
      "archive_workspace",
    ]);
    expect(shell.calls[0]!.args).toEqual({ workspaceId: "sub1" });
    const roster = JSON.parse(String(shell.calls[2]!.args.rosterJson));
    expect(shell.calls[2]!.args.workspaceId).toBe("top");
    expect(roster).toEqual([{ email: "m@x", name: "Mo", role: "overseer", permissions: null, workspaceIds: ["sub1"] }]);
  });

  it("stores no roster when nobody but owners is removed; a failed archive rejects", async () => {
    const shell = installFakeShell({
      team_roster: () => ({ members: [{ accountId: "o", email: "o@x", role: "owner", status: "active" }] }),
      list_open_workspaces: () => [],
      archive_workspace: () => {
        throw "database is locked";
      },
    });
    await expect(archiveFlow(["top"], null, null)).rejects.toBe("database is locked");
    expect(shell.commands()).toEqual(["team_roster", "list_open_workspaces", "archive_workspace"]);
  });
});

describe("restore with a roster", () => {
  it("invites the ticked entries with the mapped role, then clears the roster", async () => {
    const shell = installFakeShell({
      get_archived_roster: () =>
        JSON.stringify([
          { email: "a@x", name: "A", role: "overseer", workspaceIds: ["sub"] },
          { email: "b@x", role: "editor", workspaceIds: [] },
        ]),
      unarchive_workspace: ok,
      team_invite: () => {
        throw "offline";
      },
      clear_archived_roster: ok,
    });
    const roster = await readRoster("top");
    await restoreWithRoster("top", "Top Co", roster);
    expect(shell.commands()).toEqual(["get_archived_roster", "unarchive_workspace", "team_invite", "team_invite", "clear_archived_roster"]);
    expect(shell.calls[2]!.args).toEqual({
      workspaceId: "sub",
      email: "a@x",
      role: "reporting_only",
      workspaceName: "Top Co",
      permissions: null,
      message: null,
      workspaceIds: ["sub"],
    });
    expect(shell.calls[3]!.args).toMatchObject({ workspaceId: "top", role: "member", workspaceIds: null });
  });
});

describe("delete forever flow", () => {
  it("clears cloud files and time, purges segments, then deletes; skips what fails", async () => {
    const shell = installFakeShell({
      cfm_list: ({ workspaceId }) => {
        if (workspaceId === "sub") throw "no cloud";
        return { folders: [{ id: "f1" }], files: [{ id: "x1" }] };
      },
      cfm_delete_folder: ok,
      cfm_purge_folder: ok,
      cfm_delete_file: ok,
      cfm_purge_file: ok,
      list_time_entries: ({ workspaceId }) => (workspaceId === "top" ? [{ id: "t1" }, { id: "t2" }] : []),
      delete_time_entries: ok,
      purge_cloud_segments: ok,
      delete_workspace_permanently: ok,
    });
    await deleteForeverFlow(["top", "sub"]);
    expect(shell.commands()).toEqual([
      "cfm_list",
      "cfm_delete_folder",
      "cfm_purge_folder",
      "cfm_delete_file",
      "cfm_purge_file",
      "cfm_list",
      "list_time_entries",
      "delete_time_entries",
      "list_time_entries",
      "purge_cloud_segments",
      "delete_workspace_permanently",
    ]);
    expect(shell.calls[6]!.args).toEqual({ workspaceId: "top", startUnix: 0, endUnix: 4102444800 });
    expect(shell.calls[7]!.args).toEqual({ workspaceId: "top", ids: ["t1", "t2"] });
    expect(shell.calls[9]!.args).toEqual({ workspaceIds: ["top", "sub"] });
    expect(shell.calls[10]!.args).toEqual({ id: "top" });
  });
});
