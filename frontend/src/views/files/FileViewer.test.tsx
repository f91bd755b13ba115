import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { FileViewer } from "./FileViewer";
import { ROW_LIMIT, TEXT_LIMIT, canShowInside, cutText, tableRows, viewerType } from "./viewerModel";

afterEach(() => removeFakeShell());

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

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
        throw "too_big_to_view";
      },
    });
    let index = 0;
    const props = { files, onClose: () => {}, onOpenOutside: () => {}, onDownload: () => {}, onIndex: (i: number) => (index = i) };
    const { rerender } = render(<FileViewer {...props} index={0} />);
    const table = await screen.findByRole("table");
    expect(within(table).getAllByRole("row")).toHaveLength(2);
    expect(within(table).getByText("Zoë, Ltd")).toBeInTheDocument();
    expect(within(table).getByText("€ 1,5")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(index).toBe(1);
    rerender(<FileViewer {...props} index={1} />);
    expect(await screen.findByText("# <b>hi</b>")).toBeInTheDocument();

    rerender(<FileViewer {...props} index={2} />);
    expect(await screen.findByRole("alert")).toHaveTextContent("This file is too large to show here. Open it outside Tovelin instead.");
    expect(screen.getByRole("button", { name: "Next" })).toBeDisabled();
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
    ];
    for (const [name, type, inside] of cases) {
      expect(viewerType(name)).toBe(type);
      expect(canShowInside(name)).toBe(inside);
    }
  });

  it("cuts long text and long tables at their limits", () => {
    expect(cutText("x".repeat(TEXT_LIMIT + 1))).toEqual({ text: "x".repeat(TEXT_LIMIT), cut: true });
    expect(cutText("short").cut).toBe(false);
    const many = Array.from({ length: ROW_LIMIT + 5 }, (_, i) => `${i}\t"a""b"`).join("\n");
    const read = tableRows(many, true);
    expect(read.cut).toBe(true);
    expect(read.rows).toHaveLength(ROW_LIMIT);
    expect(read.rows[0]).toEqual(["0", 'a"b']);
    expect(tableRows("a,b\r\nc,d", false)).toEqual({ rows: [["a", "b"], ["c", "d"]], cut: false });
  });
});
