import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { credentialsPageAnswer } from "../../test/credentialsPage";
import { PasswordsScreen } from "./PasswordsScreen";

afterEach(() => removeFakeShell());

// Five thousand personal logins, host names in the list's (alphabetical) order.
const many = Array.from({ length: 5000 }, (_, i) => ({
  id: `c${i}`,
  origin: `https://site${String(i).padStart(4, "0")}.example`,
  username: `user${i}`,
  scope: "personal",
  workspaceId: null,
  workspaceName: null,
  workspaceColour: null,
  strength: 4,
  length: 14,
  reused: false,
  updatedAt: Date.now(),
  canReveal: true,
}));

function installMany() {
  return installFakeShell({
    vault_status: () => "unlocked",
    vault_sync_info: () => ({ sealedItems: many.length, mergePending: false, hasBak: false, lastSyncMs: null, setAside: 0 }),
    list_all_credentials: (args) => credentialsPageAnswer(many, args, () => true),
    list_workspaces: () => [],
    personal_fill_count: () => 0,
    pwshare_status: () => ({ iManage: false, pendingMigration: 0 }),
  });
}

describe("a vault of five thousand logins", () => {
  it("reads a page, counts the whole list, and searches and selects beyond what was read", async () => {
    const shell = installMany();
    render(<PasswordsScreen workspaceId="" />);
    await waitFor(() => expect(screen.getByTestId("list-summary")).toHaveTextContent(/^5000 items$/));
    const reads = shell.calls.filter((c) => c.cmd === "list_all_credentials");
    expect(reads[0]?.args).toMatchObject({ offset: 0, limit: 200, search: "", filter: "all" });
    expect(screen.getByRole("button", { name: /^All items/ })).toHaveTextContent("5000");

    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "SITE4" } });
    await waitFor(() => expect(screen.getByTestId("list-summary")).toHaveTextContent("1000 items"));
    const list = screen.getByRole("listbox", { name: "Logins" });
    expect(within(list).getAllByTestId("row-host")[0]).toHaveTextContent("site4000.example");
    fireEvent.click(within(list).getByRole("checkbox", { name: "Tick site4000.example" }));
    fireEvent.click(screen.getByRole("button", { name: "Select all 1000" }));
    // Every match is ticked, the 800 not yet read among them.
    await waitFor(() => expect(screen.getByLabelText("Selection")).toHaveTextContent("1000 selected"));
  });

  it("draws only the logins on screen and reaches the last one from the keyboard", async () => {
    installFakeShell({
      vault_status: () => "unlocked",
      vault_sync_info: () => ({ sealedItems: many.length, mergePending: false, hasBak: false, lastSyncMs: null, setAside: 0 }),
      list_all_credentials: (args) => credentialsPageAnswer(many, args, () => true),
      list_workspaces: () => [],
      personal_fill_count: () => 0,
      pwshare_status: () => ({ iManage: false, pendingMigration: 0 }),
    });
    render(<PasswordsScreen workspaceId="" />);
    const list = await screen.findByRole("listbox", { name: "Logins" });
    await waitFor(() => expect(within(list).getAllByTestId("login-row").length).toBeGreaterThan(0));
    const drawn = within(list).getAllByTestId("login-row");
    expect(drawn.length).toBeLessThan(40);
    expect(within(list).getAllByRole("option")[0]).toHaveAttribute("aria-setsize", "5000");

    within(list).getAllByRole("option")[0]!.focus();
    fireEvent.keyDown(document.activeElement!, { key: " " });
    // End reads the pages not yet read and lands on the very last login.
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    await waitFor(() => expect(document.activeElement).toHaveAttribute("aria-posinset", "5000"));
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(within(screen.getByTestId("login-details")).getAllByText(/site4999\.example/).length).toBeGreaterThan(0);
    expect(within(list).queryByText("site0000.example")).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(within(list).getByRole("checkbox", { name: "Tick site0000.example" })).toBeChecked();
  });
});
