import { act, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import type { FileRowsProps } from "./FileRows";
import { FilesScreen } from "./FilesScreen";
import type { Item } from "./filesPanels";

// Every set of items the list was drawn with, in order: what a listing read again cost the list.
const drawn = vi.hoisted(() => ({ lists: [] as Item[][] }));
vi.mock("./FileRows", async (importOriginal) => {
  const real = await importOriginal<typeof import("./FileRows")>();
  return {
    ...real,
    FileRows: (props: FileRowsProps) => {
      drawn.lists.push(props.items);
      return real.FileRows(props);
    },
  };
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
  drawn.lists.length = 0;
});

const scans = (count: number) => Array.from({ length: count }, (_, i) => ({ id: `b${i}`, name: `scan-${String(i).padStart(4, "0")}.pdf`, size: 100 + i }));

// The workspace's root holds `files.now`, answered in pages as the service does, each answer a
// fresh copy as a reply from the program is; the rest after the first page waits for `rest`.
function bigRoot(files: { now: unknown[] }, rest: Promise<void> = Promise.resolve()) {
  return installFakeShell({
    get_workspace: () => ({ id: "w1", name: "Acme" }),
    cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
    cfm_holder: () => "me",
    list_workspaces: () => [{ id: "w1", name: "Acme", archivedAt: null }],
    cfm_usage: () => ({ bytesStored: 1024, cap: 10240 }),
    cfm_list: async (args) => {
      const offset = Number(args.offset);
      if (offset > 0) await rest;
      return structuredClone({ folders: [], files: files.now.slice(offset, offset + Number(args.limit)), totalFiles: files.now.length });
    },
  });
}

const setSize = () => within(screen.getByRole("list", { name: "Files" })).getAllByRole("listitem")[0]?.getAttribute("aria-setsize");
const last = () => drawn.lists[drawn.lists.length - 1] ?? [];

describe("a big folder read again", () => {
  it("keeps the first page's rows as they were drawn when the rest of the folder arrives", async () => {
    let release: () => void = () => undefined;
    bigRoot({ now: scans(450) }, new Promise<void>((resolve) => (release = resolve)));
    render(<FilesScreen workspaceId="w1" />);
    await waitFor(() => expect(setSize()).toBe("200"));
    const first = last();
    release();
    await waitFor(() => expect(setSize()).toBe("450"));
    const whole = last();
    expect(whole).toHaveLength(450);
    expect(whole.slice(0, 200).every((item, i) => item === first[i])).toBe(true);
  });

  it("draws nothing again for a quiet refresh that finds the folder as it was, and only the new file's row for one that finds a file more", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const files = { now: scans(450) as unknown[] };
    const shell = bigRoot(files);
    const listed = () => shell.calls.filter((c) => c.cmd === "cfm_list").length;
    render(<FilesScreen workspaceId="w1" />);
    await waitFor(() => expect(setSize()).toBe("450"));
    expect(await screen.findByRole("region", { name: "Storage" })).toHaveTextContent("1.0 KB");
    const shown = last();
    const drawsBefore = drawn.lists.length;
    const callsBefore = listed();

    // The first quiet refresh reads the two pages and the storage again, all as they were.
    await act(async () => vi.advanceTimersByTime(8000));
    await waitFor(() => expect(listed()).toBe(callsBefore + 2));
    // The next one finds a file more; once it is drawn, the refresh before it has long been handled.
    files.now = [{ id: "new", name: "aaa-new.pdf", size: 1 }, ...scans(450)];
    await act(async () => vi.advanceTimersByTime(8000));
    await within(screen.getByRole("list", { name: "Files" })).findByText("aaa-new.pdf");
    const firstDrawSince = drawn.lists.slice(drawsBefore).findIndex((items) => items.length === 451);
    expect(firstDrawSince).toBe(0);
    const grown = last();
    expect(grown).toHaveLength(451);
    expect(grown[0]?.record.id).toBe("new");
    expect(grown.slice(1).every((item, i) => item === shown[i])).toBe(true);
  });
});
