import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { WorkspacesCard } from "./WorkspacesCard";

afterEach(removeFakeShell);

const WORKSPACES = [
  { id: "a", name: "Mine", parentId: null, archivedAt: null },
  { id: "b", name: "Sub", parentId: "a", archivedAt: null },
  { id: "c", name: "Their team", parentId: null, archivedAt: null },
  { id: "e", name: "Old", parentId: null, archivedAt: "2025-01-01" },
];

describe("workspaces card", () => {
  it("groups the default choices and saves each selector at once", async () => {
    const prefs: Record<string, string | null> = { template_workspace_id: "a" };
    const shell = installFakeShell({
      list_workspaces: () => WORKSPACES,
      team_memberships: () => [{ workspaceId: "c", role: "member", memberCount: 4 }],
      account_pref_get: (a) => prefs[a.key as string] ?? null,
      account_pref_set: () => null,
    });
    render(<WorkspacesCard />);
    const selects = screen.getAllByRole("combobox");
    const [defaultWs, template, links] = selects as [HTMLSelectElement, HTMLSelectElement, HTMLSelectElement];
    await waitFor(() => expect(within(defaultWs).getAllByRole("group").map((g) => g.getAttribute("label"))).toEqual(["Your Workspaces", "Teams you're in"]));
    expect(within(defaultWs).getByRole("option", { name: "Choose a Workspace…" })).toBeInTheDocument();
    await waitFor(() => expect(template.value).toBe("a"));
    expect(within(template).getAllByRole("option").map((o) => o.textContent)).toEqual(["None - start empty", "Mine", "Their team"]);
    expect(within(links).getAllByRole("option").map((o) => o.textContent)).toEqual(["My Default Workspace", "Mine", "Sub", "Their team"]);

    await userEvent.selectOptions(defaultWs, "c");
    await userEvent.selectOptions(template, "");
    await userEvent.selectOptions(links, "b");
    const sets = shell.calls.filter((c) => c.cmd === "account_pref_set").map((c) => c.args);
    expect(sets).toEqual([
      { key: "org_workspace_id", value: "c" },
      { key: "template_workspace_id", value: null },
      { key: "home_workspace_id", value: "b" },
    ]);
    expect(within(defaultWs).queryByRole("option", { name: "Choose a Workspace…" })).not.toBeInTheDocument();
  });
});
