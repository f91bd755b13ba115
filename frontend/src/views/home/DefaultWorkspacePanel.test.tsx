import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { pagedAnswer } from "../../test/pagedList";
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

// Someone invited to a team is shown the invitation first and joins it there: the joined
// workspace becomes the Default one, and no workspace of their own is made.
it("shows pending invitations first and makes the joined team the Default Workspace", async () => {
  let chosen = false;
  const shell = installFakeShell({
    get_app_settings: () => ({ firstName: "Ben" }),
    home_memberships: () => [],
    team_my_invites: () => [{ id: "i1", workspaceId: "ws-ana", workspaceName: "Client Ñandú", role: "member", message: null, invitedByEmail: "ana@x.test", createdAt: 1 }],
    team_accept_invite: () => "ws-ana",
    account_pref_set: () => null,
  });
  render(<DefaultWorkspacePanel workspaces={[]} onChosen={() => (chosen = true)} onNotNow={() => undefined} />);
  expect(await screen.findByRole("heading", { name: /welcome to Tovelin! You.ve been invited to work with a team\./ })).toBeTruthy();
  expect(screen.getByText("ana@x.test invited you to Client Ñandú as Member.")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Accept" }));
  await waitFor(() => expect(chosen).toBe(true));
  expect(shell.calls.find((c) => c.cmd === "team_accept_invite")?.args).toEqual({ id: "i1" });
  expect(shell.calls.find((c) => c.cmd === "account_pref_set")?.args).toMatchObject({ key: "org_workspace_id", value: "ws-ana" });
  expect(shell.calls.some((c) => c.cmd === "create_workspace")).toBe(false);
});

// An invitation sent while the step is open shows without a restart: when the window comes to the
// front, and on the step's own round of asking.
it.each([
  ["the window comes to the front", async () => void window.dispatchEvent(new Event("focus"))],
  ["the step asks again", async () => void (await vi.advanceTimersByTimeAsync(15_000))],
])("shows an invitation that arrives while it is open when %s", async (_when, arrive) => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    let invites: unknown[] = [];
    installFakeShell({ get_app_settings: () => ({ firstName: "Ben" }), home_memberships: () => [], team_my_invites: () => invites });
    render(<DefaultWorkspacePanel workspaces={[]} onChosen={() => undefined} onNotNow={() => undefined} />);
    expect(await screen.findByRole("heading", { name: /create your Default Workspace/ })).toBeTruthy();
    invites = [{ id: "i1", workspaceId: "ws-ana", workspaceName: "Client Ñandú", role: "member", message: null, invitedByEmail: "ana@x.test", createdAt: 1 }];
    await arrive();
    expect(await screen.findByText("ana@x.test invited you to Client Ñandú as Member.")).toBeTruthy();
  } finally {
    vi.useRealTimers();
  }
});

// Each own workspace says how many unarchived contacts it holds; the count comes with a page of
// one row, never by reading the workspace's whole list into the page.
it("counts each own workspace's unarchived contacts without reading their lists", async () => {
  const lists: Record<string, { id: string; archivedAt: number | null }[]> = {
    w1: [{ id: "a", archivedAt: null }, { id: "b", archivedAt: 1_700_000_000 }, { id: "c", archivedAt: null }],
    w2: [{ id: "d", archivedAt: null }],
  };
  const shell = installFakeShell({
    get_app_settings: () => ({ firstName: "" }),
    home_memberships: () => [],
    contacts_list: (args) => {
      const list = lists[String(args.workspaceId)] ?? [];
      return pagedAnswer(list, args, { unarchived: list.filter((c) => c.archivedAt === null).length });
    },
  });
  const workspaces = [
    { id: "w1", name: "Studio", createdAt: "2024-03-01 10:00:00" },
    { id: "w2", name: "Side work" },
  ];
  render(<DefaultWorkspacePanel workspaces={workspaces} onChosen={() => undefined} onNotNow={() => undefined} />);
  expect(await screen.findByText("Created 2024 · 2 contacts")).toBeTruthy();
  expect(await screen.findByText("Yours · 1 contact")).toBeTruthy();
  const reads = shell.calls.filter((c) => c.cmd === "contacts_list").map((c) => c.args as { limit?: number });
  expect(reads).toHaveLength(2);
  for (const read of reads) expect(read.limit).toBe(1);
});

it("shows the empty logo box, not a broken picture, when the website's favicon fails to load", () => {
  installFakeShell({ get_app_settings: () => ({ firstName: "" }), home_memberships: () => [] });
  render(<DefaultWorkspacePanel workspaces={[]} onChosen={() => undefined} onNotNow={() => undefined} />);
  fireEvent.change(screen.getByPlaceholderText("yourcompany.com (optional)"), { target: { value: "127.0.0.1:9/walker" } });
  const box = screen.getByTitle("Upload a logo");
  const picture = box.querySelector("img")!;
  expect(picture.getAttribute("src")).toContain("domain=127.0.0.1");
  fireEvent.error(picture);
  expect(box.querySelector("img")).toBeNull();
  expect(box).toHaveTextContent("Logo");
});
