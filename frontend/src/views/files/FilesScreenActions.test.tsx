import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { FilesScreen } from "./FilesScreen";

afterEach(() => removeFakeShell());

const listings: Record<string, { folders: unknown[]; files: unknown[] }> = {
  root: {
    folders: [
      { id: "inv", name: "Invoices" },
      { id: "old", name: "Old" },
    ],
    files: [
      { id: "f1", name: "plan.pdf", size: 1536, starred: false },
      { id: "f2", name: "notes.txt", size: 10, starred: true },
    ],
  },
  inv: { folders: [{ id: "q1", name: "Q1" }], files: [] },
  q1: { folders: [], files: [] },
};

function store(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeShell {
  return installFakeShell({
    get_workspace: () => ({ id: "w1", name: "Acme" }),
    cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
    cfm_list: (args) => listings[String(args.parentId)] ?? { folders: [], files: [] },
    cfm_usage: () => ({ bytesStored: 1024, cap: 10240 }),
    cfm_holder: () => "me",
    list_workspaces: () => [
      { id: "w1", name: "Acme", archivedAt: null },
      { id: "w2", name: "Beta", archivedAt: null },
      { id: "w3", name: "Gone", archivedAt: "2026-01-01" },
    ],
    ...extra,
  });
}

const called = (shell: FakeShell, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const list = () => screen.getByRole("list", { name: "Files" });
const row = (name: string) => within(list()).getByRole("listitem", { name });

describe("files screen operations", () => {
  it("lists the trash, restores at once and purges only after the question", async () => {
    const shell = store({
      cfm_trash: () => ({ folders: [{ id: "d1", name: "Drafts", updatedAt: "2026-02-03T10:00:00Z" }], files: [{ id: "t1", name: "old.pdf", size: 5 }] }),
      cfm_restore_file: () => ({ ok: true }),
      cfm_purge_folder: () => ({ ok: true }),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(within(screen.getByRole("navigation", { name: "Sections" })).getByRole("button", { name: "Trash" }));
    expect(await screen.findByText("old.pdf")).toBeInTheDocument();
    expect(called(shell, "cfm_trash")).toEqual([{ workspaceId: "w1" }]);
    expect(screen.getByRole("heading", { name: "Trash" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Restore old.pdf" }));
    await waitFor(() => expect(called(shell, "cfm_restore_file")).toEqual([{ fileId: "t1" }]));

    fireEvent.click(screen.getByRole("button", { name: "Delete Drafts forever" }));
    const question = await screen.findByRole("dialog");
    expect(question).toHaveTextContent(`Permanently delete "Drafts"? This can't be undone.`);
    expect(called(shell, "cfm_purge_folder")).toEqual([]);
    fireEvent.click(within(question).getByRole("button", { name: "Delete forever" }));
    await waitFor(() => expect(called(shell, "cfm_purge_folder")).toEqual([{ folderId: "d1" }]));
  });

  it("deletes a selection after one question, folders before files, and nothing on Cancel", async () => {
    const shell = store({ cfm_delete_folder: () => ({ ok: true }), cfm_delete_file: () => ({ ok: true }) });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(row("plan.pdf"));
    fireEvent.click(row("Old"), { ctrlKey: true });
    fireEvent.click(row("notes.txt"), { ctrlKey: true });

    fireEvent.click(within(row("notes.txt")).getByRole("button", { name: "More for notes.txt" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    let question = await screen.findByRole("dialog");
    expect(question).toHaveTextContent("Delete 3 items?");
    fireEvent.click(within(question).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();

    fireEvent.click(within(row("notes.txt")).getByRole("button", { name: "More for notes.txt" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    question = await screen.findByRole("dialog");
    fireEvent.click(within(question).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(called(shell, "cfm_delete_file")).toHaveLength(2));
    const order = shell.calls.filter((c) => c.cmd.startsWith("cfm_delete_")).map((c) => [c.cmd, c.args.id]);
    // Folders first, then files in the order shown (by name: notes.txt before plan.pdf).
    expect(order).toEqual([
      ["cfm_delete_folder", "old"],
      ["cfm_delete_file", "f2"],
      ["cfm_delete_file", "f1"],
    ]);
  });

  it("renames through the name dialog with the trimmed name, and not at all when it is unchanged", async () => {
    const shell = store({ cfm_rename_file: () => ({ ok: true }) });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    const rename = async (typed: string) => {
      fireEvent.contextMenu(row("plan.pdf"));
      fireEvent.click(await screen.findByRole("menuitem", { name: "Rename" }));
      const dialog = await screen.findByRole("dialog", { name: "Rename file" });
      const field = within(dialog).getByLabelText("Name");
      expect(field).toHaveValue("plan.pdf");
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.keyDown(field, { key: "Enter" });
      await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    };
    await rename("  plan.pdf ");
    expect(called(shell, "cfm_rename_file")).toEqual([]);
    await rename("  Plan 2026 — €.pdf ");
    await waitFor(() => expect(called(shell, "cfm_rename_file")).toEqual([{ id: "f1", name: "Plan 2026 — €.pdf" }]));
  });

  it("stars and unstars from the row", async () => {
    const shell = store({ cfm_star: () => ({ ok: true }) });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(screen.getByRole("button", { name: "Star plan.pdf" }));
    fireEvent.click(screen.getByRole("button", { name: "Unstar notes.txt" }));
    await waitFor(() =>
      expect(called(shell, "cfm_star")).toEqual([
        { fileId: "f1", starred: true },
        { fileId: "f2", starred: false },
      ]),
    );
  });

  it("copies files into a folder of another workspace that is not archived, and refuses folders alone", async () => {
    const shell = store({
      cfm_list: (args) =>
        args.workspaceId === "w2"
          ? args.parentId === null || args.parentId === undefined
            ? { folders: [{ id: "w2root", name: "Beta" }], files: [] }
            : { folders: [], files: [] }
          : (listings[String(args.parentId)] ?? { folders: [], files: [] }),
      cfm_copy_file: () => ({ id: "copy" }),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");

    fireEvent.contextMenu(row("Old"));
    expect(screen.queryByRole("menuitem", { name: "Copy to another workspace…" })).not.toBeInTheDocument();
    fireEvent.click(document.body);

    fireEvent.contextMenu(row("plan.pdf"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Copy to another workspace…" }));
    const dialog = await screen.findByRole("dialog", { name: "Copy 1 file to another workspace" });
    const choices = within(dialog).getByRole("list", { name: "Workspaces" });
    expect(within(choices).getAllByRole("button").map((b) => b.textContent)).toEqual(["BBeta"]);
    expect(within(dialog).getByRole("button", { name: "Copy here" })).toBeDisabled();
    fireEvent.click(within(choices).getByRole("button"));
    expect(await within(dialog).findByText("Open a folder to copy into")).toBeInTheDocument();
    fireEvent.click(await within(dialog).findByRole("button", { name: "📁 Beta" }));
    expect(await within(dialog).findByText('Into Beta / "Beta"')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "Copy here" }));
    await waitFor(() => expect(called(shell, "cfm_copy_file")).toEqual([{ fileId: "f1", workspaceId: "w2", folderId: "w2root" }]));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
  });

  it("moves the dragged items onto a folder once the pointer has moved six pixels", async () => {
    const shell = store({ cfm_move_file: () => ({ ok: true }), cfm_move_folder: () => ({ ok: true }) });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    // Five pixels do not start a drag: releasing over a folder moves nothing.
    fireEvent.mouseDown(row("plan.pdf"), { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(document, { clientX: 103, clientY: 102 });
    fireEvent.mouseEnter(row("Invoices"));
    fireEvent.mouseUp(document);
    expect(called(shell, "cfm_move_file")).toEqual([]);

    fireEvent.mouseDown(row("plan.pdf"), { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(document, { clientX: 104, clientY: 102 });
    expect(await screen.findByText("Move 1 item")).toBeInTheDocument();
    fireEvent.mouseEnter(row("Invoices"));
    fireEvent.mouseUp(document);
    await waitFor(() => expect(called(shell, "cfm_move_file")).toEqual([{ fileId: "f1", folderId: "inv" }]));

    // A folder is never moved into itself.
    fireEvent.mouseDown(row("Old"), { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseMove(document, { clientX: 30, clientY: 10 });
    fireEvent.mouseEnter(row("Old"));
    fireEvent.mouseUp(document);
    expect(called(shell, "cfm_move_folder")).toEqual([]);
  });

  it("goes back to its root on a reset for its own workspace only, keeping Back and Forward right", async () => {
    const shell = store();
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(within(list()).getByRole("button", { name: "📁 Invoices" }));
    fireEvent.click(await within(list()).findByRole("button", { name: "📁 Q1" }));
    const path = screen.getByRole("navigation", { name: "Folder path" });
    await waitFor(() => expect(within(path).getAllByRole("button").map((b) => b.textContent)).toEqual(["Acme", "› Invoices", "› Q1"]));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await waitFor(() => expect(within(path).getAllByRole("button")).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: "Forward" }));
    await waitFor(() => expect(within(path).getAllByRole("button")).toHaveLength(3));

    act(() => shell.fire("cfm-reset", { workspaceId: "w2" }));
    expect(within(path).getAllByRole("button")).toHaveLength(3);
    act(() => shell.fire("cfm-reset", { workspaceId: "w1" }));
    await waitFor(() => expect(within(path).getAllByRole("button").map((b) => b.textContent)).toEqual(["Acme"]));
    expect(screen.getByRole("button", { name: "Forward" })).toBeDisabled();
  });

  it("opens a PDF from the viewer in a tab of its workspace, but not from Home", async () => {
    const shell = store({ cfm_view_bytes: () => btoa("%PDF"), cfm_open_in_tab: () => null });
    const page = render(<FilesScreen workspaceId="w1" />);
    fireEvent.click(await screen.findByRole("button", { name: "View plan.pdf" }));
    fireEvent.click(await screen.findByRole("button", { name: "Open in a tab" }));
    await waitFor(() => expect(called(shell, "cfm_open_in_tab")).toEqual([{ workspaceId: "w1", fileId: "f1", name: "plan.pdf" }]));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    page.unmount();

    render(<FilesScreen workspaceId="w1" embedded />);
    fireEvent.click(await screen.findByRole("button", { name: "View plan.pdf" }));
    expect(await screen.findByRole("button", { name: "Open outside" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Open in a tab" })).not.toBeInTheDocument();
  });

  it("checks a folder's size before its download and reports the files that did not come", async () => {
    const shell = store({
      cfm_folder_size: (args) => (args.folderId === "old" ? { bytes: 0, files: 0, folders: 0 } : { bytes: 60_000_000, files: 5, folders: 1 }),
      cfm_default_download_dir: () => "/home/u/Downloads",
      cfm_folder_download: () => ({ path: "/home/u/Downloads/Invoices", files: 5, failed: ["a", "b", "c", "d"] }),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.contextMenu(row("Old"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Download" }));
    expect(await screen.findByRole("alert")).toHaveTextContent('"Old" has no files to download.');
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();

    fireEvent.contextMenu(row("Invoices"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Download" }));
    // 60,000,000 bytes is more than 50 MiB (52,428,800).
    const dialog = await screen.findByRole("dialog", { name: "This is a large download" });
    expect(dialog).toHaveTextContent("5 files, about 57 MB in total");
    expect(dialog).toHaveTextContent("/home/u/Downloads");
    fireEvent.click(within(dialog).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(called(shell, "cfm_folder_download")).toHaveLength(1));
    expect(called(shell, "cfm_folder_download")[0]).toMatchObject({ workspaceId: "w1", folderId: "inv", folderName: "Invoices", dir: "/home/u/Downloads" });
    expect(await screen.findByRole("alert")).toHaveTextContent("Downloaded 1 of 5 files. Couldn't fetch: a, b, c and 1 more.");
  });

  it("stops a batch at a cancel: the cancelled row goes at once, the files after it are never sent, a finished row stays 2.5 s", async () => {
    const pending: Array<(value: unknown) => void> = [];
    const fail: Array<(reason: unknown) => void> = [];
    const shell = store({
      cfm_pick_files: () => ["/h/1.txt", "/h/2.txt", "/h/3.txt", "/h/4.txt", "/h/5.txt"],
      cfm_upload: () =>
        new Promise((resolve, reject) => {
          pending.push(resolve);
          fail.push(reject);
        }),
      cfm_cancel_upload: () => null,
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fireEvent.click(screen.getByRole("button", { name: "Upload" }));
      fireEvent.click(await screen.findByRole("menuitem", { name: "Files…" }));
      const transfers = await screen.findByRole("region", { name: "Transfers" });
      await within(transfers).findByRole("listitem", { name: "1.txt" });
      await act(async () => pending[0]?.({ id: "u1", name: "1.txt" }));
      await within(transfers).findByRole("listitem", { name: "2.txt" });
      expect(within(transfers).getByRole("listitem", { name: "1.txt" })).toHaveTextContent("✓");
      fireEvent.click(within(transfers).getByRole("button", { name: "Cancel upload of 2.txt" }));
      await act(async () => fail[1]?.("upload cancelled"));
      await waitFor(() => expect(within(transfers).queryByRole("listitem", { name: "2.txt" })).not.toBeInTheDocument());
      expect(called(shell, "cfm_upload").map((a) => a.localPath)).toEqual(["/h/1.txt", "/h/2.txt"]);
      expect(called(shell, "cfm_cancel_upload")).toHaveLength(1);
      expect(screen.queryByRole("alert")).not.toBeInTheDocument();
      // The first row ended before the cancel and keeps its mark until 2,500 ms after its end.
      await act(async () => vi.advanceTimersByTime(2000));
      expect(within(transfers).getByRole("listitem", { name: "1.txt" })).toHaveTextContent("✓");
      await act(async () => vi.advanceTimersByTime(600));
      expect(screen.queryByRole("region", { name: "Transfers" })).not.toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads the storage of the workspace's store and shows the upload's bytes, whatever order the reads answer in", async () => {
    const reads: Array<(value: unknown) => void> = [];
    const shell = store({
      cfm_pick_files: () => ["/h/big.bin"],
      cfm_upload: () => ({ id: "u1", name: "big.bin" }),
      cfm_usage: () => new Promise((resolve) => reads.push(resolve)),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    await waitFor(() => expect(reads).toHaveLength(1));
    await act(async () => reads[0]?.({ bytesStored: 1024, cap: 10240 }));
    const card = await screen.findByRole("region", { name: "Storage" });
    expect(card).toHaveTextContent("1.0 KB");
    expect(called(shell, "cfm_usage")[0]).toEqual({ workspaceId: "w1" });

    fireEvent.click(screen.getByRole("button", { name: "Upload" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Files…" }));
    // The quiet read after the file and the full one after the batch are both on their way; the
    // later one answers first, and the earlier one's older figure must not replace it.
    await waitFor(() => expect(reads).toHaveLength(3));
    await act(async () => reads[2]?.({ bytesStored: 3072, cap: 10240 }));
    await act(async () => reads[1]?.({ bytesStored: 1024, cap: 10240 }));
    expect(within(screen.getByRole("region", { name: "Storage" })).getByText("3.0 KB")).toBeInTheDocument();
  });

  it("marks a failed file of a batch as failed, says why, and goes on with the next", async () => {
    const shell = store({
      cfm_pick_files: () => ["/h/a.txt", "/h/b.txt"],
      cfm_upload: (args) => (args.localPath === "/h/a.txt" ? Promise.reject("bucket upload failed: HTTP 500") : { id: "b" }),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(screen.getByRole("button", { name: "Upload" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Files…" }));
    const transfers = await screen.findByRole("region", { name: "Transfers" });
    await waitFor(() => expect(called(shell, "cfm_upload")).toHaveLength(2));
    await waitFor(() => expect(within(transfers).getByRole("listitem", { name: "b.txt" })).toHaveTextContent("✓"));
    expect(within(transfers).getByRole("listitem", { name: "a.txt" })).toHaveTextContent("✕");
    expect(screen.getByRole("alert")).toHaveTextContent("a.txt: bucket upload failed: HTTP 500");
  });

  it("searches the listing by name and sorts by a header, folders staying above files", async () => {
    store();
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    const names = () => within(list()).getAllByRole("listitem").map((li) => li.textContent ?? "");
    fireEvent.click(screen.getByRole("button", { name: "Size" }));
    expect(screen.getByRole("button", { name: "Size ↑" })).toBeInTheDocument();
    // notes.txt (10 B) before plan.pdf (1536 B); the folders stay first, by name.
    expect(names().map((t) => t.match(/Invoices|Old|plan\.pdf|notes\.txt/)?.[0])).toEqual(["Invoices", "Old", "notes.txt", "plan.pdf"]);
    fireEvent.click(screen.getByRole("button", { name: "Size ↑" }));
    expect(names().map((t) => t.match(/Invoices|Old|plan\.pdf|notes\.txt/)?.[0])).toEqual(["Old", "Invoices", "plan.pdf", "notes.txt"]);

    fireEvent.change(screen.getByRole("textbox", { name: "Search files" }), { target: { value: "  PLAN " } });
    expect(names()).toHaveLength(1);
    fireEvent.change(screen.getByRole("textbox", { name: "Search files" }), { target: { value: "nothing like it" } });
    expect(screen.getByText("No files match your search.")).toBeInTheDocument();
  });
});

describe("listings that answer late", () => {
  it("keeps the section the user moved to when an action begun in another one ends", async () => {
    let restored: (value: unknown) => void = () => undefined;
    store({
      cfm_trash: () => ({ folders: [], files: [{ id: "t1", name: "old.pdf", size: 5 }] }),
      cfm_restore_file: () =>
        new Promise((resolve) => {
          restored = resolve;
        }),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    const sections = screen.getByRole("navigation", { name: "Sections" });
    fireEvent.click(within(sections).getByRole("button", { name: "Trash" }));
    fireEvent.click(await screen.findByRole("button", { name: "Restore old.pdf" }));
    fireEvent.click(within(sections).getByRole("button", { name: "All files" }));
    expect(await screen.findByText("plan.pdf")).toBeInTheDocument();
    // The restore ends now; the listing after it is of the files shown, not of the trash.
    await act(async () => restored({ ok: true }));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(screen.getByText("plan.pdf")).toBeInTheDocument();
    expect(screen.queryByText("old.pdf")).not.toBeInTheDocument();
  });

  it("shows the folder opened last when the listing of the one before answers after it", async () => {
    const answers: Record<string, (value: unknown) => void> = {};
    store({
      cfm_list: (args) =>
        args.parentId === "root"
          ? listings.root
          : new Promise((resolve) => {
              answers[String(args.parentId)] = resolve;
            }),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("plan.pdf");
    fireEvent.click(within(list()).getByRole("button", { name: "📁 Invoices" }));
    fireEvent.click(within(screen.getByRole("navigation", { name: "Folder path" })).getByRole("button", { name: "Acme" }));
    fireEvent.click(within(list()).getByRole("button", { name: "📁 Old" }));
    await waitFor(() => expect(Object.keys(answers).sort()).toEqual(["inv", "old"]));
    await act(async () => answers.old?.({ folders: [], files: [{ id: "o1", name: "in-old.txt", size: 1 }] }));
    await act(async () => answers.inv?.({ folders: [], files: [{ id: "i1", name: "in-invoices.txt", size: 1 }] }));
    expect(screen.getByText("in-old.txt")).toBeInTheDocument();
    expect(screen.queryByText("in-invoices.txt")).not.toBeInTheDocument();
  });
});
