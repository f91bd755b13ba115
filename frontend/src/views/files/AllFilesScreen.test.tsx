import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { AllFilesScreen } from "./AllFilesScreen";
import { topLevelFolders } from "./filesModel";

afterEach(() => removeFakeShell());

const workspaces = [
  { id: "w1", name: "Acme", parentId: null, archivedAt: null },
  { id: "w2", name: "Old client", parentId: null, archivedAt: 1_700_000_000_000 },
  { id: "w3", name: "Zoë & Co", parentId: "w1", archivedAt: null },
];

describe("all files", () => {
  it("starts above every workspace: one root per workspace, the archived ones in their own section", async () => {
    const shell = installFakeShell({
      list_workspaces: () => workspaces,
      cfm_ensure_root: (args) => ({ folder: { id: `root-${String(args.workspaceId)}`, name: args.name, workspaceId: args.workspaceId } }),
      cfm_holder: () => "me",
      cfm_list: (args) =>
        args.workspaceId === undefined
          ? {
              folders: [
                { id: "root-w1", name: "Acme", workspaceId: "w1" },
                { id: "root-w1-dup", name: "Acme again", workspaceId: "w1" },
                { id: "root-w2", name: "Old client", workspaceId: "w2" },
                { id: "root-w3", name: "Zoë & Co", workspaceId: "w3" },
              ],
              files: [],
            }
          : args.parentId === "root-w1"
            ? { folders: [{ id: "plans", name: "Plans", workspaceId: "w1" }], files: [{ id: "f", name: "a.txt", size: 1 }] }
            : { folders: [], files: [] },
    });
    render(<AllFilesScreen />);
    const list = await screen.findByRole("list", { name: "Files" });
    await waitFor(() => expect(within(list).getAllByRole("listitem").map((li) => li.getAttribute("aria-label"))).toEqual(["Acme"]));
    // The roots of the workspaces that are not archived are made sure of at the start.
    expect(
      shell.calls
        .filter((c) => c.cmd === "cfm_ensure_root")
        .map((c) => c.args.workspaceId)
        .sort(),
    ).toEqual(["w1", "w3"]);
    expect(shell.calls.find((c) => c.cmd === "cfm_list")?.args).toEqual({ offset: 0, limit: 200 });
    expect(screen.getByText("All workspaces")).toBeInTheDocument();
    // Nothing can be made or changed above every workspace.
    expect(screen.queryByRole("button", { name: "Upload" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "New folder" })).not.toBeInTheDocument();
    // Nor is anything dropped there.
    const dropped = { types: ["Files"], getData: () => "", files: [new File(["x"], "x.txt")], dropEffect: "none" };
    fireEvent.dragEnter(screen.getByRole("main"), { dataTransfer: dropped });
    expect(screen.queryByLabelText("Drop files to upload")).not.toBeInTheDocument();
    fireEvent.drop(screen.getByRole("main"), { dataTransfer: dropped });
    fireEvent.contextMenu(within(list).getByRole("listitem", { name: "Acme" }));
    expect((await screen.findAllByRole("menuitem")).map((m) => m.textContent)).toEqual(["Open", "Download"]);
    fireEvent.click(document.body);

    const sections = screen.getByRole("navigation", { name: "Sections" });
    fireEvent.click(within(sections).getByRole("button", { name: "Archived" }));
    await waitFor(() => expect(within(screen.getByRole("list", { name: "Files" })).getAllByRole("listitem").map((li) => li.getAttribute("aria-label"))).toEqual(["Old client"]));
    expect(screen.getByRole("heading", { name: "Archived" })).toBeInTheDocument();

    // Inside a workspace's root, its sub-workspace's root is listed beside its folders.
    fireEvent.click(within(sections).getByRole("button", { name: "All files" }));
    fireEvent.doubleClick(await within(screen.getByRole("list", { name: "Files" })).findByRole("listitem", { name: "Acme" }));
    expect(await screen.findByText("a.txt")).toBeInTheDocument();
    const inside = screen.getByRole("list", { name: "Files" });
    const sub = await within(inside).findByRole("listitem", { name: "Zoë & Co" });
    expect(sub).toHaveTextContent("SUB");
    expect(sub).toHaveTextContent("Sub-Workspace");
    expect(within(inside).getByRole("listitem", { name: "Plans" })).not.toHaveTextContent("SUB");
    expect(screen.getByText("Workspace")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Upload" })).toBeInTheDocument();
    const folders = screen.getByRole("navigation", { name: "Folders" });
    expect(within(folders).getAllByRole("button").map((b) => b.textContent)).toEqual(["📁 Plans", "📁 Zoë & Co"]);
    expect(shell.calls.filter((c) => c.cmd.startsWith("cfm_upload") || c.cmd === "cfm_walk_paths")).toEqual([]);
  });
});

describe("the level above every workspace", () => {
  const f = (id: string, workspaceId: string | null) => ({ id, workspaceId });
  const cases: Array<[string, "files" | "archived", ReturnType<typeof f>[], string[]]> = [
    ["keeps top workspaces", "files", [f("a", "w1"), f("b", "w3"), f("c", "w2")], ["a"]],
    ["keeps archived ones in archived", "archived", [f("a", "w1"), f("c", "w2")], ["c"]],
    ["keeps the smallest id of a workspace, in text order", "files", [f("b2", "w1"), f("b10", "w1"), f("x", "w4")], ["b10", "x"]],
    ["keeps a folder whose workspace is not known", "files", [f("z", "w9"), f("y", null)], ["z", "y"]],
  ];
  it.each(cases)("%s", (_what, section, folders, ids) => {
    const known = [...workspaces, { id: "w4", name: "New", parentId: null, archivedAt: null }];
    expect(topLevelFolders(folders, section, known).map((x) => x.id)).toEqual(ids);
  });

  it("lists the workspaces shared with the user under Shared, each opening on its owner's files", async () => {
    const shell = installFakeShell({
      list_workspaces: () => [
        { id: "w1", name: "Acme", parentId: null, archivedAt: null },
        { id: "w4", name: "Ana's Ñandú studio", parentId: null, archivedAt: null },
        { id: "w5", name: "Closed to me", parentId: null, archivedAt: null },
      ],
      team_memberships: () => [
        { workspaceId: "w1", role: "owner" },
        { workspaceId: "w4", role: "member" },
        { workspaceId: "w5", role: "reporting_only" },
      ],
      cfm_ensure_root: (args) => {
        if (args.workspaceId === "w5") throw new Error("You don't have access to this workspace's files. Ask its owner to grant it.");
        return { folder: { id: `root-${String(args.workspaceId)}`, name: args.name, workspaceId: args.workspaceId } };
      },
      cfm_holder: () => "me",
      cfm_list: (args) =>
        args.workspaceId === undefined
          ? { folders: [{ id: "root-w1", name: "Acme", workspaceId: "w1" }], files: [] }
          : args.parentId === "root-w4"
            ? { folders: [], files: [{ id: "b", name: "brief.txt", size: 5, workspaceId: "w4" }] }
            : { folders: [], files: [] },
    });
    render(<AllFilesScreen />);
    const sections = await screen.findByRole("navigation", { name: "Sections" });
    expect(within(sections).getAllByRole("button").map((b) => b.textContent)).toEqual(["All files", "Recent", "Shared", "Starred", "Trash"]);
    // Above every workspace the list is the user's own store; the shared workspace is not in it.
    await waitFor(() => expect(within(screen.getByRole("list", { name: "Files" })).getAllByRole("listitem").map((li) => li.getAttribute("aria-label"))).toEqual(["Acme"]));
    // "All files" is no workspace, so it has no workspace's square.
    expect(screen.queryByTestId("workspace-badge")).toBeNull();

    fireEvent.click(within(sections).getByRole("button", { name: "Shared" }));
    const shared = screen.getByRole("list", { name: "Files" });
    await waitFor(() => expect(within(shared).getAllByRole("listitem").map((li) => li.getAttribute("aria-label"))).toEqual(["Ana's Ñandú studio"]));
    fireEvent.doubleClick(within(shared).getByRole("listitem", { name: "Ana's Ñandú studio" }));
    expect(await screen.findByText("brief.txt")).toBeInTheDocument();
    expect(screen.getByTestId("workspace-badge")).toHaveTextContent(/^AÑ$/);
    expect(shell.calls.filter((c) => c.cmd === "cfm_list").map((c) => c.args.workspaceId)).toContain("w4");
  });
});
