import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { credentialsPageAnswer } from "../../test/credentialsPage";
import type { CredRow } from "../../domain/vaultList";
import { PasswordsScreen } from "./PasswordsScreen";

const NOW = Date.UTC(2026, 11, 17, 12);
const DAY = 86_400_000;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeShell();
});

interface Entry extends CredRow {
  password: string;
}

function entry(over: Partial<Entry> & { id: string; origin: string }): Entry {
  return {
    username: "",
    scope: "personal",
    workspaceId: null,
    workspaceName: null,
    workspaceColour: null,
    strength: 4,
    length: 12,
    reused: false,
    updatedAt: NOW - DAY,
    canReveal: true,
    password: "Pa55word!x12",
    ...over,
  };
}

const WORKSPACES = [
  { id: "w1", name: "Acme", colour: "#0a0", parentId: null, archivedAt: null },
  { id: "w2", name: "Acme Sub", colour: "#00a", parentId: "w1", archivedAt: null },
  { id: "w3", name: "Old", colour: "#aaa", parentId: null, archivedAt: "2026-01-01" },
];

/**
 * A stand-in for the vault's credential commands. A workspace's page holds what fills there: its
 * own entries and the personal ones (the kind kept from teams only outside `teams`).
 */
function installCredentials(entries: Entry[], extra: Record<string, (args: Record<string, unknown>) => unknown> = {}, teams: string[] = []) {
  const store = { entries: [...entries] };
  const fillsIn = (e: Entry, ws: string) => (e.scope.startsWith("personal") ? e.scope === "personal" || !teams.includes(ws) : e.workspaceId === ws);
  const find = (id: unknown) => {
    const e = store.entries.find((x) => x.id === id);
    if (!e) throw "not found";
    return e;
  };
  const shell = installFakeShell({
    vault_status: () => "unlocked",
    vault_sync_info: () => ({ sealedItems: store.entries.length, mergePending: false, hasBak: false, lastSyncMs: null, setAside: 0 }),
    list_all_credentials: (args) =>
      credentialsPageAnswer(
        store.entries.map(({ password: _secret, ...row }) => row),
        args,
        (row, ws) => store.entries.some((e) => e.id === row.id && fillsIn(e, ws)),
      ),
    list_workspaces: () => WORKSPACES,
    personal_fill_count: () => 0,
    pwshare_status: () => ({ iManage: false, pendingMigration: 0 }),
    reveal_credential: ({ id }) => {
      const e = find(id);
      if (!e.canReveal) throw "Shared passwords fill for you but are not shown.";
      return e.password;
    },
    update_credential: ({ id, username, password }) => {
      const e = find(id);
      e.username = String(username);
      e.password = String(password);
      return null;
    },
    delete_credential: ({ id }) => {
      store.entries = store.entries.filter((e) => e.id !== id);
      return null;
    },
    ...extra,
  });
  return { shell, store };
}

const rowOf = (host: string) => screen.getAllByTestId("login-row").find((r) => within(r).getByTestId("row-host").textContent === host) as HTMLElement;
const listedHosts = () => screen.queryAllByTestId("row-host").map((h) => h.textContent);
const sideBar = () => screen.getByRole("complementary", { name: "Vault filters" });
const details = () => screen.getByTestId("login-details");
const setup = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime });

describe("passwords manager, the list", () => {
  const mixed = () => [
    entry({ id: "p1", origin: "https://zoo.org", username: "keeper", scope: "personal", strength: 1 }),
    entry({ id: "x1", origin: "https://mail.example", username: "me", scope: "personal_xteam", reused: true }),
    entry({ id: "w1a", origin: "https://bank.com", username: "acct", scope: "workspace", workspaceId: "w1", workspaceName: "Acme", workspaceColour: "#0a0", reused: true }),
    entry({ id: "w1b", origin: "https://apple.com", username: "", scope: "tree", workspaceId: "w1", workspaceName: "Acme", updatedAt: NOW - 400 * DAY }),
    entry({ id: "w2a", origin: "https://cloud.net", username: "ops", scope: "workspace", workspaceId: "w2", workspaceName: "Acme Sub" }),
  ];

  it("in a workspace lists what fills there, personal logins included, and counts and scores that list", async () => {
    installCredentials(mixed());
    render(<PasswordsScreen workspaceId="w1" />);
    await waitFor(() => expect(listedHosts()).toEqual(["apple.com", "bank.com", "mail.example", "zoo.org"]));
    const side = sideBar();
    expect(within(side).getByRole("button", { name: /All items/ })).toHaveTextContent("All items4");
    expect(within(side).getByRole("button", { name: /All Workspaces/ })).toHaveTextContent("All Workspaces1");
    expect(within(side).getByRole("button", { name: /All except teams/ })).toHaveTextContent("All except teams1");
    // 1 weak, 2 reused and 1 old of the 4 listed: 100 - 100 × (2 + 2 + 0.5) ÷ 10 = 55
    expect(screen.getByLabelText("Vault score")).toHaveTextContent("Vault score 55");
    expect(screen.getByLabelText("Vault score")).toHaveTextContent("Fix 1 weak password to climb.");
    expect(screen.getByTestId("list-summary")).toHaveTextContent("4 items across 1 workspace");
    expect(within(rowOf("apple.com")).getByTestId("row-badge")).toHaveTextContent("Acme + subs");
    expect(within(rowOf("zoo.org")).getByTestId("row-badge")).toHaveTextContent("All workspaces");
    expect(within(rowOf("bank.com")).getByText("Reused")).toBeInTheDocument();
  });

  it("in a team workspace leaves out the logins kept from teams", async () => {
    installCredentials(mixed(), {}, ["w1"]);
    render(<PasswordsScreen workspaceId="w1" />);
    await waitFor(() => expect(listedHosts()).toEqual(["apple.com", "bank.com", "zoo.org"]));
  });

  it("after a CSV import into the personal vault, a workspace and Home show the same list and the same health", async () => {
    const user = setup();
    const imported = [
      entry({ id: "i0", origin: "http://127.0.0.1:3000", name: "müller-admin", username: "root", strength: 1 }),
      entry({ id: "i1", origin: "http://127.0.0.1:4000", username: "root", strength: 1 }),
      entry({ id: "i2", origin: "http://127.0.0.1:5000", username: "root", strength: 0 }),
      entry({ id: "i3", origin: "https://a.example", strength: 1 }),
      entry({ id: "i4", origin: "https://b.example", reused: true }),
      entry({ id: "i5", origin: "https://c.example", reused: true }),
      ...[6, 7, 8, 9].map((n) => entry({ id: `i${n}`, origin: `https://site${n}.example` })),
    ];
    const health = () => [screen.getByLabelText("Vault score").textContent, within(sideBar()).getByRole("button", { name: /^Weak/ }).textContent, within(sideBar()).getByRole("button", { name: /^Reused/ }).textContent];
    const { shell } = installCredentials(imported);
    const home = render(<PasswordsScreen workspaceId="" />);
    await waitFor(() => expect(listedHosts()).toHaveLength(10));
    const onHome = health();
    // 100 - 100 × (2×4 + 2) ÷ 25 = 60
    expect(onHome).toEqual(["Vault score 60Fix 4 weak passwords to climb.", "Weak4", "Reused2"]);
    home.unmount();

    render(<PasswordsScreen workspaceId="w1" />);
    await waitFor(() => expect(listedHosts()).toHaveLength(10));
    expect(health()).toEqual(onHome);
    expect(screen.queryByText(/Nothing here yet/)).toBeNull();
    // The three local sites keep their ports; the named one is listed under its name.
    expect(listedHosts()).toEqual(expect.arrayContaining(["müller-admin", "127.0.0.1:4000", "127.0.0.1:5000"]));
    expect(within(rowOf("müller-admin")).getByTestId("row-site")).toHaveTextContent("127.0.0.1:3000");
    await user.type(screen.getByRole("searchbox", { name: "Search" }), "muller");
    await waitFor(() => expect(listedHosts()).toEqual(["müller-admin"]));
    // The back end folds case and accents: the screen asks with what was typed.
    expect(shell.calls.filter((c) => c.cmd === "list_all_credentials").at(-1)?.args).toMatchObject({ workspaceId: "w1", search: "muller" });
  });

  it("everywhere: letter headings, side bar filters, search and the empty texts", async () => {
    const user = setup();
    installCredentials(mixed());
    render(<PasswordsScreen workspaceId="" />);
    await waitFor(() => expect(listedHosts()).toEqual(["apple.com", "bank.com", "cloud.net", "mail.example", "zoo.org"]));
    expect(screen.getAllByTestId("letter-heading").map((h) => h.textContent)).toEqual(["A", "B", "C", "M", "Z"]);
    // 1 weak, 2 reused, 1 old of 5: 100 - 100 × (2 + 2 + 0.5) ÷ 12.5 = 64
    expect(screen.getByLabelText("Vault score")).toHaveTextContent("Vault score 64");
    expect(screen.getByLabelText("Vault score")).toHaveTextContent("Fix 1 weak password to climb.");

    const cases: Array<[RegExp, string[], string]> = [
      [/^Weak/, ["zoo.org"], "1 item · Weak"],
      [/^Reused/, ["bank.com", "mail.example"], "2 items · Reused"],
      [/^Over a year old/, ["apple.com"], "1 item · Over a year old"],
      [/^All Workspaces/, ["zoo.org"], "1 item · All Workspaces"],
      [/^All except teams/, ["mail.example"], "1 item · All except teams"],
      [/^Acme Sub/, ["cloud.net"], "1 item · Acme Sub"],
      [/^Acme\s*2$/, ["apple.com", "bank.com"], "2 items · Acme"],
    ];
    for (const [entryName, hosts, summary] of cases) {
      await user.click(within(sideBar()).getByRole("button", { name: entryName }));
      // The back end answers the filtered page.
      await waitFor(() => expect(screen.getByTestId("list-summary")).toHaveTextContent(summary));
      expect(listedHosts()).toEqual(hosts);
    }
    await user.click(within(sideBar()).getByRole("button", { name: /^All items/ }));
    await user.type(screen.getByRole("searchbox", { name: "Search" }), "  ACME sub ");
    await waitFor(() => expect(listedHosts()).toEqual(["cloud.net"]));
    await user.clear(screen.getByRole("searchbox", { name: "Search" }));
    await user.type(screen.getByRole("searchbox", { name: "Search" }), "nowhere");
    expect(await screen.findByText("No matches.")).toBeInTheDocument();
  });

  it("with no credentials scores 100 and invites an Add or Import", async () => {
    installCredentials([]);
    render(<PasswordsScreen workspaceId="" />);
    expect(await screen.findByText("Nothing here yet - Add or Import to get started.")).toBeInTheDocument();
    expect(screen.getByLabelText("Vault score")).toHaveTextContent("Vault score 100");
    expect(screen.getByLabelText("Vault score")).toHaveTextContent("Save or import a password to begin.");
    expect(screen.queryByText("Tick rows to move them.")).toBeNull();
  });

  it("shows script and markup of every field as text", async () => {
    const user = setup();
    const nasty = "<img src=x onerror=alert(1)>";
    installCredentials([
      entry({
        id: "n1",
        origin: `https://evil.test/${nasty}`,
        username: `<script>alert(2)</script> 名前 😀`,
        scope: "workspace",
        workspaceId: "w9",
        workspaceName: `<b>${nasty}</b>`,
        password: `${nasty}"'&`,
      }),
    ]);
    const { container } = render(<PasswordsScreen workspaceId="" />);
    await waitFor(() => expect(listedHosts()).toEqual(["evil.test"]));
    const row = rowOf("evil.test");
    expect(within(row).getByTestId("row-username")).toHaveTextContent("<script>alert(2)</script> 名前 😀");
    expect(within(row).getByTestId("row-badge")).toHaveTextContent(`<b>${nasty}</b>`);
    expect(within(sideBar()).getByRole("button", { name: new RegExp("<b><img") })).toBeInTheDocument();
    await user.click(row);
    await user.click(within(details()).getByRole("button", { name: "Reveal" }));
    expect(within(details()).getByTestId("details-password")).toHaveTextContent(`${nasty}"'&`);
    expect(container.querySelector("img, script, b")).toBeNull();
  });
});

describe("passwords manager, one login", () => {
  const one = () => [entry({ id: "e1", origin: "https://site.example", username: "ann", password: "S3cret!pass99", length: 13, strength: 4 })];

  it("reveals through the back end and hides the password again after 30 seconds", async () => {
    const user = setup();
    const { shell } = installCredentials(one());
    render(<PasswordsScreen workspaceId="" />);
    await user.click(await screen.findByText("site.example"));
    const pane = details();
    expect(within(pane).getByTestId("details-password")).toHaveTextContent("•".repeat(13));
    expect(pane).toHaveTextContent("13 characters · Fort Knox");
    await user.click(within(pane).getByRole("button", { name: "Reveal" }));
    expect(within(pane).getByTestId("details-password")).toHaveTextContent("S3cret!pass99");
    expect(shell.calls.filter((c) => c.cmd === "reveal_credential").map((c) => c.args)).toEqual([{ id: "e1" }]);
    await act(async () => {
      vi.advanceTimersByTime(29_000);
    });
    expect(within(pane).getByTestId("details-password")).toHaveTextContent("S3cret!pass99");
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(within(pane).getByTestId("details-password")).toHaveTextContent("•".repeat(13));
  });

  it("copies the password and clears the clipboard 30 seconds later; a failed reveal copies nothing", async () => {
    const user = setup();
    let refuse = false;
    installCredentials(one(), {
      reveal_credential: () => {
        if (refuse) throw "vault is locked";
        return "S3cret!pass99";
      },
    });
    const written = vi.spyOn(navigator.clipboard, "writeText");
    render(<PasswordsScreen workspaceId="" />);
    await screen.findByText("site.example");
    await user.click(within(rowOf("site.example")).getByRole("button", { name: "Copy password (clears in 30s)" }));
    await waitFor(() => expect(written.mock.calls).toEqual([["S3cret!pass99"]]));
    expect(within(rowOf("site.example")).getByRole("button", { name: "Copied" })).toBeInTheDocument();
    await act(async () => {
      vi.advanceTimersByTime(29_900);
    });
    expect(written.mock.calls).toHaveLength(1);
    await act(async () => {
      vi.advanceTimersByTime(100);
    });
    expect(written.mock.calls).toEqual([["S3cret!pass99"], [""]]);

    await user.click(within(rowOf("site.example")).getByRole("button", { name: "Copy username" }));
    await waitFor(() => expect(written.mock.calls.at(-1)).toEqual(["ann"]));
    refuse = true;
    await user.click(within(rowOf("site.example")).getByRole("button", { name: "Copy password (clears in 30s)" }));
    await act(async () => {
      vi.advanceTimersByTime(31_000);
    });
    expect(written.mock.calls.at(-1)).toEqual(["ann"]);
  });

  it("keeps a shared login's secret out of reach and names the owner", async () => {
    const user = setup();
    const { shell } = installCredentials(
      [entry({ id: "t1", origin: "https://team.example", username: "ops", scope: "team", workspaceId: "w1", workspaceName: "Acme", canReveal: false, length: 0 })],
      {
        team_roster: () => ({
          members: [
            { email: "gone@x.test", name: "Former", role: "owner", status: "removed" },
            { email: "olga@x.test", name: "", role: "owner", status: "active" },
          ],
        }),
      },
    );
    render(<PasswordsScreen workspaceId="" />);
    await user.click(await screen.findByText("team.example"));
    const pane = details();
    expect(await within(pane).findByText("Shared by olga@x.test")).toBeInTheDocument();
    for (const name of ["Reveal", "Edit", "Delete", "Copy"]) expect(within(pane).queryByRole("button", { name })).toBeNull();
    expect(within(rowOf("team.example")).queryByRole("button", { name: /Copy password/ })).toBeNull();
    expect(within(pane).getByTestId("details-password")).toHaveTextContent("•".repeat(8));
    expect(shell.calls.find((c) => c.cmd === "team_roster")?.args).toEqual({ workspaceId: "w1" });
  });

  it("edits username and password without sending notes, and shows a refusal", async () => {
    const user = setup();
    let refusal: string | null = "Shared passwords fill for you but are not shown.";
    const { shell, store } = installCredentials(one(), {
      update_credential: ({ id, username, password }) => {
        if (refusal) throw refusal;
        const e = store.entries.find((x) => x.id === id);
        if (e) Object.assign(e, { username, password });
        return null;
      },
    });
    render(<PasswordsScreen workspaceId="" />);
    await user.click(await screen.findByText("site.example"));
    await user.click(within(details()).getByRole("button", { name: "Edit" }));
    const dialog = await screen.findByRole("dialog", { name: "Edit password" });
    expect(within(dialog).getByLabelText("Site")).toHaveValue("site.example");
    expect(within(dialog).getByLabelText("Site")).toBeDisabled();
    expect(within(dialog).getByLabelText("Username")).toHaveValue("ann");
    expect(within(dialog).getByLabelText("Password")).toHaveValue("S3cret!pass99");
    expect(within(dialog).queryByText("Save to")).toBeNull();

    await user.clear(within(dialog).getByLabelText("Username"));
    await user.type(within(dialog).getByLabelText("Username"), "ann ✓ <i>");
    await user.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Shared passwords fill for you but are not shown.");

    refusal = null;
    await user.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Edit password" })).toBeNull());
    expect(shell.calls.filter((c) => c.cmd === "update_credential").at(-1)?.args).toEqual({ id: "e1", username: "ann ✓ <i>", password: "S3cret!pass99" });
    expect(await within(rowOf("site.example")).findByText("ann ✓ <i>")).toBeInTheDocument();
  });

  it("deletes only after the confirmation and drops the focus", async () => {
    const user = setup();
    const { shell } = installCredentials(one());
    render(<PasswordsScreen workspaceId="" />);
    await user.click(await screen.findByText("site.example"));
    await user.click(within(details()).getByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("dialog", { name: "Delete password?" });
    expect(dialog).toHaveTextContent("Delete the saved login for site.example?");
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(shell.commands()).not.toContain("delete_credential");

    await user.click(within(details()).getByRole("button", { name: "Delete" }));
    await user.click(within(screen.getByRole("dialog", { name: "Delete password?" })).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Select a login to see its details.")).toBeInTheDocument();
    expect(listedHosts()).toEqual([]);
    expect(shell.calls.find((c) => c.cmd === "delete_credential")?.args).toEqual({ id: "e1" });
  });

  it("opens the site in the row's workspace, else the default workspace, else nowhere", async () => {
    const user = setup();
    let defaultWs: string | null = "w1";
    const { shell } = installCredentials(
      [
        entry({ id: "a", origin: "https://in-ws.example", scope: "workspace", workspaceId: "w2", workspaceName: "Acme Sub" }),
        entry({ id: "b", origin: "https://personal.example" }),
      ],
      { account_pref_get: () => defaultWs, open_workspace: () => null, create_tab: () => null },
    );
    render(<PasswordsScreen workspaceId="" />);
    await screen.findByText("in-ws.example");
    const opened = () => shell.calls.filter((c) => c.cmd === "open_workspace" || c.cmd === "create_tab").map((c) => [c.cmd, c.args]);

    await user.dblClick(rowOf("in-ws.example"));
    await user.dblClick(rowOf("personal.example"));
    await waitFor(() => expect(opened()).toHaveLength(4));
    expect(opened()).toEqual([
      ["open_workspace", { id: "w2" }],
      ["create_tab", { workspaceId: "w2", url: "https://in-ws.example" }],
      ["open_workspace", { id: "w1" }],
      ["create_tab", { workspaceId: "w1", url: "https://personal.example" }],
    ]);
    defaultWs = null;
    await user.dblClick(rowOf("personal.example"));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "account_pref_get")).toHaveLength(2));
    expect(opened()).toHaveLength(4);
  });
});

describe("passwords manager, moving", () => {
  const three = () => [
    entry({ id: "a", origin: "https://a.example", scope: "workspace", workspaceId: "w1", workspaceName: "Acme" }),
    entry({ id: "b", origin: "https://b.example", scope: "workspace", workspaceId: "w1", workspaceName: "Acme" }),
    entry({ id: "c", origin: "https://c.example", scope: "personal" }),
  ];

  it("moves the ticked rows through the menu and reports what was skipped", async () => {
    const user = setup();
    const answers: Array<unknown> = [{ moved: 0, skipped: 2 }, "Error: vault is locked"];
    const { shell } = installCredentials(three(), {
      move_credentials: () => {
        const next = answers.shift();
        if (typeof next === "string") throw next;
        return next;
      },
    });
    render(<PasswordsScreen workspaceId="w1" />);
    await screen.findByText("a.example");
    // The list's box keeps its place among what stands above it: a selection bar or a note that
    // came in above it would push the rows down under the pointer.
    const listBox = () => screen.getByLabelText("Logins").closest(".overflow-y-auto")!;
    const place = () => [...listBox().parentElement!.children].indexOf(listBox());
    const before = place();
    await user.click(screen.getByRole("checkbox", { name: "Tick a.example" }));
    expect(screen.getByLabelText("Selection")).toHaveTextContent("1 selected");
    expect(place()).toBe(before);
    // The workspace's list holds the personal login that fills there too.
    await user.click(screen.getByRole("button", { name: "Select all 3" }));
    expect(screen.getByLabelText("Selection")).toHaveTextContent("3 selected");
    await user.click(screen.getByRole("button", { name: "Move to…" }));
    const menu = screen.getByRole("menu", { name: "Move to" });
    expect(within(menu).getAllByRole("menuitem").map((m) => m.textContent)).toEqual([
      "This workspace only",
      "This workspace + subs",
      "All except teams",
      "All Workspaces",
      "  Acme Sub",
    ]);
    await user.click(within(menu).getByRole("menuitem", { name: "All Workspaces" }));
    expect(await screen.findByRole("status")).toHaveTextContent("0 moved - 2 skipped (already there, or shared with a team: use Keep private first).");
    expect(shell.calls.find((c) => c.cmd === "move_credentials")?.args).toEqual({ ids: ["a", "b", "c"], scope: "personal", workspaceId: null });
    expect(screen.queryByLabelText("Selection")).toBeNull();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(place()).toBe(before);
    await act(async () => {
      vi.advanceTimersByTime(6_000);
    });
    expect(screen.queryByRole("status")).toBeNull();
    expect(place()).toBe(before);

    await user.click(screen.getByRole("checkbox", { name: "Tick b.example" }));
    await user.click(screen.getByRole("button", { name: "Move to…" }));
    await user.click(screen.getByRole("menuitem", { name: "Acme Sub" }));
    expect(await screen.findByRole("status")).toHaveTextContent(/^vault is locked$/);
    expect(shell.calls.filter((c) => c.cmd === "move_credentials").at(-1)?.args).toEqual({ ids: ["b"], scope: "workspace", workspaceId: "w2" });
  });

  it("drags a row onto the side bar after 8 points of travel, and the drop does not focus it", async () => {
    const answers = [{ moved: 1, skipped: 0 }];
    const { shell } = installCredentials(three(), { move_credentials: () => answers.shift() });
    render(<PasswordsScreen workspaceId="" />);
    await screen.findByText("a.example");
    const row = rowOf("c.example");
    fireEvent.mouseDown(row, { button: 0, clientX: 100, clientY: 100 });
    // 4 + 3 = 7 points: not yet a drag.
    fireEvent.mouseMove(window, { clientX: 104, clientY: 103 });
    expect(screen.queryByText("Drop on a row to move it there.")).toBeNull();
    fireEvent.mouseMove(window, { clientX: 105, clientY: 103 });
    expect(screen.getByText("Drop on a row to move it there.")).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("1 password");
    // While dragging, both personal entries are offered as targets even when empty.
    const target = within(sideBar()).getByRole("button", { name: /^All except teams/ });
    fireEvent.mouseEnter(target);
    expect(target).toHaveAttribute("data-drop-over", "true");
    fireEvent.mouseUp(target);
    fireEvent.click(row);
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "move_credentials")?.args).toEqual({ ids: ["c"], scope: "personal_xteam", workspaceId: null }));
    expect(await screen.findByRole("status")).toHaveTextContent("1 moved.");
    expect(screen.getByText("Select a login to see its details.")).toBeInTheDocument();

    // Ticked rows travel together; a release outside the side bar moves nothing.
    fireEvent.click(screen.getByRole("checkbox", { name: "Tick a.example" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Tick b.example" }));
    fireEvent.mouseDown(rowOf("a.example"), { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 30, clientY: 10 });
    expect(screen.getByText("Drop on a row to move them there.")).toBeInTheDocument();
    fireEvent.mouseUp(rowOf("b.example"));
    expect(shell.calls.filter((c) => c.cmd === "move_credentials")).toHaveLength(1);
  });
});

describe("passwords manager, sharing and personal fills", () => {
  it("toggles team sharing, reconciles pending moves once, and counts personal fills", async () => {
    const user = setup();
    const { shell } = installCredentials(
      [entry({ id: "s", origin: "https://s.example", scope: "workspace", workspaceId: "w1", workspaceName: "Acme" })],
      {
        pwshare_status: () => ({ iManage: true, pendingMigration: 3 }),
        pwshare_reconcile_now: () => null,
        set_credential_shared: () => null,
        personal_fill_count: () => 1,
      },
    );
    render(<PasswordsScreen workspaceId="w1" />);
    expect(await screen.findByText("3 passwords waiting to move into the team vault. Unlock your vault, or wait for the next sync.")).toBeInTheDocument();
    expect(screen.getByText("1 password from your personal vault also fill here.")).toBeInTheDocument();
    await user.click(screen.getByText("s.example"));
    expect(within(details()).getByText("Not shared with your team.")).toBeInTheDocument();
    await user.click(within(details()).getByRole("button", { name: "Share with the team" }));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "set_credential_shared")?.args).toEqual({ id: "s", shared: true }));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "list_all_credentials").length).toBeGreaterThanOrEqual(3));
    expect(shell.commands().filter((c) => c === "pwshare_reconcile_now")).toHaveLength(1);
  });
});

describe("passwords screen banners", () => {
  it.each([
    ["a vault set up elsewhere", "unlocked", { mergePending: true, hasBak: true }, "Your account already has a vault", "Connect"],
    ["an older vault, unlocked", "unlocked", { mergePending: false, hasBak: true }, "Remembered its master password? Merge its passwords into your vault.", "Unlock & merge"],
    ["an older vault, locked", "locked", { mergePending: false, hasBak: true }, "Unlock your vault, then you can merge it in.", null],
  ] as const)("%s", async (_case, status, facts, text, button) => {
    installCredentials([], {
      vault_status: () => status,
      vault_sync_info: () => ({ sealedItems: 0, lastSyncMs: null, setAside: 0, ...facts }),
      get_vault_settings: () => ({ lockByDefault: true, autolockMins: 5, deviceUnlock: false, deviceKeyInKeyring: true }),
    });
    render(<PasswordsScreen workspaceId="" />);
    const banner = (await screen.findByText(text)).closest("[role=region]") as HTMLElement;
    expect(banner).not.toBeNull();
    expect(within(banner).queryAllByRole("button").map((b) => b.textContent)).toEqual(button ? [button] : []);
  });

  it("connecting from the banner reloads status, sync facts and the list", async () => {
    const user = setup();
    let pending = true;
    const { shell } = installCredentials([], {
      vault_sync_info: () => ({ sealedItems: 0, mergePending: pending, hasBak: false, lastSyncMs: null, setAside: 0 }),
      vault_adopt_cloud: () => {
        pending = false;
        return null;
      },
    });
    render(<PasswordsScreen workspaceId="" />);
    await user.click(await screen.findByRole("button", { name: "Connect" }));
    const dialog = screen.getByRole("dialog", { name: "Connect to your account vault" });
    await user.type(within(dialog).getByLabelText("Account master password"), "a");
    await user.type(within(dialog).getByLabelText("This device's master password"), "b");
    const before = shell.commands().filter((c) => c === "list_all_credentials").length;
    await user.click(within(dialog).getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(screen.queryByText("Your account already has a vault")).toBeNull());
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(shell.commands().filter((c) => c === "list_all_credentials").length).toBeGreaterThan(before));
  });
});
