import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { EditWorkspaceDialog, NewWorkspaceDialog } from "./WorkspaceDialogs";
import { workspaceRecord } from "../../test/homeFixtures";

type Counted = { __tovelinKeysGiven?: number; __tovelinKeysSeen?: number };

afterEach(() => {
  removeFakeShell();
  delete (window as Counted).__tovelinKeysGiven;
  delete (window as Counted).__tovelinKeysSeen;
});

const workspace = workspaceRecord("w1", "Acme");

const link = (extra: Record<string, unknown> = {}) => ({
  provider: "google",
  status: "connected",
  accountEmail: "ada@example.com",
  calendarId: "cal-1",
  calendarName: "Work",
  blocksTime: true,
  hideMirrors: false,
  roamingPending: false,
  firstPullInFlight: false,
  writeback: "ask",
  exportLocal: true,
  readOnlyRefused: null,
  ...extra,
});

function openDialog(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const shell = installFakeShell({ update_workspace_props: () => null, ...handlers });
  const onClose = vi.fn();
  const onSaved = vi.fn();
  render(<EditWorkspaceDialog workspace={workspace} onClose={onClose} onSaved={onSaved} />);
  return { shell, onClose, onSaved };
}

const dialog = () => screen.getByRole("dialog", { name: "Edit workspace" });

describe("edit dialog's Calendar group", () => {
  it.each([
    ["no link", () => link({ provider: null, status: null })],
    ["a link still choosing its calendar", () => link({ status: "choose_calendar" })],
    ["a link still connecting", () => link({ status: "connecting" })],
    ["an unknown write-back choice", () => link({ writeback: "sometimes" })],
    ["a back end without the command", () => {
      throw "not implemented: extcal_status";
    }],
  ])("is hidden for %s, and saving sends no calendar setting", async (_name, answer) => {
    const { shell, onSaved } = openDialog({ extcal_status: answer });
    await waitFor(() => expect(shell.commands()).toContain("extcal_status"));
    expect(shell.calls.find((c) => c.cmd === "extcal_status")!.args).toEqual({ workspaceId: "w1" });
    expect(within(dialog()).queryByText("Calendar")).toBeNull();
    expect(within(dialog()).queryByRole("switch")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(shell.commands().filter((c) => c.startsWith("extcal_set_"))).toEqual([]);
  });

  it.each([
    ["google", "connected", "Google Calendar", "Google Calendar"],
    ["ms", "needs_reauth", "Outlook", "Outlook calendar"],
  ])("names a %s link (%s) by its provider and starts from the stored choices", async (provider, status, name, word) => {
    openDialog({ extcal_status: () => link({ provider, status, writeback: "always", exportLocal: false }) });
    const group = await screen.findByTestId("calendar-group");
    expect(within(group).getByText("Calendar")).toBeInTheDocument();
    expect(within(group).getByText(`When you change an entry that came from ${name}`)).toBeInTheDocument();
    expect(within(group).getByRole("radio", { name: "Ask each time" })).not.toBeChecked();
    expect(within(group).getByRole("radio", { name: `Update ${name} for everyone` })).toBeChecked();
    expect(within(group).getByRole("radio", { name: "Keep changes in Tovelin" })).not.toBeChecked();
    const toggle = within(group).getByRole("switch", { name: `Add entries made in Tovelin to ${name}` });
    expect(toggle).toHaveAttribute("aria-checked", "false");
    expect(within(group).getByText(`Off: Tovelin only reads your ${word}.`)).toBeInTheDocument();
  });

  it("sends only the settings that changed, before the workspace's own", async () => {
    const { shell, onSaved, onClose } = openDialog({
      extcal_status: () => link(),
      extcal_set_writeback_pref: () => null,
      extcal_set_export_local: () => null,
    });
    const group = await screen.findByTestId("calendar-group");
    // A switch turned off and on again is no change.
    const toggle = within(group).getByRole("switch");
    await userEvent.click(toggle);
    await userEvent.click(toggle);
    await userEvent.click(within(group).getByRole("radio", { name: "Keep changes in Tovelin" }));
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(onClose).toHaveBeenCalled();
    expect(shell.calls.filter((c) => c.cmd !== "extcal_status").map((c) => [c.cmd, c.args.workspaceId ?? c.args.id, c.args.pref ?? c.args.on ?? c.args.name])).toEqual([
      ["extcal_set_writeback_pref", "w1", "never"],
      ["update_workspace_props", "w1", "Acme"],
    ]);
  });

  it("stops the save when a calendar setting fails, and a retry sends only what is still unsaved", async () => {
    let exportFails = true;
    const { shell, onSaved, onClose } = openDialog({
      extcal_status: () => link({ writeback: "never" }),
      extcal_set_writeback_pref: () => null,
      extcal_set_export_local: () => {
        if (exportFails) throw "poisoned lock: another task failed inside";
        return null;
      },
    });
    const group = await screen.findByTestId("calendar-group");
    await userEvent.click(within(group).getByRole("radio", { name: "Ask each time" }));
    await userEvent.click(within(group).getByRole("switch", { name: "Add entries made in Tovelin to Google Calendar" }));
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await within(dialog()).findByText("Calendar setting not saved - please try again")).toBeInTheDocument();
    expect(shell.commands()).not.toContain("update_workspace_props");
    expect(onSaved).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Save changes" })).toBeEnabled();

    exportFails = false;
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(shell.calls.filter((c) => c.cmd.startsWith("extcal_set_")).map((c) => c.args)).toEqual([
      { workspaceId: "w1", pref: "ask" },
      { workspaceId: "w1", on: false },
      { workspaceId: "w1", on: false },
    ]);
  });

  it("refuses a blank name before any calendar setting is sent", async () => {
    const { shell } = openDialog({ extcal_status: () => link(), extcal_set_writeback_pref: () => null });
    const group = await screen.findByTestId("calendar-group");
    await userEvent.click(within(group).getByRole("radio", { name: "Keep changes in Tovelin" }));
    await userEvent.clear(within(dialog()).getAllByRole("textbox")[0]!);
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    expect(screen.getByText("Name is required")).toBeInTheDocument();
    expect(shell.commands().filter((c) => c !== "extcal_status")).toEqual([]);
  });
});

describe("edit dialog's fields", () => {
  it("stop at the lengths the program keeps, so a save is never refused for length", async () => {
    const { shell, onSaved } = openDialog({ extcal_status: () => link({ provider: null, status: null }) });
    const name = within(dialog()).getAllByRole("textbox")[0]!;
    await userEvent.clear(name);
    await userEvent.click(name);
    await userEvent.paste("N".repeat(250));
    expect(name).toHaveValue("N".repeat(200));
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const saved = shell.calls.find((c) => c.cmd === "update_workspace_props")!.args;
    expect(JSON.stringify(saved)).toContain(`"${"N".repeat(200)}"`);
  });
});

describe("new workspace dialog and keys still on their way", () => {
  // A name typed fast and Create pressed at once: the window had given the page three more keys
  // than had reached it when the press came.
  function pressWithKeysOnTheirWay() {
    const shell = installFakeShell({ create_workspace: ({ input }) => ({ ...workspace, id: "n", ...(input as object) }) });
    const onClose = vi.fn();
    const onCreated = vi.fn();
    const view = render(<NewWorkspaceDialog onClose={onClose} onCreated={onCreated} />);
    const name = screen.getByPlaceholderText("Unnamed Workspace");
    const site = screen.getByPlaceholderText("Company website — finds the favicon");
    fireEvent.change(site, { target: { value: "walker.example" } });
    fireEvent.change(name, { target: { value: "Walker Stu" } });
    name.focus();
    const page = window as Counted;
    page.__tovelinKeysGiven = 13;
    page.__tovelinKeysSeen = 10;
    // A real press: the button takes the focus unless its mousedown says no.
    const create = screen.getByRole("button", { name: "Create workspace" });
    if (fireEvent.mouseDown(create)) create.focus();
    fireEvent.mouseUp(create);
    fireEvent.click(create);
    const lastKeysLand = () => {
      fireEvent.change(name, { target: { value: "Walker Studio" } });
      page.__tovelinKeysSeen = 13;
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "o" }));
    };
    return { shell, onClose, onCreated, view, lastKeysLand };
  }

  it("creates the workspace with the whole name once the last keys landed", async () => {
    const { shell, onCreated, lastKeysLand } = pressWithKeysOnTheirWay();
    // The press left the keyboard in the name field, where the last keys land.
    expect(screen.getByPlaceholderText("Unnamed Workspace")).toHaveFocus();
    // Nothing is created while keys are missing.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(shell.commands()).not.toContain("create_workspace");
    lastKeysLand();
    await waitFor(() => expect(onCreated).toHaveBeenCalledTimes(1));
    expect(shell.calls.filter((c) => c.cmd === "create_workspace").map((c) => c.args)).toEqual([
      { input: { name: "Walker Studio", colour: "#534AB7", companyUrl: "walker.example" } },
    ]);
  });

  it("creates nothing when the dialog is closed while the keys are waited for", async () => {
    const { shell, view, lastKeysLand } = pressWithKeysOnTheirWay();
    view.unmount();
    lastKeysLand();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(shell.commands()).not.toContain("create_workspace");
  });
});

describe("new workspace dialog's logo preview", () => {
  const favicon = (host: string) => `https://www.google.com/s2/favicons?sz=64&domain=${host}`;

  it("shows the initial when the website's favicon fails to load, and tries the next website typed", () => {
    installFakeShell({});
    const { container } = render(<NewWorkspaceDialog onClose={() => undefined} onCreated={() => undefined} />);
    fireEvent.change(screen.getByPlaceholderText("Unnamed Workspace"), { target: { value: "walker" } });
    const site = screen.getByPlaceholderText("Company website — finds the favicon");
    fireEvent.change(site, { target: { value: "walker.example" } });
    const picture = container.querySelector("img")!;
    expect(picture.getAttribute("src")).toBe(favicon("walker.example"));
    // Offline: the favicon service cannot be reached.
    fireEvent.error(picture);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByText("W")).toBeInTheDocument();
    fireEvent.change(site, { target: { value: "walker.test" } });
    expect(container.querySelector("img")?.getAttribute("src")).toBe(favicon("walker.test"));
  });
});
