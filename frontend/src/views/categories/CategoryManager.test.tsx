import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { CategoryManager } from "./CategoryManager";

afterEach(() => removeFakeShell());

function managerShell() {
  let rows = [
    { id: "g", workspaceId: null, name: "General Work", chargeable: true, global: true },
    { id: "o", workspaceId: "w-1", name: "Own", chargeable: true, global: false },
  ];
  return installFakeShell({
    list_categories: () => rows,
    update_category: (a) => {
      rows = rows.map((r) => (r.id === a.id ? { ...r, name: String(a.name), chargeable: Boolean(a.chargeable) } : r));
      return null;
    },
    set_category_order: () => null,
    delete_category: (a) => {
      rows = rows.filter((r) => r.id !== a.id);
      return null;
    },
    create_category: (a) => {
      if (String(a.name).trim() === "") throw "Category name is required";
      const row = { id: "n", workspaceId: a.global ? null : "w-1", name: String(a.name), chargeable: Boolean(a.chargeable), global: Boolean(a.global) };
      rows = [...rows, row];
      return row;
    },
  });
}

describe("category manager", () => {
  it("renames, reorders, flips and deletes", async () => {
    const shell = managerShell();
    render(<CategoryManager workspaceId="w-1" />);
    const list = await screen.findByRole("list", { name: "Categories" });
    await within(list).findByText("Own");
    expect((screen.getAllByRole("button", { name: "Move up" })[0] as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Own" }));
    const field = screen.getByRole("textbox", { name: "Category name" });
    fireEvent.change(field, { target: { value: "  Design  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await within(list).findByText("Design");
    expect(shell.calls.find((c) => c.cmd === "update_category")?.args).toEqual({ id: "o", name: "Design", chargeable: true });
    fireEvent.click(screen.getAllByRole("button", { name: "Move down" })[0] as HTMLElement);
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "set_category_order")?.args).toEqual({ ids: ["o", "g"] }));
    fireEvent.click(screen.getByRole("switch", { name: "Design: chargeable" }));
    await waitFor(() => expect(screen.getByRole("switch", { name: "Design: chargeable" }).textContent).toBe("Non-chargeable"));
    const designRow = within(list).getByText("Design").closest("li") as HTMLElement;
    fireEvent.click(within(designRow).getByRole("button", { name: "Delete category" }));
    await waitFor(() => expect(within(list).queryByText("Design")).toBeNull());
  });

  it("asks before changing a global task and adds with the two check boxes", async () => {
    const shell = managerShell();
    render(<CategoryManager workspaceId="w-1" />);
    fireEvent.click(await screen.findByRole("switch", { name: "General Work: chargeable" }));
    const notice = screen.getByRole("alertdialog");
    expect(notice.textContent).toContain("“General Work” is a Global Task. Making it non-chargeable changes it in every Workspace");
    expect(shell.commands()).not.toContain("update_category");
    fireEvent.click(within(notice).getByRole("button", { name: "Make it non-chargeable everywhere" }));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "update_category")?.args).toEqual({ id: "g", name: "General Work", chargeable: false }));

    const name = screen.getByRole("textbox", { name: "New category name" });
    fireEvent.change(name, { target: { value: " Calls " } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Available in all workspaces" }));
    fireEvent.click(screen.getByRole("button", { name: "+ Add" }));
    await waitFor(() =>
      expect(shell.calls.find((c) => c.cmd === "create_category")?.args).toEqual({ workspaceId: "w-1", name: "Calls", chargeable: true, global: true }),
    );
    await waitFor(() => expect((name as HTMLInputElement).value).toBe(""));
    expect((screen.getByRole("checkbox", { name: "Available in all workspaces" }) as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "+ Add" })); // blank: nothing sent
    expect(shell.commands().filter((c) => c === "create_category")).toHaveLength(1);
  });
});
