import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { DefaultWorkspacePanel } from "./DefaultWorkspacePanel";

type Counted = { __tovelinKeysGiven?: number; __tovelinKeysSeen?: number };

afterEach(() => {
  removeFakeShell();
  delete (window as Counted).__tovelinKeysGiven;
  delete (window as Counted).__tovelinKeysSeen;
});

// A name typed fast and Create pressed at once: the window had given the page three more keys
// than had reached it when the press came, and the workspace must take the whole name.
it("creates the workspace with the keys still on their way when Create was pressed", async () => {
  const shell = installFakeShell({ get_app_settings: () => ({ firstName: "" }), home_memberships: () => [], create_workspace: () => ({ id: "w1", name: "Walker Studio" }) });
  render(<DefaultWorkspacePanel workspaces={[]} onChosen={() => undefined} onNotNow={() => undefined} />);
  const field = screen.getByPlaceholderText("My company name");
  fireEvent.change(field, { target: { value: "Walker Stu" } });
  field.focus();
  const page = window as Counted;
  page.__tovelinKeysGiven = 13;
  page.__tovelinKeysSeen = 10;
  // A real press: the button takes the focus unless its mousedown says no. The keyboard stays in
  // the field, where the last keys land.
  const create = screen.getByRole("button", { name: "Create Workspace" });
  if (fireEvent.mouseDown(create)) create.focus();
  fireEvent.mouseUp(create);
  fireEvent.click(create);
  expect(field).toHaveFocus();
  // The last three keys land after the press.
  fireEvent.change(field, { target: { value: "Walker Studio" } });
  page.__tovelinKeysSeen = 13;
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "o" }));
  await waitFor(() => expect(shell.calls.find((c) => c.cmd === "create_workspace")).toBeDefined());
  expect(shell.calls.find((c) => c.cmd === "create_workspace")!.args).toMatchObject({ input: { name: "Walker Studio" } });
});
