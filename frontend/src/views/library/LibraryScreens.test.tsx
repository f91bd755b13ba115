import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Profiler } from "react";
import { CHANGE_GATHER_MS } from "../../hooks/useReadOnChanges";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { pagedAnswer } from "../../test/pagedList";
import { bookmarkLines, type Node } from "../../test/bookmarkLines";
import { filterByText } from "../../domain/library";
import { BookmarksView } from "./BookmarksView";
import { forgetScrollPositions } from "../../components/WindowedList";
import { HistoryView } from "./HistoryView";
import { ImportDialog } from "./ImportDialog";
import { NewTabPage } from "./NewTabPage";

// The lists remember their scroll position by workspace; a test that ended at the last line must
// not open the next one's list there.
afterEach(() => {
  removeFakeShell();
  forgetScrollPositions();
});

const look = { id: "w1", name: "Acme", colour: "#336699", logo: null, parentId: null };

// "list_history" as the back end answers it: a page of the visits that hold the search, or the newest 2,000.
const historyAnswer = (visits: Array<{ title: string; url: string }>, args: Record<string, unknown>) =>
  typeof args.limit === "number" ? pagedAnswer(filterByText(visits, String(args.search ?? "")), args) : visits.slice(0, 2000);

describe("history view", () => {
  const now = () => new Date(2026, 11, 15, 0, 10);
  const entry = (id: string, d: number, h: number, url = `https://${id}.test/page`, title = id) => ({
    id,
    url,
    title,
    visitedAt: new Date(2026, 11, d, h).getTime(),
  });

  it("groups by day, filters by address, removes rows and clears after confirming", async () => {
    const fake = installFakeShell({
      get_workspace: () => look,
      list_history: (args) => historyAnswer([entry("late", 15, 0), entry("yday", 14, 23, "https://www.docs.com:8080/x", "")], args),
      delete_history_entry: () => null,
      clear_history: () => null,
    });
    render(<HistoryView workspaceId="w1" now={now} />);
    expect(await screen.findByText("Today")).toBeInTheDocument();
    expect(screen.getByText("Yesterday")).toBeInTheDocument();
    expect(screen.getByText("docs.com")).toBeInTheDocument(); // port and www. dropped
    expect(screen.getByText("Docs")).toBeInTheDocument(); // an empty title shows the site name
    // Visit times on the 24-hour clock the calendar uses, midnight as 00, not 12 AM or 24.
    expect(screen.getByText("23:00")).toBeInTheDocument();
    expect(screen.getByText("00:00")).toBeInTheDocument();

    await userEvent.type(screen.getByPlaceholderText("Search history"), "DOCS.COM");
    await waitFor(() => expect(screen.queryByText("Today")).toBeNull());
    expect(fake.calls.filter((c) => c.cmd === "list_history").at(-1)?.args).toMatchObject({ search: "DOCS.COM", offset: 0 });
    await userEvent.clear(screen.getByPlaceholderText("Search history"));
    await userEvent.type(screen.getByPlaceholderText("Search history"), "nothing");
    expect(await screen.findByText("No matches.")).toBeInTheDocument();
    await userEvent.clear(screen.getByPlaceholderText("Search history"));
    await screen.findByText("Today");

    await userEvent.click(screen.getAllByRole("button", { name: "Remove from history" })[0]!);
    expect(fake.calls.find((c) => c.cmd === "delete_history_entry")?.args).toEqual({ id: "late" });

    await userEvent.click(screen.getByRole("button", { name: "Clear all" }));
    const dialog = screen.getByRole("dialog", { name: "Clear all history?" });
    expect(within(dialog).getByText("This clears your browsing history for this workspace. It can't be undone.")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Clear all" }));
    expect(fake.commands()).toContain("clear_history");
    expect(await screen.findByText("No history yet.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear all" })).toBeDisabled();
  });

  it("fetches the list again when a delete fails, and opens a row in a new tab", async () => {
    let lists = 0;
    const fake = installFakeShell({
      get_workspace: () => look,
      list_history: (args) => {
        lists += 1;
        return historyAnswer([entry("a", 15, 0)], args);
      },
      delete_history_entry: () => {
        throw "disk full";
      },
      create_tab: () => null,
      focus_workspace_windows: () => null,
    });
    render(<HistoryView workspaceId="w1" now={now} />);
    await screen.findByText("a");
    await userEvent.click(screen.getByRole("button", { name: "Remove from history" }));
    await waitFor(() => expect(lists).toBe(2));
    expect(await screen.findByText("a")).toBeInTheDocument();
    await userEvent.click(screen.getByText("a"));
    await waitFor(() => expect(fake.commands().slice(-2)).toEqual(["create_tab", "focus_workspace_windows"]));
    expect(fake.calls.find((c) => c.cmd === "create_tab")?.args).toEqual({ workspaceId: "w1", url: "https://a.test/page" });
  });

  it("reads five thousand visits in pages, draws a window of them and opens the last one from the keyboard", async () => {
    const visits = Array.from({ length: 5000 }, (_, i) => entry(`v${i}`, 15 - Math.floor(i / 1000), 0));
    const fake = installFakeShell({
      get_workspace: () => look,
      list_history: (args) => historyAnswer(visits, args),
      create_tab: () => null,
      focus_workspace_windows: () => null,
    });
    render(<HistoryView workspaceId="w1" now={now} />);
    const list = await screen.findByRole("list", { name: "Visits" });
    await within(list).findByText("v0");
    expect(within(list).getAllByRole("listitem").length).toBeLessThan(60);
    within(list).getAllByRole("listitem")[0]!.focus();
    expect(fake.calls.filter((c) => c.cmd === "list_history").map((c) => c.args)).toEqual([{ workspaceId: "w1", search: "", offset: 0, limit: 300 }]);
    // End reads the rest, page after page, and lands on the oldest visit, past every page.
    await userEvent.keyboard("{End}");
    // Reading and drawing the other 4,700 visits took 13 s on a loaded machine: this wait has its own deadline.
    await waitFor(() => expect(document.activeElement).toHaveTextContent("v4999"), { timeout: 40_000 });
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "create_tab")?.args).toEqual({ workspaceId: "w1", url: "https://v4999.test/page" }));
    expect(within(list).queryByText("v0")).toBeNull();
  }, 60_000);

  it("groups the visits read once for them, not again at each key typed in the search box", async () => {
    // Against the real clock, as the history window runs: visits of days that are words, not Today.
    const day = (back: number) => new Date(Date.now() - back * 86_400_000).setHours(12, 0, 0, 0);
    const visits = Array.from({ length: 600 }, (_, i) => ({ id: `v${i}`, url: `https://v${i}.test/`, title: `v${i}`, visitedAt: day(3 + Math.floor(i / 200)) }));
    installFakeShell({ get_workspace: () => look, list_history: (args) => historyAnswer(visits, args) });
    // Another workspace: the list keeps each workspace's scroll place, and w1's was left at its end.
    render(<HistoryView workspaceId="w2" />);
    await within(await screen.findByRole("list", { name: "Visits" })).findByText("v0");
    const worded = vi.spyOn(Date.prototype, "toLocaleDateString");
    try {
      // Typed faster than the search waits for: the list read is the same, so is its grouping.
      fireEvent.change(screen.getByPlaceholderText("Search history"), { target: { value: "v" } });
      fireEvent.change(screen.getByPlaceholderText("Search history"), { target: { value: "v1" } });
      expect(screen.getByPlaceholderText("Search history")).toHaveValue("v1");
      expect(worded).not.toHaveBeenCalled();
    } finally {
      worded.mockRestore();
    }
  });
});

describe("new-tab page", () => {
  const handlers = (history: object[]) => ({
    get_workspace: () => look,
    list_stickies: () => [{ id: "s", workspaceId: "w1", name: "Pinned", url: "https://pin.test/", icon: null, position: 0 }],
    list_bookmarks: () => [{ id: "b", url: "https://bm.test/", title: "" }],
    list_history: () => history,
    open_url_here: () => null,
  });
  const visits = [
    { id: "h2", url: "https://news.test/b", title: "Newer", visitedAt: 2 },
    { id: "h1", url: "https://news.test/a", title: "Older", visitedAt: 1 },
  ];

  it("shows the sections, one recent tile per host, and opens typed text in place", async () => {
    const fake = installFakeShell(handlers(visits));
    render(<NewTabPage workspaceId="w1" isPrivate={false} />);
    expect(await screen.findByText("Pinned")).toBeInTheDocument();
    expect(await screen.findByText("bm.test")).toBeInTheDocument();
    expect(await screen.findByText("Newer")).toBeInTheDocument();
    expect(screen.queryByText("Older")).toBeNull();
    const box = screen.getByPlaceholderText("Search the web or enter a URL");
    await userEvent.type(box, "   {enter}");
    expect(fake.commands()).not.toContain("open_url_here");
    await userEvent.type(box, " cats {enter}");
    expect(fake.calls.find((c) => c.cmd === "open_url_here")?.args).toEqual({ workspaceId: "w1", url: "cats" });
  });

  it("a private page shows the notice and never the recent sites or the hint", async () => {
    installFakeShell({ ...handlers(visits), list_stickies: () => [], list_bookmarks: () => [] });
    render(<NewTabPage workspaceId="w1" isPrivate />);
    expect(await screen.findByText("You're browsing privately", { exact: false })).toBeInTheDocument();
    await screen.findByText("Acme");
    expect(screen.queryByText("Recent")).toBeNull();
    expect(screen.queryByText(/will appear here/)).toBeNull();
  });

  it("shows the workspace's initial when its logo fails to load", async () => {
    installFakeShell({ ...handlers([]), get_workspace: () => ({ ...look, logo: "https://logo.test/acme.png" }) });
    const { container } = render(<NewTabPage workspaceId="w1" isPrivate={false} />);
    await waitFor(() => expect(container.querySelector('img[src="https://logo.test/acme.png"]')).not.toBeNull());
    fireEvent.error(container.querySelector('img[src="https://logo.test/acme.png"]')!);
    expect(container.querySelector('img[src="https://logo.test/acme.png"]')).toBeNull();
    expect(screen.getByText("A")).toBeInTheDocument();
  });

  it("an empty workspace shows the hint", async () => {
    installFakeShell({ ...handlers([]), list_stickies: () => [], list_bookmarks: () => [] });
    render(<NewTabPage workspaceId="w1" isPrivate={false} />);
    expect(await screen.findByText("Your Stickies, bookmarks and recent sites will appear here as you use this workspace.")).toBeInTheDocument();
  });
});


describe("bookmarks view", () => {
  const tree: Node[] = [
    { id: "f", kind: "folder", parentId: "bar", title: "Work", url: null, position: 0 },
    { id: "b1", kind: "bookmark", parentId: "bar", title: "Mail", url: "https://mail.test/", position: 1 },
    { id: "b2", kind: "bookmark", parentId: "f", title: "Inside", url: "https://inside.test/", position: 0 },
  ];

  it("lists the roots, confirms a folder delete, and searches bookmarks only", async () => {
    const fake = installFakeShell({ list_bookmark_tree: (args) => bookmarkLines(tree, args), delete_folder: () => null });
    render(<BookmarksView workspaceId="w1" />);
    expect(await screen.findByText("Work")).toBeInTheDocument();
    expect(screen.getByText("Empty - drag bookmarks here to file them away.")).toBeInTheDocument();
    const folderRow = screen.getByText("Work").closest("[data-node]") as HTMLElement;
    await userEvent.click(within(folderRow).getByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("dialog", { name: "Delete folder?" });
    expect(within(dialog).getByText("“Work” and everything inside it will be permanently deleted.")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect(fake.calls.find((c) => c.cmd === "delete_folder")?.args).toEqual({ workspaceId: "w1", id: "f" });

    await userEvent.type(screen.getByPlaceholderText("Search bookmarks"), "in");
    expect(await screen.findByText("Inside")).toBeInTheDocument();
    expect(screen.queryByText("Work")).toBeNull();
    expect(fake.calls.filter((c) => c.cmd === "list_bookmark_tree").at(-1)?.args).toMatchObject({ search: "in", offset: 0 });
    await userEvent.type(screen.getByPlaceholderText("Search bookmarks"), "zzz");
    expect(await screen.findByText("No bookmarks match “inzzz”.")).toBeInTheDocument();
  });

  it("a new folder opens for renaming and the list follows the change event", async () => {
    let current = tree;
    const fake = installFakeShell({
      list_bookmark_tree: (args) => bookmarkLines(current, args),
      create_bookmark_folder: () => ({ id: "n", kind: "folder", parentId: "other", title: "New folder", url: null, position: 0 }),
      rename_folder: () => null,
    });
    render(<BookmarksView workspaceId="w1" />);
    await screen.findByText("Work");
    await userEvent.click(screen.getByTitle("New folder in Other bookmarks"));
    current = [...tree, { id: "n", kind: "folder", parentId: "other", title: "New folder", url: null, position: 0 }];
    fake.fire("bookmarks-changed-w1", null);
    // Once its line is read, the folder is named in its row.
    const field = await waitFor(() => {
      const found = document.querySelector<HTMLInputElement>('[data-node="n"] input');
      expect(found?.value).toBe("New folder");
      return found!;
    });
    await userEvent.clear(field);
    await userEvent.type(field, "  Clients {enter}");
    expect(fake.calls.find((c) => c.cmd === "rename_folder")?.args).toEqual({ workspaceId: "w1", id: "n", title: "Clients" });
  });

  it("reads the lines once for a sync round's announcements, and lines that read the same render nothing", async () => {
    let current = tree;
    // Every answer is new objects, as a reply from the program is.
    const fake = installFakeShell({ list_bookmark_tree: (args) => structuredClone(bookmarkLines(current, args)) });
    let commits = 0;
    render(
      <Profiler id="bookmarks" onRender={() => void commits++}>
        <BookmarksView workspaceId="w1" />
      </Profiler>,
    );
    await screen.findByText("Mail");
    await waitFor(() => expect(fake.listenerCount("sync-applied")).toBe(1));
    // From a screen at rest: its first search pause has passed and nothing draws any more.
    for (let last = -1; last !== commits; ) {
      last = commits;
      await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    }
    const reads = () => fake.calls.filter((c) => c.cmd === "list_bookmark_tree").length;
    const before = reads();
    commits = 0;
    // A round that applied changes announces them, then each workspace's bookmarks.
    fake.fire("sync-applied", 2);
    fake.fire("bookmarks-changed-w1", null);
    await waitFor(() => expect(reads()).toBe(before + 1));
    await act(() => new Promise((resolve) => setTimeout(resolve, CHANGE_GATHER_MS * 3)));
    expect(reads()).toBe(before + 1);
    expect(commits).toBe(0);

    current = tree.map((n) => (n.id === "b1" ? { ...n, title: "Webmail" } : n));
    fake.fire("sync-applied", 1);
    expect(await screen.findByText("Webmail")).toBeInTheDocument();
  });

  it("a search many bookmarks hold grows its list as it is read and ends at the last match", async () => {
    const many: Node[] = Array.from({ length: 2000 }, (_, i) => ({ id: `m${i}`, kind: "bookmark", parentId: "other", title: `Mark ${i}`, url: `https://m${i}.test/`, position: i }));
    // As the back end answers a common text: matches counted only a page past the one read.
    const counted = (args: Record<string, unknown>) => {
      const page = bookmarkLines(many, args) as { rows: unknown[]; total: number };
      const { offset, limit, search } = args as { offset: number; limit: number; search: string };
      return search ? { ...page, total: Math.min(page.total, offset + limit + Math.max(limit, 300)) } : page;
    };
    const fake = installFakeShell({ list_bookmark_tree: counted });
    render(<BookmarksView workspaceId="w1" />);
    const list = await screen.findByRole("list", { name: "Bookmarks" });
    await within(list).findByText("Mark 0");
    await userEvent.type(screen.getByPlaceholderText("Search bookmarks"), "mark");
    await waitFor(() => expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "600"));
    expect(screen.queryByText(/No bookmarks match/)).toBeNull();

    within(list).getAllByRole("listitem")[0]!.focus();
    await userEvent.keyboard("{End}");
    await waitFor(() => expect(document.activeElement).toHaveTextContent("Mark 1999"));
    expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "2000");
    const searched = fake.calls.filter((c) => c.cmd === "list_bookmark_tree" && c.args.search === "mark").map((c) => c.args.offset);
    expect(searched.at(-1)).toBeLessThan(2000);
    expect(new Set(searched).size).toBe(searched.length);
  });

  const written = (lines: Node[]) => [{ id: "new", kind: "bookmark", parentId: "other", title: "Mark new", url: "https://new.test/", position: -1 }, ...lines];
  const deleted = (lines: Node[]) => lines.filter((n) => n.id !== "m5");
  it.each([
    ["a search", "a line written before the lines held", "mark", written],
    ["a search", "a line held deleted", "mark", deleted],
    ["the tree", "a line written before the lines held", "", written],
    ["the tree", "a line held deleted", "", deleted],
  ])("%s reads on after its last line held: %s between pages neither repeats a line nor skips one", async (_, _change, search, change) => {
    const marks: Node[] = Array.from({ length: 700 }, (_, i) => ({ id: `m${i}`, kind: "bookmark", parentId: "other", title: `Mark ${i}`, url: `https://m${i}.test/`, position: i }));
    let current = marks;
    const fake = installFakeShell({ list_bookmark_tree: (args) => bookmarkLines(current, args) });
    render(<BookmarksView workspaceId="w2" />);
    const list = await screen.findByRole("list", { name: "Bookmarks" });
    if (search) await userEvent.type(screen.getByPlaceholderText("Search bookmarks"), search);
    // The whole text asked (a slow machine may ask for the letters typed so far first), its first page read.
    await waitFor(() => expect(fake.calls.some((c) => c.args.search === search)).toBe(true));
    // The tree's list draws a heading for each root and a note that the bar is empty.
    const drawn = search ? 0 : 3;
    await waitFor(() => expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", String(700 + drawn)));
    current = change(marks);

    within(list).getAllByRole("listitem")[0]!.focus();
    await userEvent.keyboard("{End}");
    await waitFor(() => expect(document.activeElement).toHaveTextContent("Mark 699"));
    // The 300 lines held, then the 400 after the last of them: each once.
    await waitFor(() => expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", String(700 + drawn)));
    const next = fake.calls.find((c) => c.args.search === search && c.args.offset === 300);
    expect(next?.args).toMatchObject({ after: { id: "m299", kind: "bookmark", parentId: "other", position: 299, index: 299 } });
  });

  it("reads five thousand bookmarks in pages, draws a window of them, and opens a folder in place", async () => {
    const many: Node[] = [
      { id: "big", kind: "folder", parentId: "bar", title: "Clients", url: null, position: 0 },
      ...Array.from({ length: 40 }, (_, i) => ({ id: `c${i}`, kind: "bookmark", parentId: "big", title: `Client ${i}`, url: `https://c${i}.test/`, position: i })),
      ...Array.from({ length: 4960 }, (_, i) => ({ id: `m${i}`, kind: "bookmark", parentId: "other", title: `Mark ${i}`, url: `https://m${i}.test/`, position: i })),
    ];
    const fake = installFakeShell({
      list_bookmark_tree: (args) => bookmarkLines(many, args),
      create_bookmark_folder: () => {
        const made = { id: "n", kind: "folder", parentId: "other", title: "New folder", url: null, position: 4960 };
        many.push(made);
        return made;
      },
      rename_folder: () => null,
    });
    render(<BookmarksView workspaceId="w1" />);
    const list = await screen.findByRole("list", { name: "Bookmarks" });
    await within(list).findByText("Mark 0");
    const pages = () => fake.calls.filter((c) => c.cmd === "list_bookmark_tree").map((c) => c.args);
    expect(pages()).toEqual([{ workspaceId: "w1", expanded: [], search: "", offset: 0, limit: 300 }]);
    expect(list.querySelectorAll("[data-node]").length).toBeLessThan(60);
    // Both headings are there with the bar's one line; the list says how long it is in all.
    expect(within(list).getByText("Other bookmarks")).toBeInTheDocument();
    expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "4963");

    // A new folder at the end of thousands of lines is named in its root's heading.
    await userEvent.click(screen.getByTitle("New folder in Other bookmarks"));
    fake.fire("bookmarks-changed-w1", null);
    const name = await screen.findByLabelText("New folder's name");
    await userEvent.clear(name);
    await userEvent.type(name, "Clients 2{enter}");
    expect(fake.calls.find((c) => c.cmd === "rename_folder")?.args).toEqual({ workspaceId: "w1", id: "n", title: "Clients 2" });

    // Opening the folder reads the loaded lines again with it open; its children follow it.
    await userEvent.click(within(list).getByTitle("Expand"));
    await within(list).findByText("Client 0");
    expect(pages().at(-1)).toEqual({ workspaceId: "w1", expanded: ["big"], search: "", offset: 0, limit: 300 });
    expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "5004");
    expect(list.querySelectorAll("[data-node]").length).toBeLessThan(60);

    // End reads the rest, page after page, and lands on the last bookmark.
    within(list).getAllByRole("listitem")[0]!.focus();
    await userEvent.keyboard("{End}");
    await waitFor(() => expect(document.activeElement).toHaveTextContent("New folder"));
    expect(within(list).queryByText("Client 0")).toBeNull();
  });
});

describe("import dialog", () => {
  it("lists profiles and reports a single bookmark without a folder part", async () => {
    const fake = installFakeShell({
      list_browser_profiles: () => [
        { browser: "chrome", dir: "Default", name: "Work" },
        { browser: "edge", dir: "", name: "Home" },
      ],
      import_browser_bookmarks: () => ({ folders: 0, bookmarks: 1 }),
    });
    render(<ImportDialog workspaceId="w1" onClose={() => undefined} />);
    expect(await screen.findByText("Google Chrome · Default")).toBeInTheDocument();
    expect(screen.getByText("Microsoft Edge")).toBeInTheDocument();
    await userEvent.click(screen.getByText("Work"));
    expect(await screen.findByText("✓ Imported 1 bookmark.")).toBeInTheDocument();
    expect(fake.calls.find((c) => c.cmd === "import_browser_bookmarks")?.args).toEqual({ workspaceId: "w1", browser: "chrome", dir: "Default" });
  });

  it("says when there is nothing to import", async () => {
    installFakeShell({ list_browser_profiles: () => [] });
    render(<ImportDialog workspaceId="w1" onClose={() => undefined} />);
    expect(await screen.findByText("No Chrome or Edge profiles found on this PC.")).toBeInTheDocument();
  });
});
