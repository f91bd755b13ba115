import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { FileViewer } from "./FileViewer";
import { ROW_LIMIT, TEXT_LIMIT, canShowInside, cutText, fileMessage, tableOf, tableRows, textOf, viewerSize, viewerType } from "./viewerModel";

afterEach(() => removeFakeShell());

function b64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

type File = { id: string; name: string; size: number };

function open(files: File[], index: number, extra: Partial<Parameters<typeof FileViewer>[0]> = {}) {
  const on = { index: vi.fn(), close: vi.fn(), outside: vi.fn(), download: vi.fn() };
  const view = (at: number) => (
    <FileViewer files={files} index={at} onIndex={on.index} onClose={on.close} onOpenOutside={on.outside} onDownload={on.download} {...extra} />
  );
  const { rerender } = render(view(index));
  return { on, show: (at: number) => rerender(view(at)) };
}

describe("file viewer", () => {
  it("shows a table, steps to a text file, and says why a large file is not shown", async () => {
    const files = [
      { id: "c", name: "sums.csv", size: 30 },
      { id: "t", name: "notes.md", size: 5 },
      { id: "big", name: "huge.txt", size: 200_000_000 },
    ];
    installFakeShell({
      cfm_view_bytes: (args) => {
        if (args.fileId === "c") return b64('name,amount\n"Zoë, Ltd","€ 1,5"\n');
        if (args.fileId === "t") return b64("# <b>hi</b>");
        throw "HTTP 413: TOO_BIG_TO_VIEW";
      },
    });
    const { on, show } = open(files, 0);
    expect(screen.getByText("Opening sums.csv...")).toBeInTheDocument();
    const table = await screen.findByRole("table");
    // The first row is the header that stays in view.
    expect(within(table).getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["name", "amount"]);
    expect(within(table).getAllByRole("row")).toHaveLength(2);
    expect(within(table).getByText("Zoë, Ltd")).toBeInTheDocument();
    expect(within(table).getByText("€ 1,5")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(on.index).toHaveBeenLastCalledWith(1);
    show(1);
    expect(await screen.findByText("# <b>hi</b>")).toBeInTheDocument();

    show(2);
    expect(await screen.findByRole("alert")).toHaveTextContent("This file is too large to show here. Open it outside Tovelin instead.");
    expect(screen.getByRole("button", { name: "Next" })).toBeDisabled();
    // The bar stays, so the file can still be opened outside or saved.
    fireEvent.click(screen.getByRole("button", { name: "Open outside" }));
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(on.outside).toHaveBeenCalledWith(files[2]);
    expect(on.download).toHaveBeenCalledWith(files[2]);
  });

  it("names the file with its size and place in the list, and takes Escape and the arrows before the page", async () => {
    installFakeShell({ cfm_image_url: (args) => `https://cdn.example.com/${String(args.fileId)}` });
    const files = [
      { id: "a", name: "Front — 東京.png", size: 1536 },
      { id: "b", name: "back.png", size: 5 * 1024 * 1024 + 512 * 1024 },
    ];
    const page = vi.fn();
    document.addEventListener("keydown", page);
    const { on, show } = open(files, 0);
    const dialog = screen.getByRole("dialog", { name: "Viewing Front — 東京.png" });
    expect(dialog).toHaveTextContent("2 KB · 1 of 2");
    const titles = within(dialog)
      .getAllByRole("button")
      .map((b) => `${b.textContent}|${b.getAttribute("title")}`);
    expect(titles).toEqual([
      "Previous|Previous (Left arrow)",
      "Next|Next (Right arrow)",
      "Open outside|Open with the app your computer uses for this file",
      "Download|Save a copy",
      "×|Close (Esc)",
    ]);
    expect(screen.getByRole("button", { name: "Previous" })).toBeDisabled();
    expect(await screen.findByRole("img", { name: "Front — 東京.png" })).toHaveAttribute("src", "https://cdn.example.com/a");

    // At the start of the list the left arrow does nothing; the right one moves on.
    fireEvent.keyDown(document.body, { key: "ArrowLeft" });
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    expect(on.index.mock.calls).toEqual([[1]]);
    show(1);
    expect(screen.getByRole("dialog")).toHaveTextContent("5.5 MB · 2 of 2");
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    fireEvent.keyDown(document.body, { key: "ArrowLeft" });
    expect(on.index.mock.calls).toEqual([[1], [0]]);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(on.close).toHaveBeenCalledTimes(1);
    // None of these reached the page underneath; other keys do.
    fireEvent.keyDown(document.body, { key: "a" });
    expect(page.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual(["a"]);
    document.removeEventListener("keydown", page);

    // A click on the backdrop closes; a click on the content does not.
    fireEvent.click(await screen.findByRole("img", { name: "back.png" }));
    expect(on.close).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("dialog"));
    expect(on.close).toHaveBeenCalledTimes(2);
  });

  it("offers office files and unknown kinds to open outside without fetching them", () => {
    const shell = installFakeShell({});
    const cases: Array<[string, string]> = [
      ["Budget.XLSX", "Word, Excel and PowerPoint files open outside Tovelin for now."],
      ["README", "This kind of file doesn't open inside Tovelin."],
    ];
    for (const [name, message] of cases) {
      const file = { id: name, name, size: 10 };
      const { on } = open([file], 0);
      const dialog = screen.getByRole("dialog", { name: `Viewing ${name}` });
      expect(dialog).toHaveTextContent(message);
      expect(dialog).not.toHaveTextContent(/\d of \d/);
      expect(within(dialog).queryByRole("button", { name: "Next" })).toBeNull();
      fireEvent.click(within(dialog).getByRole("button", { name: "Open outside Tovelin" }));
      expect(on.outside).toHaveBeenCalledWith(file);
      fireEvent.keyDown(document.body, { key: "Escape" });
      expect(on.close).toHaveBeenCalled();
      cleanup();
    }
    expect(shell.calls).toEqual([]);
  });

  it("re-indents JSON that parses, shows other JSON as it is, and marks only cut text", async () => {
    const texts: Record<string, string> = {
      ok: '{"name":"Zoë","sums":[1,2]}',
      bad: '{"name": "Zoë",',
      exact: "x".repeat(TEXT_LIMIT),
      long: "y".repeat(TEXT_LIMIT + 1),
    };
    installFakeShell({ cfm_view_bytes: (args) => b64(texts[String(args.fileId)] ?? "") });
    const files = [
      { id: "ok", name: "Data.JSON", size: 30 },
      { id: "bad", name: "broken.json", size: 16 },
      { id: "exact", name: "exact.txt", size: TEXT_LIMIT },
      { id: "long", name: "long.log", size: TEXT_LIMIT + 1 },
    ];
    const { show } = open(files, 0);
    const pretty = await screen.findByText(/"name": "Zoë"/);
    expect(pretty.textContent).toBe('{\n  "name": "Zoë",\n  "sums": [\n    1,\n    2\n  ]\n}');
    show(1);
    expect((await screen.findByText(/"name": "Zoë",/)).textContent).toBe('{"name": "Zoë",');
    show(2);
    await waitFor(() => expect(screen.getByRole("dialog").querySelector("pre")?.textContent).toHaveLength(TEXT_LIMIT));
    expect(screen.queryByText(/Only the start/)).toBeNull();
    show(3);
    expect(await screen.findByText("Only the start of this file is shown. Open it outside to see all of it.")).toBeInTheDocument();
  });

  it("shows the first 2,000 rows of a long table with its note, and tab-separated values by the name", async () => {
    const long = Array.from({ length: 2500 }, (_, i) => `${i},row ${i}`).join("\n");
    installFakeShell({ cfm_view_bytes: (args) => b64(args.fileId === "long" ? long : 'a\t"b, and\nmore"\nc\td') });
    const { show } = open(
      [
        { id: "long", name: "long.csv", size: long.length },
        { id: "tsv", name: "Sheet.TSV", size: 20 },
      ],
      0,
    );
    const table = await screen.findByRole("table");
    expect(within(table).getAllByRole("row")).toHaveLength(ROW_LIMIT);
    expect(screen.getByText("Only the first 2000 rows are shown. Open it outside to see all of it.")).toBeInTheDocument();
    show(1);
    await waitFor(() => expect(screen.getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["a", "b, and\nmore"]));
    expect(screen.getAllByRole("cell").map((c) => c.textContent)).toEqual(["c", "d"]);
    expect(screen.queryByText(/Only the first/)).toBeNull();
  });

  it("switches a picture, video or recording that fails to its panel", async () => {
    installFakeShell({ cfm_image_url: () => "https://cdn.example.com/x" });
    const cases: Array<[string, string]> = [
      ["photo.jpg", "This picture doesn't show inside Tovelin."],
      ["clip.webm", "This video doesn't play inside Tovelin."],
      ["voice.opus", "This recording doesn't play inside Tovelin."],
    ];
    for (const [name, message] of cases) {
      const { on } = open([{ id: name, name, size: 2048 }], 0);
      const media = await waitFor(() => {
        const found = screen.getByRole("dialog").querySelector("img, video, audio");
        expect(found).not.toBeNull();
        return found!;
      });
      if (media.tagName !== "IMG") expect(media).toHaveAttribute("autoplay");
      fireEvent.error(media);
      expect(screen.getByRole("dialog")).toHaveTextContent(message);
      fireEvent.click(screen.getByRole("button", { name: "Open outside Tovelin" }));
      expect(on.outside).toHaveBeenCalledTimes(1);
      cleanup();
    }
  });

  it("offers a PDF in a tab only where the caller does, and drops a result that comes after the viewer moved on", async () => {
    let release: (value: string) => void = () => undefined;
    installFakeShell({
      cfm_view_bytes: (args) => (args.fileId === "slow" ? new Promise<string>((resolve) => (release = resolve)) : b64("plain words")),
    });
    const onOpenInTab = vi.fn();
    const files = [
      { id: "slow", name: "slow.txt", size: 10 },
      { id: "plain", name: "plain.txt", size: 10 },
      { id: "pdf", name: "Report.PDF", size: 10 },
    ];
    const { show } = open(files, 0, { onOpenInTab });
    expect(screen.queryByRole("button", { name: "Open in a tab" })).toBeNull();
    show(1);
    expect(await screen.findByText("plain words")).toBeInTheDocument();
    await act(async () => release(b64("late words")));
    expect(screen.queryByText("late words")).toBeNull();
    show(2);
    const button = screen.getByRole("button", { name: "Open in a tab" });
    expect(button).toHaveAttribute("title", "Open this PDF in a tab of this Workspace");
    fireEvent.click(button);
    expect(onOpenInTab).toHaveBeenCalledWith(files[2]);
  });
});

describe("a PDF from the cloud store", () => {
  it("shows in a frame that lets the engine's PDF viewer run but never shares the program page's origin", async () => {
    installFakeShell({ cfm_view_bytes: () => b64("%PDF-1.4 Zoë €") });
    open([{ id: "pdf", name: "INV-0001.pdf", size: 8 }], 0);
    const frame = await waitFor(() => {
      const shown = document.querySelector("iframe");
      expect(shown).not.toBeNull();
      return shown!;
    });
    // A data address has an opaque origin; a blob or any other address of the page's would share it.
    const src = frame.getAttribute("src") ?? "";
    expect(src.startsWith("data:application/pdf;base64,")).toBe(true);
    expect(new TextDecoder().decode(Uint8Array.from(atob(src.slice(src.indexOf(",") + 1)), (c) => c.charCodeAt(0)))).toBe("%PDF-1.4 Zoë €");
    // An absent attribute would be no sandbox at all.
    expect(frame.hasAttribute("sandbox")).toBe(true);
    const allowed = (frame.getAttribute("sandbox") ?? "").split(/\s+/).filter(Boolean);
    expect(allowed).toContain("allow-scripts");
    for (const never of ["allow-top-navigation", "allow-top-navigation-by-user-activation", "allow-top-navigation-to-custom-protocols", "allow-popups", "allow-popups-to-escape-sandbox", "allow-forms", "allow-modals"])
      expect(allowed, never).not.toContain(never);
  });
});

describe("viewer rules", () => {
  it("judges a file by the text after its last full stop", () => {
    const cases: Array<[string, string, boolean]> = [
      ["Report.PDF", "pdf", true],
      ["photo.jpeg", "image", true],
      ["data.TSV", "csv", true],
      ["clip.mkv", "video", true],
      ["deck.pptx", "office", false],
      ["archive.tar.gz", "none", false],
      ["md", "text", true],
      ["README", "none", false],
    ];
    for (const [name, type, inside] of cases) {
      expect(viewerType(name)).toBe(type);
      expect(canShowInside(name)).toBe(inside);
    }
  });

  it("cuts long text and long tables at their limits", () => {
    expect(cutText("x".repeat(TEXT_LIMIT + 1))).toEqual({ text: "x".repeat(TEXT_LIMIT), cut: true });
    expect(cutText("x".repeat(TEXT_LIMIT)).cut).toBe(false);
    const many = Array.from({ length: ROW_LIMIT + 5 }, (_, i) => `${i}\t"a""b"`).join("\n");
    const read = tableRows(many, true);
    expect(read.cut).toBe(true);
    expect(read.rows).toHaveLength(ROW_LIMIT);
    expect(read.rows[0]).toEqual(["0", 'a"b']);
    expect(tableRows("a,b\r\nc,d", false)).toEqual({ rows: [["a", "b"], ["c", "d"]], cut: false });
    // A table whose text was cut counts as cut, however few its rows.
    expect(tableOf("one.csv", "a," + "b".repeat(TEXT_LIMIT))).toEqual({ rows: [["a", "b".repeat(TEXT_LIMIT - 2)]], cut: true });
    expect(textOf("x.json", "[1]").text).toBe("[\n  1\n]");
  });

  it("writes small sizes in bytes, then KB below a mebibyte and MB above, and maps the failures it knows", () => {
    const sizes: Array<[number, string]> = [
      [0, "0 bytes"],
      [1, "1 byte"],
      [65, "65 bytes"],
      [1023, "1023 bytes"],
      [1024, "1 KB"],
      [1536, "2 KB"],
      [1024 * 1024 - 1, "1024 KB"],
      [1024 * 1024, "1.0 MB"],
      [Math.round(2.25 * 1024 * 1024), "2.3 MB"],
    ];
    for (const [bytes, text] of sizes) expect(viewerSize(bytes)).toBe(text);
    expect(fileMessage("HTTP 403: Copy_Disabled")).toBe(
      "The Workspace owner has switched off copying and downloading files for you, so this file can't be opened or saved.",
    );
    expect(fileMessage("too_big_to_view")).toBe("This file is too large to show here. Open it outside Tovelin instead.");
    expect(fileMessage("HTTP 500")).toBe("HTTP 500");
  });
});
