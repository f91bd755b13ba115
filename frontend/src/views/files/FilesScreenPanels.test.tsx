import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { FilesScreen } from "./FilesScreen";

afterEach(() => removeFakeShell());

const listings: Record<string, { folders: unknown[]; files: unknown[] }> = {
  root: {
    folders: [{ id: "inv", name: "Invoices", workspaceId: "w1" }],
    files: [
      { id: "f1", name: "plan.pdf", size: 1536, version: 3, lockExpiresAt: "2999-01-01T00:00:00Z", lockOwner: "me" },
      { id: "f2", name: "photo.PNG", size: 2048 },
      { id: "f3", name: "notes.txt", size: 10 },
    ],
  },
  inv: { folders: [{ id: "old", name: "2025", workspaceId: "w1" }], files: [{ id: "f9", name: "INV-1.pdf", size: 10 }] },
};

function store(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeShell {
  return installFakeShell({
    get_workspace: () => ({ id: "w1", name: "Acme" }),
    cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
    cfm_list: (args) => listings[String(args.parentId)] ?? { folders: [], files: [] },
    cfm_usage: () => ({ bytesStored: 1024, cap: 10240 }),
    cfm_holder: () => "me",
    list_workspaces: () => [{ id: "w1", name: "Acme", archivedAt: null }],
    ...extra,
  });
}

const called = (shell: FakeShell, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const list = () => screen.getByRole("list", { name: "Files" });
const row = (name: string) => within(list()).getByRole("listitem", { name });
const selection = () => screen.queryByRole("region", { name: "Selection" });

describe("files screen views and keys", () => {
  it("switches to tiles that open on a double-click and are not selected by a click", async () => {
    store();
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    expect(screen.getByRole("button", { name: "Grid view" })).toHaveAttribute("aria-pressed", "true");
    const tile = row("plan.pdf");
    expect(tile).toHaveAttribute("title", "Double-click to view");
    // The locked file's tile puts the lock before its size.
    expect(tile).toHaveTextContent("PDFplan.pdf🔒 1.5 KB");
    // No column headers in the grid.
    expect(screen.queryByRole("button", { name: "Name ↑" })).not.toBeInTheDocument();
    fireEvent.click(tile);
    expect(selection()).not.toBeInTheDocument();
    fireEvent.doubleClick(row("Invoices"));
    expect(await screen.findByText("INV-1.pdf")).toBeInTheDocument();
    // The view stays when the folder changes.
    expect(within(list()).getByRole("listitem", { name: "INV-1.pdf" })).toHaveAttribute("title", "Double-click to view");
    fireEvent.click(screen.getByRole("button", { name: "List view" }));
    expect(screen.getByRole("button", { name: "Name ↑" })).toBeInTheDocument();
  });

  it("opens one folder for a double click on its name, not the folder that comes under the second click too", async () => {
    const shell = store();
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    // First click: the name's button opens Invoices; the second lands on "2025" in the list just drawn.
    fireEvent.click(within(row("Invoices")).getByRole("button", { name: "📁 Invoices" }), { detail: 1 });
    await screen.findByText("INV-1.pdf");
    const sub = within(row("2025")).getByRole("button", { name: "📁 2025" });
    fireEvent.click(sub, { detail: 2 });
    fireEvent.doubleClick(sub);
    expect(await screen.findByText("INV-1.pdf")).toBeInTheDocument();
    expect(called(shell, "cfm_list").map((a) => a.parentId)).not.toContain("old");
    expect(row("INV-1.pdf")).toHaveAttribute("title", "Double-click to view");
  });

  it("selects all with Ctrl+A, views with Enter and deletes with Delete, but not while typing or in the trash", async () => {
    const shell = store({ cfm_view_bytes: () => btoa("hello"), cfm_trash: () => ({ folders: [], files: [{ id: "t1", name: "old.txt", size: 1 }] }) });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    const search = screen.getByRole("textbox", { name: "Search files" });
    search.focus();
    fireEvent.keyDown(search, { key: "a", ctrlKey: true });
    expect(selection()).not.toBeInTheDocument();
    search.blur();

    fireEvent.keyDown(document.body, { key: "a", ctrlKey: true });
    expect(within(selection() as HTMLElement).getByText("4 selected")).toBeInTheDocument();
    // Enter needs exactly one file.
    fireEvent.keyDown(document.body, { key: "Enter" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    fireEvent.keyDown(document.body, { key: "Delete" });
    expect(await screen.findByRole("dialog")).toHaveTextContent("Delete 4 items?");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));

    fireEvent.click(row("notes.txt"));
    fireEvent.keyDown(document.body, { key: "Enter" });
    const viewer = await screen.findByRole("dialog");
    expect(await within(viewer).findByText("hello")).toBeInTheDocument();
    // The viewer has the keys now: Delete does not ask behind it.
    fireEvent.keyDown(document.body, { key: "Delete" });
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(called(shell, "cfm_delete_file")).toEqual([]);
    fireEvent.click(within(viewer).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());

    fireEvent.click(within(screen.getByRole("navigation", { name: "Sections" })).getByRole("button", { name: "Trash" }));
    fireEvent.click(await screen.findByText("old.txt"));
    fireEvent.keyDown(document.body, { key: "a", ctrlKey: true });
    fireEvent.keyDown(document.body, { key: "Delete" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("views a file the viewer cannot show on its own, where the viewer says so", async () => {
    listings.root?.files.push({ id: "f4", name: "deck.pptx", size: 99 });
    try {
      store();
      render(<FilesScreen workspaceId="w1" />);
      fireEvent.click(await screen.findByText("deck.pptx"));
      fireEvent.keyDown(document.body, { key: "Enter" });
      const viewer = await screen.findByRole("dialog", { name: "Viewing deck.pptx" });
      expect(viewer).toHaveTextContent("Word, Excel and PowerPoint files open outside Tovelin for now.");
      expect(within(viewer).getByRole("button", { name: "Open outside Tovelin" })).toBeInTheDocument();
    } finally {
      listings.root?.files.pop();
    }
  });
});

describe("the space menu", () => {
  it("offers what can be made in the folder and Refresh on a right-click of empty space, not on a row", async () => {
    const shell = store({ cfm_pick_files: () => [] });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.contextMenu(screen.getByTestId("listing-space"));
    const menu = await screen.findByRole("menu", { name: "Folder actions" });
    expect(within(menu).getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["New folder…", "Upload files…", "Upload folder…", "Refresh"]);
    const lists = called(shell, "cfm_list").length;
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Refresh" }));
    await waitFor(() => expect(called(shell, "cfm_list").length).toBe(lists + 1));
    expect(screen.queryByRole("menu", { name: "Folder actions" })).not.toBeInTheDocument();

    fireEvent.contextMenu(screen.getByTestId("listing-space"));
    fireEvent.click(within(await screen.findByRole("menu", { name: "Folder actions" })).getByRole("menuitem", { name: "Upload files…" }));
    await waitFor(() => expect(called(shell, "cfm_pick_files")).toHaveLength(1));

    fireEvent.contextMenu(row("notes.txt"));
    expect(await screen.findByRole("menu", { name: "File actions" })).toBeInTheDocument();
    expect(screen.queryByRole("menu", { name: "Folder actions" })).not.toBeInTheDocument();
  });

  it("opens a row's menu under its \"⋯\" button, and at the pointer on a right-click, inside the window", async () => {
    store();
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    const more = within(row("notes.txt")).getByRole("button", { name: "More for notes.txt" });
    more.getBoundingClientRect = () => ({ left: 300, right: 320, top: 100, bottom: 120, width: 20, height: 20, x: 300, y: 100, toJSON: () => ({}) });
    fireEvent.click(more, { clientX: 310, clientY: 110 });
    const menu = await screen.findByRole("menu", { name: "File actions" });
    expect(menu.style.left).toBe("300px");
    expect(menu.style.top).toBe("120px");
    fireEvent.click(document.body);
    await waitFor(() => expect(screen.queryByRole("menu")).not.toBeInTheDocument());

    // jsdom's window is 1024 × 768: a right-click in its corner keeps the menu 228 × 320 inside.
    fireEvent.contextMenu(row("plan.pdf"), { clientX: 1020, clientY: 760 });
    const corner = await screen.findByRole("menu", { name: "File actions" });
    expect(corner.style.left).toBe(`${1024 - 228}px`);
    expect(corner.style.top).toBe(`${768 - 320}px`);
  });
});

describe("the selection card", () => {
  it("shows one file's details with an image's picture fetched once, and several items as a summary", async () => {
    const shell = store({ cfm_image_url: () => "http://127.0.0.1:1/photo.png" });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(row("plan.pdf"));
    let card = selection() as HTMLElement;
    expect(card).toHaveTextContent("1 selected");
    expect(card).toHaveTextContent("PDF document");
    expect(card).toHaveTextContent("Version" + "v3");
    expect(card).toHaveTextContent("Status🔒 You");
    expect(within(card).queryByRole("img")).not.toBeInTheDocument();

    fireEvent.click(row("photo.PNG"));
    card = selection() as HTMLElement;
    expect(await within(card).findByRole("img", { name: "photo.PNG" })).toHaveAttribute("src", "http://127.0.0.1:1/photo.png");
    expect(card).not.toHaveTextContent("Status");
    fireEvent.click(row("notes.txt"));
    fireEvent.click(row("photo.PNG"));
    expect(await within(selection() as HTMLElement).findByRole("img")).toBeInTheDocument();
    expect(called(shell, "cfm_image_url")).toEqual([{ fileId: "f2" }]);

    fireEvent.click(row("Invoices"), { ctrlKey: true });
    card = selection() as HTMLElement;
    // photo.PNG (2048 B) is the only file: 2.0 KB.
    expect(card).toHaveTextContent("2 items · 2.0 KB total");
    expect(within(within(card).getByRole("list", { name: "Selected items" })).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["📁 Invoices", "photo.PNG"]);
  });

  it("downloads several files into one chosen folder, one after another, and nothing when the choice is cancelled", async () => {
    let chosen: string | null = null;
    const shell = store({ cfm_pick_dir: () => chosen, cfm_download_into: () => ({ path: "x" }), cfm_download_dialog: () => true });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(row("notes.txt"));
    fireEvent.click(row("Invoices"), { ctrlKey: true });
    fireEvent.click(row("plan.pdf"), { ctrlKey: true });
    const card = selection() as HTMLElement;
    // A folder among the files: only the files are downloaded.
    fireEvent.click(within(card).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(called(shell, "cfm_pick_dir")).toHaveLength(1));
    expect(called(shell, "cfm_download_into")).toEqual([]);
    expect(screen.queryByRole("region", { name: "Transfers" })).not.toBeInTheDocument();

    chosen = "/home/u/Été";
    fireEvent.click(within(card).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(called(shell, "cfm_download_into")).toHaveLength(2));
    expect(called(shell, "cfm_download_into").map(({ fileId, dir, name }) => ({ fileId, dir, name }))).toEqual([
      { fileId: "f3", dir: "/home/u/Été", name: "notes.txt" },
      { fileId: "f1", dir: "/home/u/Été", name: "plan.pdf" },
    ]);
    const ids = called(shell, "cfm_download_into").map((a) => a.progressId);
    expect(new Set(ids).size).toBe(2);
    expect(called(shell, "cfm_download_dialog")).toEqual([]);

    // One file goes through the save dialog instead.
    fireEvent.click(row("notes.txt"));
    fireEvent.click(within(selection() as HTMLElement).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(called(shell, "cfm_download_dialog")).toHaveLength(1));
  });

  it("turns the main button into the folder download while one folder is selected", async () => {
    const shell = store({ cfm_folder_size: () => new Promise(() => undefined), cfm_default_download_dir: () => "/d" });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    expect(screen.getByRole("button", { name: "Upload" })).toBeInTheDocument();
    fireEvent.click(row("Invoices"));
    // The main button comes before the selection card's own.
    fireEvent.click(screen.getAllByRole("button", { name: "Download" })[0] as HTMLElement);
    expect(await screen.findByRole("button", { name: "Checking size..." })).toBeDisabled();
    expect(within(selection() as HTMLElement).getByRole("button", { name: "Checking..." })).toBeDisabled();
    expect(called(shell, "cfm_folder_size")).toEqual([{ workspaceId: "w1", folderId: "inv" }]);
  });
});

// A drop's data as the engine hands it to the page.
function dropData(files: File[], uriList = "") {
  return {
    types: uriList ? ["Files", "text/uri-list"] : ["Files"],
    getData: (format: string) => (format === "text/uri-list" ? uriList : ""),
    files,
    dropEffect: "none",
  };
}

describe("dropping from the desktop", () => {
  it("covers the screen while files are dragged over it and sends a dropped file's bytes into the current folder", async () => {
    const shell = store({ cfm_upload_bytes: () => ({ id: "new" }) });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    const target = screen.getByRole("main");
    const file = new File([new Uint8Array([0x25, 0x50, 0x44, 0x46])], "Zoë €.pdf");
    fireEvent.dragEnter(target, { dataTransfer: dropData([file]) });
    expect(screen.getByLabelText("Drop files to upload")).toBeInTheDocument();
    fireEvent.dragLeave(target, { dataTransfer: dropData([file]), relatedTarget: null });
    expect(screen.queryByLabelText("Drop files to upload")).not.toBeInTheDocument();

    fireEvent.dragOver(target, { dataTransfer: dropData([file]) });
    fireEvent.drop(target, { dataTransfer: dropData([file]) });
    expect(screen.queryByLabelText("Drop files to upload")).not.toBeInTheDocument();
    await waitFor(() => expect(called(shell, "cfm_upload_bytes")).toEqual([{ workspaceId: "w1", folderId: "root", name: "Zoë €.pdf", dataBase64: "JVBERg==" }]));
    const rows = await screen.findByRole("region", { name: "Transfers" });
    await waitFor(() => expect(within(rows).getByRole("listitem", { name: "Zoë €.pdf" })).toHaveTextContent("✓"));
  });

  it("hands dropped local paths to the walk, files first, then each folder as a tree", async () => {
    let next = 0;
    const shell = store({
      cfm_walk_paths: () => ({
        files: ["/home/u/a.txt"],
        folders: [{ name: "Q1", entries: [{ rel: "b.txt", parent: "", name: "b.txt", isDir: false, localPath: "/home/u/Q1/b.txt" }] }],
      }),
      cfm_create_folder: (args) => ({ folder: { id: `made-${++next}`, name: args.name } }),
      cfm_upload: () => ({ id: "u" }),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.drop(screen.getByRole("main"), { dataTransfer: dropData([], "file:///home/u/a.txt\r\nfile:///home/u/Q1") });
    await waitFor(() => expect(called(shell, "cfm_upload")).toHaveLength(2));
    expect(called(shell, "cfm_walk_paths")).toEqual([{ paths: ["/home/u/a.txt", "/home/u/Q1"] }]);
    expect(called(shell, "cfm_upload").map((a) => [a.folderId, a.localPath])).toEqual([
      ["root", "/home/u/a.txt"],
      ["made-1", "/home/u/Q1/b.txt"],
    ]);
    expect(called(shell, "cfm_upload_bytes")).toEqual([]);
  });

  it("refuses a file too large for one message by its name, and drops nothing outside a folder of the files section", async () => {
    const shell = store({ cfm_upload_bytes: () => ({ id: "new" }), cfm_recent: () => ({ files: [] }) });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    const big = new File(["x"], "huge.iso");
    Object.defineProperty(big, "size", { value: 12_000_001 });
    fireEvent.drop(screen.getByRole("main"), { dataTransfer: dropData([big]) });
    expect(await screen.findByRole("alert")).toHaveTextContent("huge.iso: too large to upload by dropping (at most 11 MB); use Upload › Files… instead.");
    expect(within(await screen.findByRole("region", { name: "Transfers" })).getByRole("listitem", { name: "huge.iso" })).toHaveTextContent("✕");

    fireEvent.click(within(screen.getByRole("navigation", { name: "Sections" })).getByRole("button", { name: "Recent" }));
    await screen.findByText("No recent files.");
    const small = new File(["x"], "a.txt");
    fireEvent.dragEnter(screen.getByRole("main"), { dataTransfer: dropData([small]) });
    expect(screen.queryByLabelText("Drop files to upload")).not.toBeInTheDocument();
    await act(async () => {
      fireEvent.drop(screen.getByRole("main"), { dataTransfer: dropData([small]) });
    });
    expect(called(shell, "cfm_upload_bytes")).toEqual([]);
  });
});
