import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { bookmarkLines } from "../../test/bookmarkLines";
import type { TabRecord } from "../../domain/tabStrip";
import { WorkspaceToolbar } from "./WorkspaceToolbar";
import { catchTypeAhead, stopTypeAhead } from "../../frame/typeAhead";

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

function tab(id: string, over: Partial<TabRecord> = {}): TabRecord {
  return {
    id,
    workspaceId: "w-1",
    url: `https://${id}.example.com/`,
    title: `Tab ${id}`,
    position: 0,
    isActive: false,
    isPinned: false,
    isFocused: false,
    isMuted: false,
    isIncognito: false,
    isAudible: false,
    isAsleep: false,
    ...over,
  };
}

const WORKSPACE = { id: "w-1", name: "Acme", colour: "#534AB7", homepageUrl: "https://home.example.com/" };

async function mount(tabs: TabRecord[], extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const shell = installFakeShell({
    get_workspace: () => WORKSPACE,
    get_tabs: () => tabs,
    reveal_active_tab: () => null,
    media_state: () => [],
    switch_tab: () => null,
    close_tab: () => null,
    create_tab: () => null,
    navigate_workspace: () => null,
    open_url_here: () => null,
    set_toolbar_expanded: () => null,
    get_url_zoom: () => 1,
    ...extra,
  }, "toolbar_w_1");
  renderWithReporter(<WorkspaceToolbar workspaceId="w-1" />);
  await waitFor(() => expect(screen.queryAllByRole("tab")).toHaveLength(tabs.length));
  await waitFor(() => expect(shell.listenerCount("tabs-changed-w-1")).toBe(1));
  return shell;
}

const calls = (shell: FakeShell, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("workspace toolbar", () => {
  it("starts from the window's tabs, places the active view and follows announced lists", async () => {
    const shell = await mount([tab("a", { isActive: true }), tab("p", { isPinned: true })]);
    expect(shell.commands()).toContain("reveal_active_tab");
    // Pinned first, with the icon only.
    const [first, second] = screen.getAllByRole("tab");
    expect(first).toHaveAttribute("data-tab-id", "p");
    expect(within(first!).queryByRole("button", { name: "Close tab" })).toBeNull();
    expect(second).toHaveAttribute("aria-selected", "true");

    act(() => shell.fire("tabs-changed-w-1", { tabs: [tab("a"), tab("b", { isActive: true, isMuted: true })] }));
    const rows = screen.getAllByRole("tab");
    expect(rows.map((r) => r.getAttribute("data-tab-id"))).toEqual(["a", "b"]);
    expect(rows[1]!.querySelector("[data-icon=muted]")).not.toBeNull();
    // A list of the wrong shape changes nothing.
    act(() => shell.fire("tabs-changed-w-1", { tabs: [{ id: 3 }] }));
    expect(screen.getAllByRole("tab")).toHaveLength(2);
  });

  it("opens the passwords page in a new tab from the lock beside the address field", async () => {
    const shell = await mount([tab("a", { isActive: true })]);
    fireEvent.click(screen.getByRole("button", { name: "Passwords" }));
    await waitFor(() => expect(calls(shell, "create_tab")).toEqual([{ workspaceId: "w-1", windowId: null, url: "tovelin://passwords", incognito: null }]));
  });

  it("takes the person back to the Home window from the workspace's badge", async () => {
    const shell = await mount([tab("a", { isActive: true })], { focus_home_window: () => null });
    fireEvent.click(screen.getByRole("button", { name: "Back to Home" }));
    await waitFor(() => expect(shell.commands()).toContain("focus_home_window"));
  });

  it("switches on click unless the tab is the only active one, and closes without switching", async () => {
    const shell = await mount([tab("a", { isActive: true }), tab("b")]);
    const [a, b] = screen.getAllByRole("tab");
    fireEvent.click(a!);
    fireEvent.click(b!);
    fireEvent.click(within(a!).getByRole("button", { name: "Close tab" }));
    await waitFor(() => expect(calls(shell, "close_tab")).toHaveLength(1));
    expect(calls(shell, "switch_tab")).toEqual([{ workspaceId: "w-1", windowId: null, tabId: "b" }]);
    expect(calls(shell, "close_tab")).toEqual([{ workspaceId: "w-1", windowId: null, tabId: "a" }]);
  });

  it("performs the actions of menu shortcuts and keys", async () => {
    const shell = await mount([tab("a", { isActive: true, isFocused: true }), tab("b"), tab("c", { isFocused: true })]);
    act(() => shell.fire("shortcut-w-1", "next-tab"));
    act(() => shell.fire("shortcut-w-1", "switch-last"));
    act(() => shell.fire("shortcut-w-1", "print"));
    fireEvent.keyDown(document, { key: "t", ctrlKey: true });
    fireEvent.keyDown(document, { key: "F11" });
    await waitFor(() => expect(shell.commands()).toContain("tab_group_fullscreen_toggle"));
    // Both switches go to the marked tab c; "print" is not a toolbar action.
    expect(calls(shell, "switch_tab").map((a) => a.tabId)).toEqual(["c", "c"]);
    expect(calls(shell, "create_tab")).toEqual([{ workspaceId: "w-1", windowId: null, url: null, incognito: null }]);
    expect(calls(shell, "tab_group_fullscreen_toggle")).toEqual([{ group: "w-1" }]);

    act(() => shell.fire("find-open-w-1", null));
    expect(screen.getByRole("search", { name: "Find in page" })).toBeInTheDocument();
    // The field has the focus as soon as the bar shows, so keys typed right after Ctrl+F land in it.
    const field = screen.getByRole("textbox", { name: "Find in page" }) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    // Keys typed at once stay, however long the page takes over them (nothing selects them later).
    fireEvent.change(field, { target: { value: "ap" } });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(field.selectionStart).toBe(2);
    expect(field.selectionEnd).toBe(2);
    // Ctrl+F on the open bar selects its term, so the next one replaces it.
    act(() => shell.fire("find-open-w-1", null));
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 2]);
  });

  it("submits by the address rules and holds a reported address while the user types", async () => {
    const shell = await mount([tab("a", { isActive: true, url: "tovelin://newtab", title: "New tab" })]);
    const field = screen.getByRole("textbox", { name: "Address" });
    expect(field).toHaveAttribute("placeholder", "Search the web or enter a URL");

    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "example.com" } });
    act(() => shell.fire("url-changed-w-1", "https://other.example.com/"));
    expect(field).toHaveValue("example.com");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(field).toHaveValue("https://other.example.com/");

    fireEvent.change(field, { target: { value: " example.com " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: "tovelin://calendar" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(calls(shell, "create_tab")).toHaveLength(1));
    expect(calls(shell, "open_url_here")).toEqual([{ workspaceId: "w-1", url: "example.com", windowId: null }]);
    expect(calls(shell, "create_tab")[0]).toMatchObject({ url: "tovelin://calendar" });

    act(() => shell.fire("tabs-changed-w-1", { tabs: [tab("a", { isActive: true })] }));
    fireEvent.change(field, { target: { value: "example.org" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(calls(shell, "navigate_workspace")).toEqual([{ workspaceId: "w-1", url: "example.org" }]));
  });

  // Ctrl+L in a window that is starting focuses the field before the window knows its first tab:
  // the address that arrives then must be selected as the focus selected the empty field, or the
  // keys typed next join its end ("https://www.example.com/tovelin://rates").
  it.each([
    ["the active tab's new address", (shell: FakeShell) => shell.fire("url-changed-w-1", "https://www.example.com/")],
    ["a tab that became active", (shell: FakeShell) => shell.fire("tabs-changed-w-1", { tabs: [tab("a"), tab("b", { isActive: true, url: "https://www.example.com/" })] })],
  ])("keeps %s selected when it arrives after the focus, so typing replaces it", async (_, arrive) => {
    const shell = await mount([tab("a", { isActive: true, url: "tovelin://newtab", title: "New tab" })]);
    const field = screen.getByRole("textbox", { name: "Address" }) as HTMLInputElement;
    act(() => field.focus());
    expect(field).toHaveValue("");
    act(() => arrive(shell));
    expect(field).toHaveValue("https://www.example.com/");
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
    await userEvent.keyboard("tovelin://rates");
    expect(field).toHaveValue("tovelin://rates");
    // Once something is typed, a later address is held and the selection left alone.
    act(() => shell.fire("url-changed-w-1", "https://later.example.com/"));
    expect(field).toHaveValue("tovelin://rates");
    expect([field.selectionStart, field.selectionEnd]).toEqual([15, 15]);
  });

  it("selects the whole address when a click brings the focus, and leaves later clicks alone", async () => {
    await mount([tab("a", { isActive: true, url: "https://a.example.com/page" })]);
    const field = screen.getByRole("textbox", { name: "Address" }) as HTMLInputElement;
    await waitFor(() => expect(field).toHaveValue("https://a.example.com/page"));
    const all = field.value.length;

    // The engine focuses on the press and puts the caret at the pointer before the release.
    fireEvent.mouseDown(field);
    field.focus();
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, all]);
    field.setSelectionRange(5, 5);
    expect(fireEvent.mouseUp(field)).toBe(false);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, all]);

    // With the focus already there, a click places the caret as usual.
    fireEvent.mouseDown(field);
    field.setSelectionRange(7, 7);
    expect(fireEvent.mouseUp(field)).toBe(true);
    expect([field.selectionStart, field.selectionEnd]).toEqual([7, 7]);

    // Once the keyboard has gone to the page (the toolbar's view lost the focus, or an address
    // was submitted), the next click is a focusing one again and selects the whole address.
    for (const leave of [() => fireEvent.blur(window), () => fireEvent.keyDown(field, { key: "Enter" })]) {
      field.focus();
      leave();
      expect(document.activeElement).not.toBe(field);
      fireEvent.mouseDown(field);
      field.focus();
      field.setSelectionRange(5, 5);
      expect(fireEvent.mouseUp(field)).toBe(false);
      expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
    }

    // A drag on the focusing press keeps the range it chose.
    field.blur();
    fireEvent.mouseDown(field);
    field.focus();
    field.setSelectionRange(2, 9);
    expect(fireEvent.mouseUp(field)).toBe(true);
    expect([field.selectionStart, field.selectionEnd]).toEqual([2, 9]);
  });

  it("asks for suggestions 110 ms after the last key, shows none when the call fails, and picks a tab suggestion", async () => {
    let answer: unknown = "not implemented: omnibox_suggest";
    const shell = await mount([tab("a", { isActive: true })], {
      omnibox_suggest: () => {
        if (typeof answer === "string") throw answer;
        return answer;
      },
    });
    vi.useFakeTimers();
    const field = screen.getByRole("textbox", { name: "Address" });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "ex" } });
    act(() => void vi.advanceTimersByTime(60));
    fireEvent.change(field, { target: { value: "exa" } });
    act(() => void vi.advanceTimersByTime(109));
    expect(calls(shell, "omnibox_suggest")).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(calls(shell, "omnibox_suggest")).toEqual([{ workspaceId: "w-1", query: "exa" }]);
    expect(screen.queryByRole("listbox")).toBeNull();

    answer = [
      { kind: "history", title: "Example", url: "https://example.com/", tabId: null, windowId: null },
      { kind: "tab", title: "Mail", url: "https://mail.example.com/", tabId: "t9", windowId: "torn_x" },
    ];
    fireEvent.change(field, { target: { value: "exam" } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(110)));
    vi.useRealTimers();
    const list = await screen.findByRole("listbox");
    expect(within(list).getByText("open tab")).toBeInTheDocument();
    await waitFor(() => expect(calls(shell, "set_toolbar_expanded")).toEqual([{ workspaceId: "w-1", expanded: true }]));

    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(calls(shell, "focus_window")).toEqual([{ label: "torn_x" }]));
    expect(calls(shell, "switch_tab")).toEqual([{ workspaceId: "w-1", windowId: "torn_x", tabId: "t9" }]);
    expect(screen.queryByRole("listbox")).toBeNull();
    await waitFor(() => expect(calls(shell, "set_toolbar_expanded").at(-1)).toEqual({ workspaceId: "w-1", expanded: false }));
  });

  it("opens the tab menu, closes other tabs one after the other and closes on an outside press", async () => {
    const shell = await mount([tab("p", { isPinned: true }), tab("a", { isActive: true }), tab("b"), tab("c")]);
    const a = screen.getAllByRole("tab")[1]!;
    fireEvent.contextMenu(a, { clientX: 40, clientY: 20 });
    const menu = screen.getByRole("menu", { name: "Tab menu" });
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Close Other Tabs" }));
    await waitFor(() => expect(calls(shell, "close_tab").map((c) => c.tabId)).toEqual(["b", "c"]));
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.contextMenu(a, { clientX: 40, clientY: 20 });
    expect(screen.getByRole("menu")).toBeInTheDocument();
    // The tab under the pointer shows no tooltip over the menu's entries while it is open.
    expect(a).not.toHaveAttribute("title");
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(a).toHaveAttribute("title");
  });

  it("bookmarks the tab of the tab menu, the active tab on the menu's shortcut and the page of the page's menu", async () => {
    const shell = await mount([tab("a", { isActive: true }), tab("b", { title: "" }), tab("i", { url: "tovelin://calendar" })], {
      toggle_bookmark: () => true,
    });
    const [, b, internal] = screen.getAllByRole("tab");
    fireEvent.contextMenu(b!, { clientX: 40, clientY: 20 });
    fireEvent.click(within(screen.getByRole("menu", { name: "Tab menu" })).getByRole("menuitem", { name: "Bookmark this Tab" }));
    expect(screen.queryByRole("menu")).toBeNull();
    // An internal page is no web address: nothing is bookmarked.
    fireEvent.contextMenu(internal!, { clientX: 40, clientY: 20 });
    fireEvent.click(within(screen.getByRole("menu", { name: "Tab menu" })).getByRole("menuitem", { name: "Bookmark this Tab" }));
    act(() => shell.fire("shortcut-w-1", "bookmark"));
    // The page's own menu: its address and title; other actions and internal addresses are not bookmarks.
    act(() => shell.fire("ctx-action-w-1", { action: "bookmark", ws: "w-1", url: "https://c.example.com/p?q=1", title: "Çafé — 東京" }));
    act(() => shell.fire("ctx-action-w-1", { action: "sticky", ws: "w-1", url: "https://d.example.com/", title: "" }));
    act(() => shell.fire("ctx-action-w-1", { action: "bookmark", ws: "w-1", url: "tovelin://calendar", title: "" }));
    await waitFor(() => expect(calls(shell, "toggle_bookmark")).toHaveLength(3));
    expect(calls(shell, "toggle_bookmark")).toEqual([
      { workspaceId: "w-1", url: "https://b.example.com/", title: "b.example.com" },
      { workspaceId: "w-1", url: "https://a.example.com/", title: "Tab a" },
      { workspaceId: "w-1", url: "https://c.example.com/p?q=1", title: "Çafé — 東京" },
    ]);
  });

  it("shows the bar's bookmarks and folders, stars the page and says when a bookmark was added", async () => {
    type Node = { id: string; kind: "folder" | "bookmark"; parentId: string; title: string; url: string | null; position: number };
    let nodes: Node[] = [
      { id: "f-work", kind: "folder", parentId: "bar", title: "Work", url: null, position: 0 },
      { id: "f-deep", kind: "folder", parentId: "f-work", title: "Deep", url: null, position: 1 },
      { id: "b-deep", kind: "bookmark", parentId: "f-deep", title: "Deeper", url: "https://deep.example.com/", position: 0 },
      { id: "b-news", kind: "bookmark", parentId: "bar", title: "News — 東京", url: "https://news.example.com/", position: 1 },
      { id: "b-docs", kind: "bookmark", parentId: "f-work", title: "Docs", url: "https://docs.example.com/", position: 0 },
      { id: "b-away", kind: "bookmark", parentId: "other", title: "Filed away", url: "https://away.example.com/", position: 0 },
    ];
    const shell = await mount([tab("a", { isActive: true }), tab("i", { url: "tovelin://calendar" })], {
      list_bookmark_tree: (args) => bookmarkLines(nodes, args),
      is_bookmarked: (args) => nodes.some((n) => n.url === args.url),
      toggle_bookmark: (args) => {
        const had = nodes.some((n) => n.url === args.url);
        nodes = had
          ? nodes.filter((n) => n.url !== args.url)
          : [...nodes, { id: "b-new", kind: "bookmark", parentId: "bar", title: String(args.title), url: String(args.url), position: 2 }];
        return !had;
      },
      rename_bookmark: () => null,
      delete_bookmark: () => null,
    });
    const bar = await screen.findByRole("toolbar", { name: "Bookmarks bar" });
    expect(within(bar).getAllByRole("button").map((b) => b.textContent)).toEqual(["Work", "News — 東京"]);
    const star = screen.getByRole("button", { name: "Bookmark this page" });
    expect(star).toHaveAttribute("aria-pressed", "false");
    expect(calls(shell, "is_bookmarked")).toEqual([{ workspaceId: "w-1", url: "https://a.example.com/" }]);

    // The star adds the page: a note says so, and the bar and the star follow the change event.
    fireEvent.click(star);
    expect(await screen.findByRole("status")).toHaveTextContent("Added to the bookmarks bar");
    expect(calls(shell, "toggle_bookmark")).toEqual([{ workspaceId: "w-1", url: "https://a.example.com/", title: "Tab a" }]);
    act(() => shell.fire("bookmarks-changed-w-1", null));
    await waitFor(() => expect(screen.getByRole("button", { name: "Remove this bookmark" })).toHaveAttribute("aria-pressed", "true"));
    await waitFor(() => expect(within(bar).getAllByRole("button").map((b) => b.textContent)).toEqual(["Work", "News — 東京", "Tab a"]));

    // A bookmark opens in the current tab; with Ctrl in a new one.
    fireEvent.click(within(bar).getByRole("button", { name: "News — 東京" }));
    fireEvent.click(within(bar).getByRole("button", { name: "News — 東京" }), { ctrlKey: true });
    // A folder lists what it holds, its subfolders' contents included; the window lets the menu cover the page.
    fireEvent.click(within(bar).getByRole("button", { name: "Work" }));
    const folder = screen.getByRole("menu", { name: "Folder Work" });
    expect(within(folder).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Docs", "Deeper"]);
    await waitFor(() => expect(calls(shell, "set_toolbar_expanded")).toContainEqual({ workspaceId: "w-1", expanded: true }));
    fireEvent.click(within(folder).getByRole("menuitem", { name: "Docs" }));
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(calls(shell, "navigate_workspace")).toHaveLength(2));
    expect(calls(shell, "navigate_workspace").map((c) => c.url)).toEqual(["https://news.example.com/", "https://docs.example.com/"]);
    expect(calls(shell, "create_tab")).toEqual([{ workspaceId: "w-1", windowId: null, url: "https://news.example.com/", incognito: null }]);

    // Its own menu renames (trimmed) and deletes.
    fireEvent.contextMenu(within(bar).getByRole("button", { name: "News — 東京" }), { clientX: 300, clientY: 90 });
    fireEvent.click(within(screen.getByRole("menu", { name: "Bookmark menu" })).getByRole("menuitem", { name: "Rename…" }));
    const rename = screen.getByRole("dialog", { name: "Rename bookmark" });
    fireEvent.change(within(rename).getByRole("textbox"), { target: { value: "  Nachrichten €  " } });
    fireEvent.click(within(rename).getByRole("button", { name: "Save" }));
    fireEvent.contextMenu(within(bar).getByRole("button", { name: "News — 東京" }), { clientX: 300, clientY: 90 });
    fireEvent.click(within(screen.getByRole("menu", { name: "Bookmark menu" })).getByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(calls(shell, "delete_bookmark")).toEqual([{ workspaceId: "w-1", id: "b-news" }]));
    expect(calls(shell, "rename_bookmark")).toEqual([{ workspaceId: "w-1", id: "b-news", title: "Nachrichten €" }]);

    // Removing gives no note; an internal page is never asked about and cannot be starred.
    fireEvent.click(screen.getByRole("button", { name: "Remove this bookmark" }));
    await waitFor(() => expect(calls(shell, "toggle_bookmark")).toHaveLength(2));
    act(() => shell.fire("tabs-changed-w-1", { tabs: [tab("a"), tab("i", { url: "tovelin://calendar", isActive: true })] }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Bookmark this page" })).toBeDisabled());
    expect(calls(shell, "is_bookmarked").some((c) => c.url === "tovelin://calendar")).toBe(false);
  });

  it("places a bar menu again once the view has grown over the page", async () => {
    const tall = window.innerHeight;
    try {
      await mount([tab("a", { isActive: true })], {
        list_bookmark_tree: (args) => bookmarkLines([{ id: "b-1", kind: "bookmark", parentId: "bar", title: "News", url: "https://news.example.com/", position: 0 }], args),
        is_bookmarked: () => false,
      });
      const item = await screen.findByRole("button", { name: "News" });
      // Still the toolbar's own height when the menu opens.
      Object.defineProperty(window, "innerHeight", { configurable: true, value: 100 });
      fireEvent.contextMenu(item, { clientX: 40, clientY: 150 });
      const menu = screen.getByRole("menu", { name: "Bookmark menu" });
      expect(menu.style.top).toBe("96px");
      Object.defineProperty(window, "innerHeight", { configurable: true, value: 800 });
      act(() => {
        window.dispatchEvent(new Event("resize"));
      });
      expect(menu.style.top).toBe("150px");
    } finally {
      Object.defineProperty(window, "innerHeight", { configurable: true, value: tall });
    }
  });

  it("leaves the bookmarks bar out while the workspace's bar holds nothing", async () => {
    await mount([tab("a", { isActive: true })], {
      list_bookmark_tree: (args) => bookmarkLines([{ id: "b-away", kind: "bookmark", parentId: "other", title: "Filed away", url: "https://away.example.com/", position: 0 }], args),
      is_bookmarked: () => false,
    });
    await waitFor(() => expect(screen.getByRole("button", { name: "Bookmark this page" })).toBeEnabled());
    expect(screen.queryByRole("toolbar", { name: "Bookmarks bar" })).toBeNull();
  });

  it("saves a tab or the page to the stickies under the site's name", async () => {
    const shell = await mount([tab("a", { isActive: true, url: "https://www.github.com/x", title: "github.com" })], { add_sticky: () => null });
    fireEvent.contextMenu(screen.getAllByRole("tab")[0]!, { clientX: 40, clientY: 20 });
    fireEvent.click(within(screen.getByRole("menu", { name: "Tab menu" })).getByRole("menuitem", { name: "Save to Stickies" }));
    expect(screen.queryByRole("menu")).toBeNull();
    act(() => shell.fire("ctx-action-w-1", { action: "sticky", ws: "w-1", url: "https://docs.example.org/guide", title: "Guide — 指南" }));
    act(() => shell.fire("ctx-action-w-1", { action: "sticky", ws: "w-1", url: "tovelin://calendar", title: "" }));
    await waitFor(() => expect(calls(shell, "add_sticky")).toHaveLength(2));
    expect(calls(shell, "add_sticky")).toEqual([
      { workspaceId: "w-1", name: "Github", url: "https://www.github.com/x", icon: null },
      { workspaceId: "w-1", name: "Guide — 指南", url: "https://docs.example.org/guide", icon: null },
    ]);
  });

  it("adds a note to the timesheet from the tab menu: empty notes wait, Ctrl+Enter saves, Escape closes", async () => {
    const shell = await mount([tab("a", { isActive: true })], { timer_add_note: () => null });
    const openNote = () => {
      fireEvent.contextMenu(screen.getAllByRole("tab")[0]!, { clientX: 40, clientY: 20 });
      fireEvent.click(within(screen.getByRole("menu", { name: "Tab menu" })).getByRole("menuitem", { name: "Add Note to Timesheet" }));
      return screen.getByRole("dialog", { name: "Add note to timesheet" });
    };
    let dialog = openNote();
    const field = within(dialog).getByPlaceholderText("What are you working on?");
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter", ctrlKey: true });
    expect(within(dialog).getByRole("button", { name: "Save note" })).toBeDisabled();
    fireEvent.change(field, { target: { value: "  Drafted the brief for Zoë 🎨  " } });
    fireEvent.keyDown(field, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls(shell, "timer_add_note")).toEqual([{ workspaceId: "w-1", text: "Drafted the brief for Zoë 🎨" }]);
    dialog = openNote();
    fireEvent.keyDown(within(dialog).getByRole("textbox"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls(shell, "timer_add_note")).toHaveLength(1);
  });

  it("sends the order a drag gives, pinned tabs first", async () => {
    const shell = await mount(
      [tab("p", { isPinned: true }), tab("a", { isActive: true }), tab("b"), tab("c")],
      { reorder_tabs: () => null },
    );
    const [pinned, , , c] = screen.getAllByRole("tab");
    const data = { setData: () => undefined, effectAllowed: "" };
    fireEvent.dragStart(c!, { dataTransfer: data });
    // Over the pinned tab, left of its middle: before it; pinned tabs still lead.
    fireEvent.dragOver(pinned!, { clientX: -1, dataTransfer: data });
    fireEvent.drop(pinned!, { dataTransfer: data });
    await waitFor(() => expect(calls(shell, "reorder_tabs")).toEqual([{ tabIds: ["p", "c", "a", "b"] }]));
  });

  it("suppresses the system context menu except over text fields", async () => {
    await mount([tab("a", { isActive: true })]);
    const onToolbar = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    screen.getByRole("button", { name: "Back" }).dispatchEvent(onToolbar);
    expect(onToolbar.defaultPrevented).toBe(true);
    const onField = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    screen.getByRole("textbox", { name: "Address" }).dispatchEvent(onField);
    expect(onField.defaultPrevented).toBe(false);
  });

  it("shows Stop loading while the active tab loads, and the wait note of its stall", async () => {
    const shell = await mount([tab("a", { isActive: true }), tab("b")], { stop_loading: () => null, workspace_reload: () => null });
    act(() => shell.fire("tab-loading-w-1", { tabId: "a", loading: true }));
    fireEvent.click(screen.getByRole("button", { name: "Stop loading" }));
    expect(screen.getByRole("button", { name: "Reload" })).toBeInTheDocument();
    await waitFor(() => expect(calls(shell, "stop_loading")).toEqual([{ tabId: "a" }]));

    act(() => shell.fire("tab-stall-waiting", { tabId: "b", url: "https://b.example.com/" }));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => shell.fire("tab-stall-waiting", { tabId: "a", url: "https://a.example.com/" }));
    expect(screen.getByRole("status")).toHaveAttribute("data-stall", "waiting");
    act(() => shell.fire("tab-stalled", { tabId: "a", url: "https://a.example.com/" }));
    act(() => shell.fire("tab-stall-clear", { tabId: "a" }));
    expect(screen.getByRole("status")).toHaveTextContent("a.example.com is not answering.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.queryByRole("status")).toBeNull();
    await waitFor(() => expect(calls(shell, "workspace_reload")).toEqual([{ workspaceId: "w-1" }]));
  });

  it("opens the downloads list in the toolbar while the downloads window is not offered", async () => {
    const shell = await mount([tab("a", { isActive: true })], {
      list_downloads: () => [
        { id: "d1", url: "https://files.example.com/r.pdf", filename: "r.pdf", path: "/tmp/r.pdf", totalBytes: 2048, receivedBytes: 2048, state: "completed", startedAt: 1 },
      ],
      open_download: () => {
        throw "No such file";
      },
    });
    fireEvent.keyDown(document, { key: "j", ctrlKey: true });
    const panel = await screen.findByRole("dialog", { name: "Downloads" });
    expect(calls(shell, "open_downloads")).toEqual([{ workspaceId: "w-1" }]);
    expect(await within(panel).findByText("r.pdf")).toBeInTheDocument();
    expect(within(panel).getByText(/2\.0 KB/)).toBeInTheDocument();
    fireEvent.click(within(panel).getByRole("button", { name: "Open" }));
    expect(await within(panel).findByText(/Moved or deleted/)).toBeInTheDocument();
  });

  // The window's focus came to the toolbar (Ctrl+L) while its page was still starting: the keys
  // typed before it could take them reach the address field, in order, with the ones after.
  it.each([
    { name: "all keys before the toolbar is up", before: "tovelin://rates\n", after: "" },
    { name: "the first keys before, the rest after", before: "to", after: "velin://rates\n" },
    { name: "a slip corrected before it was up", before: "tx\bovelin", after: "://rates\n" },
    { name: "the first keys held by the shell before the page ran", held: "tov", before: "e", after: "lin://rates\n" },
  ])("keys typed while the toolbar starts reach the address field: $name", async ({ held, before, after }) => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    catchTypeAhead(document);
    const type = (keys: string) => {
      for (const ch of keys) fireEvent.keyDown(document.body, { key: ch === "\n" ? "Enter" : ch === "\b" ? "Backspace" : ch });
    };
    try {
      if (held) window.__tovelinTypeAhead!(held);
      type(before);
      const shell = await mount([tab("a", { isActive: true, url: "https://start.example/" })]);
      // Keys after it are typed wherever the focus is now, as the engine delivers them.
      if (after) await userEvent.keyboard(after.replace("\n", "{Enter}"));
      await waitFor(() => expect(calls(shell, "create_tab")).toEqual([{ workspaceId: "w-1", windowId: null, url: "tovelin://rates", incognito: null }]));
      expect(calls(shell, "navigate_workspace")).toEqual([]);
    } finally {
      stopTypeAhead();
    }
  });

  // A new window learns its first tab and that tab's address only after it started: an address
  // typed into the field before then is the person's, and arrives whole.
  it("keeps an address typed before the window's first tab and its address are known", async () => {
    const shell = await mount([]);
    const field = screen.getByRole("textbox", { name: "Address" });
    await userEvent.click(field);
    await userEvent.keyboard("tovelin://rate");
    act(() => shell.fire("url-changed-w-1", "https://start.example/"));
    act(() => shell.fire("tabs-changed-w-1", { tabs: [tab("a", { isActive: true, url: "https://start.example/" })] }));
    expect(field).toHaveValue("tovelin://rate");
    await userEvent.keyboard("s{Enter}");
    await waitFor(() => expect(calls(shell, "create_tab")).toEqual([{ workspaceId: "w-1", windowId: null, url: "tovelin://rates", incognito: null }]));
    expect(calls(shell, "navigate_workspace")).toEqual([]);
    // Leaving the field shows the address of the tab that is active now.
    fireEvent.keyDown(field, { key: "Escape" });
    expect(field).toHaveValue("https://start.example/");
  });

  it("shows a download the page started beside the Downloads button, while it runs and when it ends", async () => {
    const entry = (id: string, state: string, startedAt: number) => ({
      id, url: `https://files.example.com/${id}.pdf`, filename: `${id}.pdf`, path: `/tmp/${id}.pdf`, totalBytes: 10, receivedBytes: 0, state, startedAt,
    });
    let list = [entry("old", "completed", 1)];
    const shell = await mount([tab("a", { isActive: true })], { list_downloads: () => list });
    await waitFor(() => expect(calls(shell, "list_downloads")).toHaveLength(1));
    // What was there before the window opened is not news.
    expect(document.querySelector("[data-download-note]")).toBeNull();
    const steps = [
      { state: "in_progress", note: "Downloading report.pdf", button: "Downloads - 1 in progress" },
      { state: "completed", note: "Downloaded report.pdf", button: "Downloads" },
      { state: "interrupted", note: "Download failed: report.pdf", button: "Downloads" },
    ];
    for (const step of steps) {
      list = [entry("report", step.state, 2), ...list.filter((e) => e.id !== "report")];
      act(() => shell.fire("downloads-changed-w-1", null));
      await waitFor(() => expect(document.querySelector("[data-download-note]")).toHaveTextContent(step.note));
      expect(screen.getByRole("button", { name: step.button })).toBeInTheDocument();
      expect(document.querySelector("[data-download-running]") !== null).toBe(step.state === "in_progress");
    }
    // A removal from the list says nothing.
    list = [];
    act(() => shell.fire("downloads-changed-w-1", null));
    await waitFor(() => expect(calls(shell, "list_downloads")).toHaveLength(5));
    await waitFor(() => expect(document.querySelector("[data-download-note]")).toHaveTextContent("Download failed: report.pdf"));
  });

  it("tears a tab out, moves it to a torn window and sends it to another workspace from the tab menu", async () => {
    const shell = await mount([tab("a", { isActive: true }), tab("b")], {
      list_torn_windows: () => [{ id: "torn_1", title: "Window 1" }],
      list_workspaces: () => [
        { id: "w-1", name: "Acme" },
        { id: "w-2", name: "Other" },
      ],
      tear_out_tab: () => null,
      move_tab: () => null,
      send_tab_to_workspace: () => null,
    });
    const b = screen.getAllByRole("tab")[1]!;
    const open = async () => {
      fireEvent.contextMenu(b, { clientX: 40, clientY: 20 });
      const menu = screen.getByRole("menu", { name: "Tab menu" });
      await waitFor(() => expect(within(menu).getByRole("menuitem", { name: "Move Tab to another Window" })).toBeInTheDocument());
      return menu;
    };
    fireEvent.click(within(await open()).getByRole("menuitem", { name: "Move Tab to New Window" }));
    await waitFor(() => expect(calls(shell, "tear_out_tab")).toEqual([{ workspaceId: "w-1", windowId: null, tabId: "b" }]));

    let menu = await open();
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Move Tab to another Window" }));
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Window 1" }));
    await waitFor(() => expect(calls(shell, "move_tab")).toEqual([{ workspaceId: "w-1", tabId: "b", fromWindow: null, toWindow: "torn_1" }]));

    menu = await open();
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Send Tab to another Workspace" }));
    expect(within(menu).queryByRole("menuitem", { name: "Acme" })).toBeNull();
    fireEvent.click(await within(menu).findByRole("menuitem", { name: "Other" }));
    await waitFor(() => expect(calls(shell, "close_tab")).toEqual([{ workspaceId: "w-1", windowId: null, tabId: "b" }]));
    expect(calls(shell, "send_tab_to_workspace")).toEqual([{ tabId: "b", targetWorkspaceId: "w-2" }]);
  });

  it("shares a tab with a teammate as a direct message of its title and address", async () => {
    let contactsAnswer: unknown = { contacts: [] };
    const shell = await mount([tab("a", { isActive: true }), tab("b", { title: "Plan – Ü€" })], {
      list_torn_windows: () => [],
      list_workspaces: () => [],
      chat_contacts: () => contactsAnswer,
      chat_create: () => ({ id: "conv-9", kind: "dm" }),
      chat_send: () => ({ message: null }),
    });
    const b = screen.getAllByRole("tab")[1]!;
    const openShare = () => {
      fireEvent.contextMenu(b, { clientX: 40, clientY: 20 });
      const menu = screen.getByRole("menu", { name: "Tab menu" });
      fireEvent.click(within(menu).getByRole("menuitem", { name: "Share Tab With" }));
      return menu;
    };
    expect(await within(openShare()).findByText("No teammates yet")).toBeInTheDocument();
    fireEvent.keyDown(document, { key: "Escape" });

    contactsAnswer = {
      contacts: [
        { accountId: "zed", name: "Zed", email: "zed@x.test", sharedWorkspaceIds: ["w-1"] },
        { accountId: "old", name: "Old", email: "old@x.test", former: true, sharedWorkspaceIds: ["w-1"] },
        { accountId: "amy", name: null, email: "amy@x.test", sharedWorkspaceIds: [] },
      ],
    };
    const menu = openShare();
    await within(menu).findByRole("menuitem", { name: "Zed" });
    const names = within(menu).getAllByRole("menuitem").map((item) => item.textContent);
    expect(names.slice(names.indexOf("Share Tab With") + 1, names.indexOf("Share Tab With") + 3)).toEqual(["Zed", "amy@x.test"]);
    expect(within(menu).queryByRole("menuitem", { name: "Old" })).toBeNull();
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Zed" }));
    await waitFor(() => expect(calls(shell, "chat_send")).toEqual([{ id: "conv-9", body: "Plan – Ü€\nhttps://b.example.com/" }]));
    expect(calls(shell, "chat_create")).toEqual([{ input: { kind: "dm", otherAccountId: "zed" } }]);
  });

  it("works as a torn-off window's toolbar: its own window's tabs and commands, and docking to main", async () => {
    const shell = installFakeShell({
      get_workspace: () => WORKSPACE,
      get_tabs: () => [tab("t", { isActive: true }), tab("u")],
      reveal_torn_tab: () => null,
      media_state: () => [],
      switch_tab: () => null,
      move_tab: () => null,
      open_url_here: () => null,
      create_tab: () => null,
      torn_reload: () => null,
      set_torn_toolbar_expanded: () => null,
      get_url_zoom: () => 1,
    }, "torntoolbar_torn_1");
    renderWithReporter(<WorkspaceToolbar workspaceId="w-1" windowId="torn_1" />);
    await waitFor(() => expect(screen.getAllByRole("tab")).toHaveLength(2));
    expect(calls(shell, "get_tabs")).toEqual([{ workspaceId: "w-1", windowId: "torn_1" }]);
    await waitFor(() => expect(calls(shell, "reveal_torn_tab")).toEqual([{ windowId: "torn_1" }]));
    expect(screen.queryByRole("button", { name: "Home" })).toBeNull();

    fireEvent.click(screen.getAllByRole("tab")[1]!);
    fireEvent.click(screen.getByRole("button", { name: "Dock to main" }));
    const field = screen.getByRole("textbox", { name: "Address" });
    expect(field).toHaveAttribute("placeholder", "Search or enter address");
    fireEvent.change(field, { target: { value: " example.com " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: "tovelin://calendar" } });
    fireEvent.keyDown(field, { key: "Enter" });
    act(() => (window as unknown as { __tovelinShortcut(a: string): void }).__tovelinShortcut("reload"));
    await waitFor(() => expect(calls(shell, "torn_reload")).toEqual([{ windowId: "torn_1" }]));
    expect(calls(shell, "switch_tab")).toEqual([{ workspaceId: "w-1", windowId: "torn_1", tabId: "u" }]);
    expect(calls(shell, "move_tab")).toEqual([{ workspaceId: "w-1", tabId: "t", fromWindow: "torn_1", toWindow: null }]);
    expect(calls(shell, "open_url_here")).toEqual([{ workspaceId: "w-1", url: "example.com", windowId: "torn_1" }]);
    expect(calls(shell, "create_tab")).toEqual([{ workspaceId: "w-1", windowId: "torn_1", url: "tovelin://bookmarks", incognito: null }]);

    // The back end asks the page to read its tabs again.
    act(() => (window as unknown as { __tovelinRefresh(): void }).__tovelinRefresh());
    await waitFor(() => expect(calls(shell, "get_tabs")).toHaveLength(2));
  });

  it.each([
    { window: "main", windowId: null, label: "toolbar_w_1" },
    { window: "torn-off", windowId: "torn_1", label: "torntoolbar_torn_1" },
  ])("finds and zooms in the $window window's own tab", async ({ windowId, label }) => {
    const key = windowId ?? "w-1";
    const shell = installFakeShell({
      get_workspace: () => WORKSPACE,
      get_tabs: () => [tab("t", { isActive: true })],
      reveal_active_tab: () => null,
      reveal_torn_tab: () => null,
      media_state: () => [],
      set_toolbar_expanded: () => null,
      set_torn_toolbar_expanded: () => null,
      get_url_zoom: () => 1,
      find_start: () => null,
      find_step: () => null,
      find_stop: () => null,
      zoom_active_tab: () => null,
    }, label);
    renderWithReporter(<WorkspaceToolbar workspaceId="w-1" windowId={windowId} />);
    await waitFor(() => expect(shell.listenerCount(`shortcut-${key}`)).toBe(1));

    act(() => shell.fire(`shortcut-${key}`, "find"));
    const input = screen.getByRole("textbox", { name: "Find in page" });
    fireEvent.change(input, { target: { value: "needle" } });
    await waitFor(() => expect(calls(shell, "find_start")).toEqual([{ workspaceId: "w-1", windowId, term: "needle" }]));
    act(() => shell.fire("find-state", { tabId: "t", count: 3, active: 1 }));
    expect(screen.getByText("1 of 3")).toBeInTheDocument();
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(input, { key: "Escape" });
    await waitFor(() => expect(calls(shell, "find_stop")).toEqual([{ workspaceId: "w-1", windowId }]));
    expect(calls(shell, "find_step")).toEqual([{ workspaceId: "w-1", windowId, forward: false }]);

    act(() => shell.fire(`shortcut-${key}`, "zoom-in"));
    act(() => shell.fire(`shortcut-${key}`, "zoom-out"));
    // The window's own zoom announcement shows the factor; its button resets it.
    act(() => shell.fire(`zoom-changed-${key}`, 1.25));
    const reset = screen.getByRole("button", { name: "125%" });
    expect(reset).toHaveAttribute("title", "Reset zoom to 100%");
    fireEvent.click(reset);
    await waitFor(() => expect(calls(shell, "zoom_active_tab")).toHaveLength(3));
    expect(calls(shell, "zoom_active_tab")).toEqual(
      ["in", "out", "reset"].map((action) => ({ workspaceId: "w-1", windowId, action })),
    );
  });
});
