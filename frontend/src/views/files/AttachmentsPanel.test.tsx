import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { Attachment } from "../../domain/format";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { AttachmentsPanel } from "./AttachmentsPanel";
import { attachmentPreview, attachmentsText, attachmentsWith } from "./attachmentsModel";

afterEach(() => removeFakeShell());

/** The panel inside an editor that keeps the list, as the task editor does. */
function Editor({ initial, readOnly = false, seen }: { initial: Attachment[]; readOnly?: boolean; seen: Attachment[][] }) {
  const [list, setList] = useState(initial);
  return (
    <AttachmentsPanel
      workspaceId="w1"
      attachments={list}
      readOnly={readOnly}
      onChange={(next) => {
        seen.push(next);
        setList(next);
      }}
    />
  );
}

function store(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeShell {
  let made = 0;
  return installFakeShell({
    get_workspace: () => ({ id: "w1", name: "Acme" }),
    cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
    cfm_list: () => ({ folders: [], files: [] }),
    cfm_create_folder: (args) => ({ folder: { id: `tf-${++made}`, name: args.name } }),
    ...extra,
  });
}

const called = (shell: FakeShell, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("attachment rules", () => {
  it("previews pictures and PDFs by their ending in any case", () => {
    const cases: Array<[string, string]> = [
      ["logo.PNG", "picture"],
      ["scan.avif", "picture"],
      ["brief.Pdf", "pdf"],
      ["sheet.xlsx", "none"],
      ["README", "none"],
    ];
    for (const [name, kind] of cases) expect(attachmentPreview(name), name).toBe(kind);
  });

  it("adds a file once and keeps only the three members in the stored text", () => {
    const a = { fileId: "f1", folderId: "d", name: "a.pdf" };
    expect(attachmentsWith([a], { fileId: "f1", folderId: "x", name: "other" })).toEqual([a]);
    expect(attachmentsWith([a], { fileId: "f2", folderId: "d", name: "b" })).toHaveLength(2);
    expect(JSON.parse(attachmentsText([{ ...a, extra: 1 }]))).toEqual([a]);
    expect(attachmentsText([])).toBe("[]");
  });
});

describe("attachments panel", () => {
  it("uploads from the computer into a Task files folder it makes once, then finds by its exact name", async () => {
    let folders: unknown[] = [{ id: "tf-lower", name: "task files" }];
    const shell = store({
      cfm_list: () => ({ folders, files: [] }),
      cfm_upload_dialog: () => [
        { id: "u1", name: "brief €.pdf" },
        { id: "u2", name: "<b>logo</b>.png" },
      ],
    });
    const seen: Attachment[][] = [];
    render(<Editor initial={[]} seen={seen} />);
    expect(screen.getByText("No files attached - add a brief, a graphic, anything the task needs.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "From computer" }));
    await waitFor(() => expect(seen).toHaveLength(1));
    expect(called(shell, "cfm_create_folder")).toEqual([{ workspaceId: "w1", parentId: "root", name: "Task files" }]);
    expect(called(shell, "cfm_upload_dialog")).toEqual([{ workspaceId: "w1", folderId: "tf-1" }]);
    expect(seen[0]).toEqual([
      { fileId: "u1", folderId: "tf-1", name: "brief €.pdf" },
      { fileId: "u2", folderId: "tf-1", name: "<b>logo</b>.png" },
    ]);
    expect(screen.getByRole("button", { name: /<b>logo<\/b>\.png/ })).toBeInTheDocument();

    folders = [{ id: "tf-1", name: "Task files" }];
    fireEvent.click(screen.getByRole("button", { name: "From computer" }));
    await waitFor(() => expect(called(shell, "cfm_upload_dialog")).toHaveLength(2));
    expect(called(shell, "cfm_create_folder")).toHaveLength(1);
  });

  it("shows a failure without its leading Error: and lets the button work again", async () => {
    store({ cfm_upload_dialog: () => Promise.reject("Error:  no_write_access") });
    render(<Editor initial={[]} seen={[]} />);
    fireEvent.click(screen.getByRole("button", { name: "From computer" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^no_write_access$/);
    expect(screen.getByRole("button", { name: "From computer" })).toBeEnabled();
  });

  it("attaches from Files by walking folders, and a file already attached only closes the dialog", async () => {
    const shell = store({
      cfm_list: (args) =>
        args.parentId === "root"
          ? { folders: [{ id: "d1", name: "Designs" }], files: [{ id: "f1", name: "old.pdf", size: 1 }] }
          : { folders: [], files: [{ id: "f9", name: "mock.png", size: 2 }] },
    });
    const seen: Attachment[][] = [];
    render(<Editor initial={[{ fileId: "f1", folderId: "root", name: "old.pdf" }]} seen={seen} />);
    fireEvent.click(screen.getByRole("button", { name: "From Files" }));
    let dialog = await screen.findByRole("dialog", { name: "Attach from Files" });
    fireEvent.click(await within(dialog).findByRole("button", { name: "📄 old.pdf" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(seen).toEqual([[{ fileId: "f1", folderId: "root", name: "old.pdf" }]]);

    fireEvent.click(screen.getByRole("button", { name: "From Files" }));
    dialog = await screen.findByRole("dialog", { name: "Attach from Files" });
    fireEvent.click(await within(dialog).findByRole("button", { name: "📁 Designs" }));
    fireEvent.click(await within(dialog).findByRole("button", { name: "📄 mock.png" }));
    await waitFor(() => expect(seen).toHaveLength(2));
    expect(seen[1]?.[1]).toEqual({ fileId: "f9", folderId: "d1", name: "mock.png" });
    expect(called(shell, "cfm_list").map((a) => a.parentId)).toEqual(["root", "root", "d1"]);
  });

  it("offers the menu entries by type and state, and opens the file's folder in the workspace", async () => {
    const shell = store({ open_workspace: () => null, create_tab: () => null, cfm_open: () => null });
    const seen: Attachment[][] = [];
    const list = [
      { fileId: "f1", folderId: "a&b", name: "brief.pdf" },
      { fileId: "f2", folderId: "tf", name: "sheet.xlsx" },
    ];
    const editable = render(<Editor initial={list} seen={seen} />);
    fireEvent.contextMenu(screen.getByRole("button", { name: /sheet\.xlsx/ }));
    expect(within(screen.getByRole("menu")).getAllByRole("menuitem").map((b) => b.textContent)).toEqual([
      "Open",
      "Save as…",
      "Download",
      "View in File Manager",
      "Remove from Task",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove from Task" }));
    expect(seen).toEqual([[list[0]]]);

    fireEvent.contextMenu(screen.getByRole("button", { name: /brief\.pdf/ }));
    expect(screen.getByRole("menuitem", { name: "Preview" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("menuitem", { name: "View in File Manager" }));
    await waitFor(() => expect(called(shell, "create_tab")).toHaveLength(1));
    expect(called(shell, "open_workspace")).toEqual([{ id: "w1" }]);
    expect(called(shell, "create_tab")[0]).toMatchObject({ workspaceId: "w1", url: "tovelin://files?folder=a%26b" });
    editable.unmount();

    render(<Editor initial={list} readOnly seen={[]} />);
    expect(screen.queryByRole("button", { name: "From computer" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "From Files" })).not.toBeInTheDocument();
    fireEvent.contextMenu(screen.getByRole("button", { name: /sheet\.xlsx/ }));
    expect(screen.queryByRole("menuitem", { name: "Remove from Task" })).not.toBeInTheDocument();
  });

  it("previews a picture from its address and opens other types outside", async () => {
    const shell = store({ cfm_image_url: () => "https://storage.example/logo", cfm_open: () => null });
    render(
      <Editor
        initial={[
          { fileId: "p1", folderId: "tf", name: "logo.PNG" },
          { fileId: "x1", folderId: "tf", name: "plan.docx" },
        ]}
        seen={[]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /logo\.PNG/ }));
    const dialog = await screen.findByRole("dialog", { name: "logo.PNG" });
    expect(await within(dialog).findByRole("img", { name: "logo.PNG" })).toHaveAttribute("src", "https://storage.example/logo");
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("button", { name: /plan\.docx/ }));
    await waitFor(() => expect(called(shell, "cfm_open")).toEqual([{ fileId: "x1", name: "plan.docx" }]));
    expect(screen.getByRole("button", { name: /plan\.docx/ })).toHaveAttribute("title", "plan.docx - click to open, right-click for options");
  });

  it("reads no attachments, without a hint, when read-only and empty", () => {
    store();
    render(<Editor initial={[]} readOnly seen={[]} />);
    expect(screen.getByText("No files attached.")).toBeInTheDocument();
  });
});
