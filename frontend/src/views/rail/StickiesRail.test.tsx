import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { StickiesRail } from "./StickiesRail";

const sticky = (id: string, position: number, url = `https://${id}.test/`) => ({ id, workspaceId: "w1", name: id, url, icon: null, position });
const ws = (id: string, extra: object = {}) => ({ id, name: id.toUpperCase(), colour: "#336699", parentId: null, archivedAt: null, ...extra });

function shell(over: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    list_stickies: () => [sticky("a", 0), sticky("b", 1), sticky("c", 2)],
    get_workspace: () => ws("w1"),
    list_workspaces: () => [ws("w1"), ws("w2"), ws("old", { archivedAt: 5 }), ws("sub1", { parentId: "w1" })],
    team_roster: () => ({ canManage: true, activeMembers: [] }),
    set_rail_expanded: () => null,
    calendar_due_counts: () => [{ workspaceId: "sub1", count: 12 }],
    chat_conversations: () => ({ conversations: [] }),
    ...over,
  });
}

afterEach(removeFakeShell);

describe("side strip", () => {
  it("shows the links, the sub-workspace band with its badge, and tells the window its room", async () => {
    const fake = shell();
    render(<StickiesRail workspaceId="w1" />);
    expect(await screen.findByRole("button", { name: "a" })).toBeInTheDocument();
    expect(await screen.findByText("9+")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Create Sub-Workspace" })).toBeInTheDocument();
    expect(fake.calls.find((c) => c.cmd === "set_rail_expanded")?.args).toEqual({ workspaceId: "w1", expanded: false });

    fireEvent.contextMenu(screen.getByRole("button", { name: "a" }), { clientY: 100 });
    expect(await screen.findByRole("menu")).toBeInTheDocument();
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "set_rail_expanded").at(-1)?.args.expanded).toBe(true));
  });

  it("a sub-workspace's own strip has no band, and a member who may not manage gets no create button", async () => {
    shell({ get_workspace: () => ws("w1", { parentId: "p" }) });
    const { unmount } = render(<StickiesRail workspaceId="w1" />);
    await screen.findByRole("button", { name: "a" });
    await waitFor(() => expect(screen.queryByTestId("sub-band")).toBeNull());
    unmount();
    removeFakeShell();
    shell({ team_roster: () => ({ canManage: false }) });
    render(<StickiesRail workspaceId="w1" />);
    await screen.findByText("9+");
    expect(screen.queryByRole("button", { name: "Create Sub-Workspace" })).toBeNull();
  });

  it("dragging the first tile below the last sends the new order", async () => {
    const fake = shell({ reorder_stickies: () => null });
    render(<StickiesRail workspaceId="w1" />);
    const a = await screen.findByRole("button", { name: "a" });
    const tiles = ["a", "b", "c"].map((n) => screen.getByRole("button", { name: n }));
    tiles.forEach((t, i) => (t.getBoundingClientRect = () => ({ top: i * 42, height: 34, bottom: i * 42 + 34 }) as DOMRect));
    const data = { setData: () => undefined, effectAllowed: "" };
    fireEvent.dragStart(a, { dataTransfer: data });
    fireEvent.dragOver(a.parentElement!.parentElement!, { clientY: 500, dataTransfer: data });
    fireEvent.drop(a.parentElement!.parentElement!, { clientY: 500, dataTransfer: data });
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "reorder_stickies")?.args).toEqual({ workspaceId: "w1", orderedIds: ["b", "c", "a"] }));
  });

  it("the editor stores a bare domain as an https address and an empty name as the site name", async () => {
    const fake = shell({ update_sticky: () => null });
    render(<StickiesRail workspaceId="w1" />);
    fireEvent.contextMenu(await screen.findByRole("button", { name: "a" }), { clientY: 50 });
    await userEvent.click(await screen.findByRole("menuitem", { name: "Edit" }));
    const url = screen.getByPlaceholderText("https://…");
    await userEvent.clear(url);
    await userEvent.type(url, "example.org");
    await userEvent.clear(screen.getByPlaceholderText("Name"));
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(fake.calls.find((c) => c.cmd === "update_sticky")?.args).toEqual({ id: "a", name: "Example", url: "https://example.org", icon: null });
  });

  it("offers only other live workspaces to send to, and never opens a script address", async () => {
    const fake = shell({ list_stickies: () => [sticky("evil", 0, "javascript:alert(1)")], move_sticky: () => null, create_tab: () => null });
    render(<StickiesRail workspaceId="w1" />);
    const tile = await screen.findByRole("button", { name: "evil" });
    await userEvent.click(tile);
    expect(fake.commands()).not.toContain("create_tab");
    fireEvent.contextMenu(tile, { clientY: 50 });
    await userEvent.click(await screen.findByRole("menuitem", { name: "Send to workspace" }));
    const names = screen.getAllByRole("menuitem").map((m) => m.textContent);
    expect(names).toContain("W2");
    expect(names).not.toContain("OLD");
    expect(names).not.toContain("W1");
    await userEvent.click(screen.getByRole("menuitem", { name: "W2" }));
    expect(fake.calls.find((c) => c.cmd === "move_sticky")?.args).toEqual({ id: "evil", targetWorkspaceId: "w2" });
  });

  it("Add a Sticky pins the active page, does nothing without tabs, and Ctrl+F opens find", async () => {
    const fake = shell({
      active_tab_snapshot: () => null,
      get_tabs: () => [],
      open_find: () => null,
      add_sticky: () => sticky("x", 3),
    });
    render(<StickiesRail workspaceId="w1" />);
    await screen.findByRole("button", { name: "a" });
    await userEvent.click(screen.getByRole("button", { name: "Add a Sticky" }));
    await waitFor(() => expect(fake.commands()).toContain("get_tabs"));
    expect(fake.commands()).not.toContain("add_sticky");
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true }));
    });
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "open_find")?.args).toEqual({ workspaceId: "w1" }));
  });

  it("Add a Sticky names the link after the site when the title is a bare domain", async () => {
    const fake = shell({ active_tab_snapshot: () => ({ id: "t", url: "https://www.github.com/x", title: "github.com" }), add_sticky: () => sticky("g", 3) });
    render(<StickiesRail workspaceId="w1" />);
    await userEvent.click(await screen.findByRole("button", { name: "Add a Sticky" }));
    await waitFor(() =>
      expect(fake.calls.find((c) => c.cmd === "add_sticky")?.args).toEqual({ workspaceId: "w1", name: "Github", url: "https://www.github.com/x", icon: null }),
    );
  });
});
