import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { FilesScreen } from "./FilesScreen";
import { failureText, isCancel, withProgress } from "./transfers";

afterEach(() => removeFakeShell());

const listings: Record<string, { folders: unknown[]; files: unknown[] }> = {
  root: {
    folders: [{ id: "inv", name: "Invoices" }, { id: 7 }],
    files: [{ id: "f1", name: "<b>Zoë & €</b>.pdf", size: 1536 }],
  },
  inv: { folders: [], files: [{ id: "f2", name: "INV-1.pdf", size: 10 }] },
};

function store(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    get_workspace: () => ({ id: "w1", name: "Acme" }),
    cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
    cfm_list: (args) => listings[String(args.parentId)] ?? { folders: [], files: [] },
    ...extra,
  });
}

describe("files screen", () => {
  it("lists the workspace's root, walks into a folder and back, and shows names as typed", async () => {
    const shell = store();
    render(<FilesScreen workspaceId="w1" />);
    const list = await screen.findByRole("list", { name: "Files" });
    // The malformed folder entry is left out; the markup in a name is text.
    expect(await within(list).findByText("<b>Zoë & €</b>.pdf")).toBeInTheDocument();
    expect(within(list).getAllByRole("listitem")).toHaveLength(2);
    expect(within(list).getByText("1.5 KB")).toBeInTheDocument();
    expect(shell.calls.find((c) => c.cmd === "cfm_ensure_root")?.args).toEqual({ workspaceId: "w1", name: "Acme" });

    fireEvent.click(within(list).getByRole("button", { name: "📁 Invoices" }));
    expect(await screen.findByText("INV-1.pdf")).toBeInTheDocument();
    fireEvent.click(within(screen.getByRole("navigation", { name: "Folder path" })).getByRole("button", { name: "Acme" }));
    expect(await screen.findByText("<b>Zoë & €</b>.pdf")).toBeInTheDocument();
  });

  it("opens a folder once when its name is double-clicked", async () => {
    store();
    render(<FilesScreen workspaceId="w1" />);
    const list = await screen.findByRole("list", { name: "Files" });
    const name = await within(list).findByRole("button", { name: "📁 Invoices" });
    // What the engine sends for a double-click: two clicks, then the double-click on the row.
    fireEvent.click(name);
    fireEvent.click(name);
    fireEvent.doubleClick(name);
    expect(await screen.findByText("INV-1.pdf")).toBeInTheDocument();
    const path = screen.getByRole("navigation", { name: "Folder path" });
    expect(within(path).getAllByRole("button").map((b) => b.textContent)).toEqual(["Acme", "› Invoices"]);
  });

  it("shows an upload's progress from its events, cancels it quietly and removes the row", async () => {
    let finish: (value: unknown) => void = () => {};
    const shell = store({
      cfm_pick_files: () => ["/home/u/big.bin"],
      cfm_upload: () =>
        new Promise((_resolve, reject) => {
          finish = reject;
        }),
      cfm_cancel_upload: () => null,
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("<b>Zoë & €</b>.pdf");
    fireEvent.click(screen.getByRole("button", { name: "Upload" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Files…" }));
    const transfers = await screen.findByRole("region", { name: "Transfers" });
    const row = within(transfers).getByRole("listitem", { name: "big.bin" });
    expect(row).toHaveTextContent("⬆big.bin…");
    const upload = shell.calls.find((c) => c.cmd === "cfm_upload");
    expect(upload?.args).toMatchObject({ workspaceId: "w1", folderId: "root", localPath: "/home/u/big.bin" });
    const id = String(upload?.args.progressId);

    act(() => shell.fire("cfm://upload-progress", { id, pct: 40, sent: 4, total: 10 }));
    act(() => shell.fire("cfm://upload-progress", { id: "someone-else", pct: 90, sent: 9, total: 10 }));
    expect(await within(row).findByText("40%")).toBeInTheDocument();

    fireEvent.click(within(row).getByRole("button", { name: "Cancel upload of big.bin" }));
    expect(shell.calls.find((c) => c.cmd === "cfm_cancel_upload")?.args).toEqual({ progressId: id });
    await act(async () => finish("upload cancelled"));
    // A cancelled row goes at once, without its 2.5-second stay.
    await waitFor(() => expect(screen.queryByRole("region", { name: "Transfers" })).not.toBeInTheDocument());
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("uploads a chosen folder as a tree: each folder made before what it holds", async () => {
    let next = 0;
    const shell = store({
      cfm_pick_folder: () => ({
        name: "Q1 reports",
        entries: [
          { rel: "A", parent: "", name: "A", isDir: true, localPath: "" },
          { rel: "A/x.txt", parent: "A", name: "x.txt", isDir: false, localPath: "/home/u/Q1 reports/A/x.txt" },
          { rel: "b.txt", parent: "", name: "b.txt", isDir: false, localPath: "/home/u/Q1 reports/b.txt" },
        ],
      }),
      cfm_create_folder: (args) => ({ folder: { id: `made-${++next}`, name: args.name } }),
      cfm_upload: () => ({ id: "f", name: "x" }),
    });
    render(<FilesScreen workspaceId="w1" />);
    await screen.findByText("<b>Zoë & €</b>.pdf");
    fireEvent.click(screen.getByRole("button", { name: "Upload" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Folder…" }));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "cfm_upload")).toHaveLength(2));
    const creates = shell.calls.filter((c) => c.cmd === "cfm_create_folder").map((c) => [c.args.parentId, c.args.name]);
    expect(creates).toEqual([
      ["root", "Q1 reports"],
      ["made-1", "A"],
    ]);
    const uploads = shell.calls.filter((c) => c.cmd === "cfm_upload").map((c) => [c.args.folderId, c.args.localPath]);
    expect(uploads).toEqual([
      ["made-2", "/home/u/Q1 reports/A/x.txt"],
      ["made-1", "/home/u/Q1 reports/b.txt"],
    ]);
  });

  it("says a refusal of access in plain words and a failed download by its file", async () => {
    store({ cfm_list: () => Promise.reject("no_files_access") });
    const refused = render(<FilesScreen workspaceId="w1" />);
    // A listing refused for access shows the no-access panel instead of a message.
    expect(await screen.findByRole("alert", { name: "No access" })).toHaveTextContent("Sorry, you don't have access");
    expect(screen.getByRole("alert", { name: "No access" })).toHaveTextContent("If you need access, please contact the Team admin.");
    refused.unmount();
    removeFakeShell();

    store({ cfm_download_dialog: () => Promise.reject("storage answered HTTP 500") });
    render(<FilesScreen workspaceId="w1" />);
    fireEvent.click(await screen.findByRole("button", { name: "Download <b>Zoë & €</b>.pdf" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("<b>Zoë & €</b>.pdf: storage answered HTTP 500");
  });
});

describe("transfer rows", () => {
  it("moves only the named row and keeps percentages between 0 and 100", () => {
    const rows = [
      { id: "a", name: "a", kind: "upload" as const, pct: null, status: "active" as const },
      { id: "b", name: "b", kind: "download" as const, pct: 5, status: "active" as const },
    ];
    expect(withProgress(rows, "a", 42.7).map((r) => r.pct)).toEqual([42, 5]);
    expect(withProgress(rows, "b", 130).map((r) => r.pct)).toEqual([null, 100]);
    expect(withProgress(rows, "zzz", 50)).toEqual(rows);
  });

  it("reads cancels and refusals by their texts", () => {
    const cases: Array<[string, string]> = [
      ["HTTP 403", "You don't have access to this workspace's files."],
      ["forbidden", "You don't have access to this workspace's files."],
      ["no_write_access", "You can look at these files but not change them."],
      ["copy_disabled", "The Workspace owner has switched off copying and downloading files for you, so this file can't be opened or saved."],
      ["too_big_to_view", "This file is too large to show here. Open it outside Tovelin instead."],
      ["HTTP 4031", "HTTP 4031"],
      ["locked", "locked"],
    ];
    for (const [text, shown] of cases) expect(failureText(text)).toBe(shown);
    expect(isCancel("upload cancelled")).toBe(true);
    expect(isCancel("bucket upload failed: HTTP 500")).toBe(false);
  });
});

describe("a big folder on the files screen", () => {
  it("draws a window of its 2,203 files, keeps the selection with the keyboard and names the folder's path", async () => {
    const big = Array.from({ length: 2203 }, (_, i) => ({ id: `b${i}`, name: `scan-${String(i).padStart(4, "0")}.pdf`, size: 100 + i }));
    // The service answers pages; the second one waits until the first is seen on screen.
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    const shell = store({
      cfm_list: async (args) => {
        if (args.parentId === "root") return { folders: [{ id: "inv", name: "Invoices" }], files: [] };
        if (args.parentId !== "inv") return { folders: [], files: [] };
        const offset = Number(args.offset);
        if (offset > 0) await held;
        return { folders: [], files: big.slice(offset, offset + Number(args.limit)), totalFiles: big.length };
      },
    });
    render(<FilesScreen workspaceId="w1" />);
    expect(screen.queryByTestId("folder-path")).toBeNull();
    const list = await screen.findByRole("list", { name: "Files" });
    fireEvent.click(await within(list).findByRole("button", { name: "📁 Invoices" }));
    await within(list).findByText("scan-0000.pdf");
    // The first 200 are drawn while the rest is read.
    expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "200");
    release();
    await waitFor(() => expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "2203"));
    expect(within(list).getAllByRole("listitem").length).toBeLessThan(60);
    const pages = shell.calls.filter((c) => c.cmd === "cfm_list" && c.args.parentId === "inv").map((c) => [c.args.offset, c.args.limit]);
    expect(pages).toEqual([
      [0, 200],
      [200, 1000],
      [1200, 1000],
      [2200, 1000],
    ]);
    expect(screen.getByTestId("folder-path")).toHaveTextContent("Acme / Invoices");

    within(list).getAllByRole("listitem")[0]!.focus();
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    const last = within(list).getByRole("listitem", { name: "scan-2202.pdf" });
    expect(last).toHaveAttribute("aria-selected", "true");
    expect(document.activeElement).toBe(last);
    expect(within(list).queryByText("scan-0000.pdf")).toBeNull();
  });
});

describe("the files screen's first rows", () => {
  // Each command's answer waits until the test gives it: what is asked before what is answered.
  function heldStore(answers: Record<string, unknown>, more: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    const held = new Map<string, () => void>();
    const hold = (cmd: string) => () => new Promise((resolve) => held.set(cmd, () => resolve(answers[cmd])));
    const shell = installFakeShell({
      get_workspace: hold("get_workspace"),
      cfm_holder: hold("cfm_holder"),
      list_workspaces: hold("list_workspaces"),
      cfm_ensure_root: hold("cfm_ensure_root"),
      cfm_usage: () => ({ bytesStored: 0, cap: 1 }),
      ...more,
    });
    const answer = async (cmd: string) => {
      await waitFor(() => expect(held.has(cmd)).toBe(true));
      act(() => held.get(cmd)!());
    };
    return { shell, answer };
  }
  const answers = {
    get_workspace: { id: "w1", name: "Acme" },
    cfm_holder: "me",
    list_workspaces: [{ id: "w1", name: "Acme", archivedAt: null }],
    cfm_ensure_root: { folder: { id: "root", name: "Acme" } },
  };
  const crumbs = () => within(screen.getByRole("navigation", { name: "Folder path" })).queryAllByRole("button");

  it("asks its reads side by side as it first renders, and its root's listing before its trail is drawn", async () => {
    const { shell, answer } = heldStore(answers, { cfm_list: (args) => listings[String(args.parentId)] ?? { folders: [], files: [] } });
    const atCommit: string[][] = [];
    render(
      <Profiler id="files" onRender={() => void atCommit.push(shell.commands())}>
        <FilesScreen workspaceId="w1" />
      </Profiler>,
    );
    // None of the three needs another's answer: all are asked before the first commit.
    expect(atCommit[0]).toEqual(expect.arrayContaining(["get_workspace", "cfm_holder", "list_workspaces"]));
    expect(atCommit[0]).not.toContain("cfm_ensure_root");
    await answer("get_workspace");
    await waitFor(() => expect(shell.commands()).toContain("cfm_ensure_root"));
    expect(shell.calls.find((c) => c.cmd === "cfm_ensure_root")?.args).toEqual({ workspaceId: "w1", name: "Acme" });
    await answer("cfm_ensure_root");
    // The root's listing is asked the moment the root is known: the workspaces and the holder
    // have not answered, and the trail is not drawn yet.
    await waitFor(() => expect(shell.commands()).toContain("cfm_list"));
    expect(crumbs()).toHaveLength(0);
    await answer("cfm_holder");
    await answer("list_workspaces");
    const list = await screen.findByRole("list", { name: "Files" });
    expect(await within(list).findByText("<b>Zoë & €</b>.pdf")).toBeInTheDocument();
    expect(crumbs().map((b) => b.textContent)).toEqual(["Acme"]);
    // The listing asked ahead is the screen's first: the root is listed once.
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(shell.calls.filter((c) => c.cmd === "cfm_list").map((c) => c.args.parentId)).toEqual(["root"]);
    // A move lists anew.
    fireEvent.click(within(list).getByRole("button", { name: "📁 Invoices" }));
    expect(await screen.findByText("INV-1.pdf")).toBeInTheDocument();
    expect(shell.calls.filter((c) => c.cmd === "cfm_list").map((c) => c.args.parentId)).toEqual(["root", "inv"]);
  });

  it("shows the first page of a root listed ahead while the rest is read, and a refusal of it as no access", async () => {
    const big = Array.from({ length: 450 }, (_, i) => ({ id: `b${i}`, name: `scan-${String(i).padStart(4, "0")}.pdf`, size: 100 + i }));
    let release: () => void = () => undefined;
    const rest = new Promise<void>((resolve) => (release = resolve));
    const { shell, answer } = heldStore(answers, {
      cfm_list: async (args) => {
        const offset = Number(args.offset);
        if (offset > 0) await rest;
        return { folders: [], files: big.slice(offset, offset + Number(args.limit)), totalFiles: big.length };
      },
    });
    render(<FilesScreen workspaceId="w1" />);
    await answer("get_workspace");
    await answer("cfm_ensure_root");
    // The first page is here before the screen has its trail and takes the listing.
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "cfm_list")).toHaveLength(2));
    await answer("cfm_holder");
    await answer("list_workspaces");
    const list = await screen.findByRole("list", { name: "Files" });
    await within(list).findByText("scan-0000.pdf");
    expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "200");
    release();
    await waitFor(() => expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "450"));
    expect(shell.calls.filter((c) => c.cmd === "cfm_list").map((c) => c.args.offset)).toEqual([0, 200]);
    cleanup();
    removeFakeShell();

    const refused = heldStore(answers, { cfm_list: () => Promise.reject("no_files_access") });
    render(<FilesScreen workspaceId="w1" />);
    for (const cmd of ["get_workspace", "cfm_ensure_root", "cfm_holder", "list_workspaces"]) await refused.answer(cmd);
    expect(await screen.findByRole("alert", { name: "No access" })).toHaveTextContent("Sorry, you don't have access");
    expect(within(screen.getByRole("list", { name: "Files" })).queryAllByRole("listitem")).toHaveLength(0);
  });
});
