import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { DEFAULT_APP_SETTINGS } from "../../ipc";
import { HomeScreen } from "./HomeScreen";
import { workspaceRecord } from "../../test/homeFixtures";

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const record = workspaceRecord;

function homeShell(list: Array<ReturnType<typeof record>>, prefs: Record<string, string | null> = {}, extra = {}) {
  return installFakeShell({
    list_workspaces: () => list,
    list_pending_workspaces: () => [],
    list_open_workspaces: () => [],
    account_pref_get: ({ key }) => prefs[String(key)] ?? null,
    account_pref_set: () => null,
    get_app_settings: () => ({ ...DEFAULT_APP_SETTINGS, firstName: "Ada" }),
    audio_state: () => [],
    media_state: () => [],
    open_workspace: () => null,
    ...extra,
  });
}

const cardNames = () => screen.getAllByRole("group").filter((g) => g.dataset.workspaceId).map((g) => g.getAttribute("aria-label"));

describe("home grid", () => {
  it("orders cards, stars one, opens one and shows markup in names as text", async () => {
    const shell = homeShell(
      [
        record("a", "<b>Acme</b>", { lastOpened: "2025-01-02" }),
        record("b", "Beta", { lastOpened: "2025-03-01" }),
        record("c", "Cobalt"),
        record("d", "Default Co"),
        record("a1", "Acme Sub", { parentId: "a" }),
        record("z", "Zed", { archivedAt: "2025-01-01" }),
      ],
      { org_workspace_id: "d", home_starred: '["c"]' },
    );
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Default Co", "Cobalt", "Beta", "<b>Acme</b>"]));
    expect(screen.getByText("<b>Acme</b>")).toBeInTheDocument();
    expect(document.querySelector("b")).toBeNull();
    expect(screen.getByText(/· 4 active/)).toBeInTheDocument();

    await userEvent.click(within(screen.getByRole("group", { name: "Beta" })).getByTitle("Make this a Priority Workspace"));
    expect(shell.calls.find((c) => c.cmd === "account_pref_set")!.args).toEqual({ key: "home_starred", value: '["c","b"]' });
    expect(cardNames()).toEqual(["Default Co", "Beta", "Cobalt", "<b>Acme</b>"]);
    expect(shell.commands()).not.toContain("open_workspace");

    await userEvent.click(screen.getByRole("group", { name: "Cobalt" }));
    expect(shell.calls.filter((c) => c.cmd === "open_workspace").map((c) => c.args)).toEqual([{ id: "c" }]);

    await userEvent.click(screen.getByRole("button", { name: "Archived" }));
    expect(cardNames()).toEqual(["Zed"]);
    expect(screen.getByText("1 archived")).toBeInTheDocument();
  });

  it("offers to close all open workspaces with their count in words of its own", async () => {
    const shell = homeShell([record("a", "Acme"), record("b", "Beta")], {}, { list_open_workspaces: () => ["a", "b"], close_all_workspaces: () => null });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    const button = await screen.findByRole("button", { name: "Close all 2 open" });
    expect(button).toHaveAttribute("title", "Close all open workspace windows");
    await userEvent.click(button);
    expect(shell.commands()).toContain("close_all_workspaces");
  });

  it("dropping the Default Workspace onto another card refuses with the rule's message", async () => {
    // jsdom has no pointer events; mouse events carry the same coordinates.
    vi.stubGlobal("PointerEvent", window.PointerEvent ?? MouseEvent);
    const shell = homeShell([record("d", "Home Co"), record("x", "Client")], { org_workspace_id: "d" });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Home Co", "Client"]));
    const target = screen.getByRole("group", { name: "Client" });
    target.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 200, right: 200, bottom: 200, x: 0, y: 0, toJSON: () => ({}) });
    document.elementFromPoint = () => target;
    // The hint's line is there before the drag, empty in this sort mode, so the drag's hint takes
    // its place instead of pushing the cards down under the pointer.
    const hint = document.querySelector("[data-grid-hint]");
    expect(hint).toBeEmptyDOMElement();
    vi.useFakeTimers();
    fireEvent.pointerDown(screen.getByRole("group", { name: "Home Co" }), { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 100, clientY: 100 });
    fireEvent.pointerMove(window, { clientX: 101, clientY: 100 });
    expect(document.querySelector("[data-grid-hint]")).toBe(hint);
    expect(hint).toHaveTextContent(/^Drop on the middle of a card/);
    // While a card is carried, the middle of the other card is marked as the place that nests,
    // and named once the pointer rests there.
    const zone = () => target.querySelector("[data-nest-zone]");
    expect(zone()).toHaveTextContent("Drop here to nest");
    act(() => vi.advanceTimersByTime(130));
    expect(zone()).toHaveTextContent("Drop to nest under Client");
    fireEvent.pointerUp(window);
    expect(zone()).toBeNull();
    vi.useRealTimers();
    expect(screen.getByText("Your Default Workspace stays top-level.")).toBeInTheDocument();
    expect(shell.calls.find((c) => c.cmd === "account_pref_set" && c.args.key === "home_sort")!.args.value).toBe("custom");
    expect(shell.commands()).not.toContain("nest_workspace");
    expect(shell.commands()).not.toContain("open_workspace");
  });
});

// The grid laid out as the window does: one row of 280-pixel cards with 20-pixel gaps, each card
// where its place in the document puts it, so a card that moves leaves the pointer.
function layOutGrid() {
  const cardsNow = () => screen.getAllByRole("group").filter((g) => g.dataset.workspaceId);
  for (const card of cardsNow()) {
    card.getBoundingClientRect = () => {
      const left = cardsNow().indexOf(card) * 300;
      return { left, top: 0, width: 280, height: 200, right: left + 280, bottom: 200, x: left, y: 0, toJSON: () => ({}) };
    };
  }
  document.elementFromPoint = (x: number, y: number) => (y >= 0 && y < 200 && x % 300 < 280 ? (cardsNow()[Math.floor(x / 300)] ?? null) : null);
}

describe("home grid drag", () => {
  // Alpha is carried over Gamma's edge (where a drop moves it) and, for the nest case, on into
  // Gamma's middle: the card under the pointer stays where it is the whole time.
  const cases = [
    { name: "resting on the edge, then in the middle, nests", path: [[610, 100], [730, 100]], dialog: "Nest this workspace?", order: ["a", "b", "g", "d"] },
    { name: "resting on the edge moves it there on release", path: [[610, 100]], dialog: null, order: ["b", "g", "a", "d"] },
  ];
  it.each(cases)("$name", async ({ path, dialog, order }) => {
    vi.stubGlobal("PointerEvent", window.PointerEvent ?? MouseEvent);
    const shell = homeShell([record("a", "Alpha"), record("b", "Beta"), record("g", "Gamma"), record("d", "Home Co")], {
      org_workspace_id: "d",
      home_sort: "custom",
      home_order: '["a","b","g","d"]',
    });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Alpha", "Beta", "Gamma", "Home Co"]));
    layOutGrid();
    vi.useFakeTimers();
    const gamma = screen.getByRole("group", { name: "Gamma" });
    fireEvent.pointerDown(screen.getByRole("group", { name: "Alpha" }), { button: 0, clientX: 100, clientY: 100 });
    for (const [x, y] of path) {
      fireEvent.pointerMove(window, { clientX: x, clientY: y });
      fireEvent.pointerMove(window, { clientX: x! + 1, clientY: y });
      act(() => vi.advanceTimersByTime(200));
      expect(cardNames()).toEqual(["Alpha", "Beta", "Gamma", "Home Co"]);
      expect(document.elementFromPoint(x! + 1, y!)).toBe(gamma);
    }
    if (!dialog) expect(gamma.querySelector("[data-move-mark]")).toHaveAttribute("data-move-mark", "after");
    else expect(gamma.querySelector("[data-nest-zone]")).toHaveTextContent("Drop to nest under Gamma");
    fireEvent.pointerUp(window);
    vi.useRealTimers();
    expect(document.querySelector("[data-move-mark]")).toBeNull();
    const stored = shell.calls.filter((c) => c.cmd === "account_pref_set" && c.args.key === "home_order").at(-1)!.args.value as string;
    expect(JSON.parse(stored)).toEqual(order);
    if (dialog) expect(screen.getByRole("heading", { name: dialog })).toBeInTheDocument();
    else expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("home grid drag while the preferences are read again", () => {
  // The account's first sync round can end while a card is carried, and Home then reads the stored
  // sort and order again: the cards must still stay as they were when the drag started.
  it("keeps the cards where they were when the drag started", async () => {
    vi.stubGlobal("PointerEvent", window.PointerEvent ?? MouseEvent);
    const prefs: Record<string, string | null> = { org_workspace_id: "d", home_sort: "custom", home_order: '["a","b","g","d"]' };
    const shell = homeShell([record("a", "Alpha"), record("b", "Beta"), record("g", "Gamma"), record("d", "Home Co")], prefs);
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Alpha", "Beta", "Gamma", "Home Co"]));
    layOutGrid();
    const gamma = screen.getByRole("group", { name: "Gamma" });
    fireEvent.pointerDown(screen.getByRole("group", { name: "Alpha" }), { button: 0, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(window, { clientX: 610, clientY: 100 });
    // What an earlier session had stored, read again mid-drag.
    prefs.home_order = '["g","d","a","b"]';
    act(() => shell.fire("sync-first-round", null));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    fireEvent.pointerMove(window, { clientX: 611, clientY: 100 });
    expect(cardNames()).toEqual(["Alpha", "Beta", "Gamma", "Home Co"]);
    expect(document.elementFromPoint(611, 100)).toBe(gamma);
    fireEvent.pointerUp(window);
  });
});

describe("home dialogs", () => {
  it("creates a workspace without a name, and the edit dialog refuses a blank name", async () => {
    const shell = homeShell([record("a", "Acme")], { org_workspace_id: "a" }, { create_workspace: (args: Record<string, unknown>) => record("n", "Unnamed", args.input as Record<string, unknown>) });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Acme"]));
    await userEvent.click(screen.getByRole("button", { name: "Add Workspace" }));
    await userEvent.click(screen.getByRole("button", { name: "Accent #16A34A" }));
    await userEvent.click(screen.getByRole("button", { name: "Create workspace" }));
    // The dialog waits for the keys typed before the click, then creates.
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "create_workspace").map((c) => c.args)).toEqual([{ input: { colour: "#16A34A" } }]));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await userEvent.click(within(screen.getByRole("group", { name: "Acme" })).getByRole("button", { name: "Workspace settings" }));
    const name = within(screen.getByRole("dialog", { name: "Edit workspace" })).getAllByRole("textbox")[0]!;
    await userEvent.clear(name);
    await userEvent.type(name, "   ");
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    expect(screen.getByText("Name is required")).toBeInTheDocument();
    expect(shell.commands()).not.toContain("update_workspace_props");
  });

  it("a browser profile chosen in the new-workspace dialog is imported into the new workspace", async () => {
    const profiles = [
      { browser: "chrome", dir: "Default", name: "Personal" },
      { browser: "edge", dir: "Profile 1", name: "Work" },
    ];
    let importFails = false;
    const shell = homeShell([record("a", "Acme")], { org_workspace_id: "a" }, {
      list_browser_profiles: () => profiles,
      create_workspace: ({ input }: Record<string, unknown>) => record("n", "Newco", input as Record<string, unknown>),
      import_browser_bookmarks: () => {
        if (importFails) throw "read bookmarks: No such file or directory";
        return { folders: 1, bookmarks: 3 };
      },
    });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Acme"]));
    const choose = async (name: RegExp) => {
      await userEvent.click(screen.getByRole("button", { name: "Import bookmarks from a browser" }));
      await userEvent.click(await within(screen.getByRole("dialog", { name: "Import bookmarks" })).findByRole("button", { name }));
    };

    await userEvent.click(screen.getByRole("button", { name: "Add Workspace" }));
    const dialog = screen.getByRole("dialog", { name: "New workspace" });
    await choose(/Personal/);
    // Choosing only picks: nothing is imported before the workspace exists.
    expect(screen.queryByRole("dialog", { name: "Import bookmarks" })).toBeNull();
    expect(within(dialog).getByText("Import from Chrome · Personal")).toBeInTheDocument();
    expect(shell.commands()).not.toContain("import_browser_bookmarks");
    await userEvent.click(within(dialog).getByRole("button", { name: "Don't import" }));
    expect(within(dialog).queryByText(/Import from/)).toBeNull();
    await choose(/Work/);
    expect(within(dialog).getByText("Import from Edge · Work")).toBeInTheDocument();

    await userEvent.type(within(dialog).getByPlaceholderText("Unnamed Workspace"), "Newco");
    await userEvent.click(within(dialog).getByRole("button", { name: "Create workspace" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New workspace" })).toBeNull());
    expect(shell.commands().filter((c) => c === "create_workspace" || c === "import_browser_bookmarks")).toEqual([
      "create_workspace",
      "import_browser_bookmarks",
    ]);
    expect(shell.calls.find((c) => c.cmd === "import_browser_bookmarks")!.args).toEqual({ workspaceId: "n", browser: "edge", dir: "Profile 1" });

    // A failed import is passed over: the workspace is made and the dialog closes as usual.
    importFails = true;
    await userEvent.click(screen.getByRole("button", { name: "Add Workspace" }));
    await choose(/Personal/);
    await userEvent.click(screen.getByRole("button", { name: "Create workspace" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New workspace" })).toBeNull());
    expect(shell.calls.filter((c) => c.cmd === "import_browser_bookmarks").at(-1)!.args).toEqual({ workspaceId: "n", browser: "chrome", dir: "Default" });
  });

  it("a failed create keeps the dialog and its bookmark choice, and imports nothing", async () => {
    const shell = homeShell([record("a", "Acme")], { org_workspace_id: "a" }, {
      list_browser_profiles: () => [{ browser: "chrome", dir: "Default", name: "Personal" }],
      create_workspace: () => {
        throw "database is locked";
      },
      import_browser_bookmarks: () => ({ folders: 0, bookmarks: 0 }),
    });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Acme"]));
    await userEvent.click(screen.getByRole("button", { name: "Add Workspace" }));
    await userEvent.click(screen.getByRole("button", { name: "Import bookmarks from a browser" }));
    await userEvent.click(await screen.findByRole("button", { name: /Personal/ }));
    await userEvent.click(screen.getByRole("button", { name: "Create workspace" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Create workspace" })).toBeEnabled());
    expect(screen.getByRole("dialog", { name: "New workspace" })).toBeInTheDocument();
    expect(screen.getByText("Import from Chrome · Personal")).toBeInTheDocument();
    expect(shell.commands()).not.toContain("import_browser_bookmarks");
  });

  it("delete forever waits for the exact name", async () => {
    homeShell([record("d", "Home Co"), record("z", "Zed Ltd", { archivedAt: "2025-01-01" })], { org_workspace_id: "d" });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await userEvent.click(await screen.findByRole("button", { name: "Archived" }));
    await userEvent.click(await screen.findByRole("button", { name: "Delete forever" }));
    const dialog = screen.getByRole("dialog", { name: "Delete Zed Ltd forever?" });
    const field = within(dialog).getByPlaceholderText("Zed Ltd");
    const button = within(dialog).getByRole("button", { name: "Delete forever" });
    for (const typed of ["zed ltd", "Zed  Ltd", "Zed"]) {
      await userEvent.clear(field);
      await userEvent.type(field, typed);
      expect(button).toBeDisabled();
    }
    await userEvent.clear(field);
    await userEvent.type(field, " Zed Ltd ");
    expect(button).toBeEnabled();
  });
});

describe("default workspace panel", () => {
  /** A new user without workspaces: the panel opens; answers the shell and the stored prefs. */
  async function newUser() {
    let list: Array<ReturnType<typeof record>> = [];
    const prefs: Record<string, string | null> = {};
    const shell = homeShell([], {}, {
      list_workspaces: () => list,
      account_pref_get: ({ key }: Record<string, unknown>) => prefs[String(key)] ?? null,
      account_pref_set: ({ key, value }: Record<string, unknown>) => {
        prefs[String(key)] = value as string;
        return null;
      },
      create_workspace: ({ input }: Record<string, unknown>) => {
        const created = record("n1", "Ada Ltd", input as Record<string, unknown>);
        list = [created];
        return created;
      },
      get_invoice_settings: () => {
        throw "not set up";
      },
    });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    const panel = await screen.findByRole("dialog", { name: "Default Workspace" });
    return { shell, prefs, panel };
  }

  it("a new user names a Default Workspace, which becomes the default", async () => {
    const { shell, prefs, panel } = await newUser();
    expect(await within(panel).findByText("Hi Ada, welcome to Tovelin! Let's create your Default Workspace.")).toBeInTheDocument();
    expect(within(panel).getByText("Nothing here yet - create your first Workspace on the left.")).toBeInTheDocument();
    const create = within(panel).getByRole("button", { name: "Create Workspace" });
    expect(create).toBeDisabled();
    await userEvent.type(within(panel).getByPlaceholderText("My company name"), "Ada Ltd");
    await userEvent.type(within(panel).getByPlaceholderText("yourcompany.com (optional)"), "ada.example{Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Default Workspace" })).toBeNull());
    expect(shell.calls.find((c) => c.cmd === "create_workspace")!.args).toEqual({
      input: { name: "Ada Ltd", colour: "#534AB7", homepageUrl: "https://ada.example", companyUrl: "https://ada.example" },
    });
    expect(prefs.org_workspace_id).toBe("n1");
    await waitFor(() => expect(cardNames()).toEqual(["Ada Ltd"]));
  });

  it("creates the workspace with the whole name when the click comes before the last keys were rendered", async () => {
    const { shell, panel } = await newUser();
    const field = within(panel).getByPlaceholderText("My company name");
    await userEvent.type(field, "Ådä Lt");
    // The last key is in the field but not yet in the panel's state; the click changes no focus.
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "Ådä Ltd");
    fireEvent.click(within(panel).getByRole("button", { name: "Create Workspace" }));
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "create_workspace")?.args).toEqual({ input: { name: "Ådä Ltd", colour: "#534AB7" } }));
  });

  it("the cards under the panel are not drawn while it covers them, and are again once it closes", async () => {
    homeShell([record("a", "Acme")]);
    render(<HomeScreen onSessionExpired={() => undefined} />);
    const panel = await screen.findByRole("dialog", { name: "Default Workspace" });
    const grid = () => screen.getByRole("group", { name: "Acme" }).closest(".overflow-y-auto")!;
    expect(grid().classList).toContain("invisible");
    await userEvent.click(within(panel).getByRole("button", { name: "Not now" }));
    expect(screen.queryByRole("dialog", { name: "Default Workspace" })).toBeNull();
    expect(grid().classList).not.toContain("invisible");
  });

  it("Not now hides the panel until the number of workspaces changes, also after a restart", async () => {
    const list = [record("a", "Acme")];
    const prefs: Record<string, string | null> = {};
    homeShell(list, prefs, { account_pref_set: ({ key, value }: Record<string, unknown>) => void (prefs[String(key)] = (value as string | null) ?? null) });
    const first = render(<HomeScreen onSessionExpired={() => undefined} />);
    const panel = await screen.findByRole("dialog", { name: "Default Workspace" });
    expect(within(panel).getByRole("button", { name: /Acme/ })).toBeInTheDocument();
    await userEvent.click(within(panel).getByRole("button", { name: "Not now" }));
    expect(screen.queryByRole("dialog", { name: "Default Workspace" })).toBeNull();
    first.unmount();

    // The next start keeps the answer while the workspaces are the same ...
    const again = render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Acme"]));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(screen.queryByRole("dialog", { name: "Default Workspace" })).toBeNull();
    again.unmount();

    // ... and asks again once their number changed.
    list.push(record("b", "Beta"));
    render(<HomeScreen onSessionExpired={() => undefined} />);
    expect(await screen.findByRole("dialog", { name: "Default Workspace" })).toBeInTheDocument();
  });
});

describe("home search", () => {
  it("asks once 150 ms after the last change, from two characters, and groups the hits", async () => {
    const shell = homeShell([record("a", "Acme")], { org_workspace_id: "a" }, {
      home_search: () => ({
        workspaces: [{ id: "a", name: "Acme", colour: "#000", logo: null, parentId: null, parentName: null }],
        stickies: [],
        tabs: [{ tabId: "t1", workspaceId: "a", workspaceName: "Acme", group: "torn_1", title: "", url: "https://mail.example/in" }],
        bookmarks: [],
      }),
      reveal_torn_tab: () => null,
      switch_tab: () => null,
    });
    render(<HomeScreen onSessionExpired={() => undefined} />);
    await waitFor(() => expect(cardNames()).toEqual(["Acme"]));
    vi.useFakeTimers();
    const box = screen.getByPlaceholderText("Search Workspaces, Stickies and open tabs");
    fireEvent.change(box, { target: { value: "a" } });
    act(() => vi.advanceTimersByTime(300));
    fireEvent.change(box, { target: { value: "ac" } });
    act(() => vi.advanceTimersByTime(100));
    fireEvent.change(box, { target: { value: "acm" } });
    act(() => vi.advanceTimersByTime(149));
    expect(shell.commands()).not.toContain("home_search");
    await act(async () => vi.advanceTimersByTime(1));
    vi.useRealTimers();
    expect(shell.calls.filter((c) => c.cmd === "home_search").map((c) => c.args)).toEqual([{ q: "acm" }]);
    const panel = await screen.findByRole("listbox", { name: "Search results" });
    expect(within(panel).getByText("Workspaces")).toBeInTheDocument();
    expect(within(panel).getByText("Open tabs")).toBeInTheDocument();
    expect(within(panel).getByText("Acme · mail.example")).toBeInTheDocument();

    await userEvent.click(within(panel).getByText("mail.example"));
    expect(box).toHaveValue("");
    await waitFor(() => expect(shell.commands().slice(-3)).toEqual(["open_workspace", "reveal_torn_tab", "switch_tab"]));
    expect(shell.calls.at(-1)!.args).toEqual({ workspaceId: "a", tabId: "t1", windowId: "torn_1" });
  });
});
