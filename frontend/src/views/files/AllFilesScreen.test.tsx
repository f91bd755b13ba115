import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { AllFilesScreen } from "./AllFilesScreen";

afterEach(() => removeFakeShell());

describe("all files", () => {
  it("lists the workspaces that are not archived and opens one's files from its own root", async () => {
    const shell = installFakeShell({
      list_workspaces: () => [
        { id: "w1", name: "Acme", parentId: null, archivedAt: null },
        { id: "w2", name: "Old client", parentId: null, archivedAt: 1_700_000_000_000 },
        { id: "w3", name: "Zoë & Co", parentId: "w1", archivedAt: null },
      ],
      get_workspace: (args) => ({ id: args.id, name: args.id === "w3" ? "Zoë & Co" : "Acme" }),
      cfm_ensure_root: (args) => ({ folder: { id: `root-${String(args.workspaceId)}`, name: args.name } }),
      cfm_list: () => ({ folders: [], files: [{ id: "f", name: "a.txt", size: 1 }] }),
    });
    render(<AllFilesScreen />);
    const list = await screen.findByRole("list", { name: "Workspaces" });
    expect(within(list).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["📁 Acme", "📁 Zoë & Co"]);

    fireEvent.click(within(list).getByRole("button", { name: "📁 Zoë & Co" }));
    expect(await screen.findByText("a.txt")).toBeInTheDocument();
    expect(shell.calls.find((c) => c.cmd === "cfm_ensure_root")?.args).toEqual({ workspaceId: "w3", name: "Zoë & Co" });
    fireEvent.click(screen.getByRole("button", { name: "‹ All files" }));
    expect(await screen.findByRole("list", { name: "Workspaces" })).toBeInTheDocument();
  });
});
