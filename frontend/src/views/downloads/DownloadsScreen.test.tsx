import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { DownloadsScreen } from "./DownloadsScreen";

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

const entry = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  url: `https://files.example.com/${id}`,
  filename: `${id}.pdf`,
  path: `/home/u/Downloads/${id}.pdf`,
  totalBytes: 1536,
  receivedBytes: 1536,
  state: "completed",
  startedAt: 1,
  ...over,
});

describe("downloads window", () => {
  it("lists the workspace's entries with their state and re-reads on every change", async () => {
    let rows = [entry("a"), entry("b", { state: "in_progress", totalBytes: 0, receivedBytes: 0 }), entry("c", { state: "interrupted" })];
    const shell = installFakeShell({
      list_downloads: () => rows,
      delete_download: (args) => {
        rows = rows.filter((r) => r.id !== args.id);
        return null;
      },
      clear_downloads: () => {
        rows = [];
        return null;
      },
      reveal_download: () => null,
    });
    render(<DownloadsScreen workspaceId="w-1" />);
    // The list is drawn, empty, while the first read is still out; wait for its rows.
    const list = await screen.findByRole("list", { name: "Downloads" });
    await waitFor(() => expect(within(list).getAllByRole("listitem")).toHaveLength(3));
    expect(within(list).getByText(/1\.5 KB/)).toBeInTheDocument();
    expect(within(list).getByText(/Downloading/)).toBeInTheDocument();
    expect(within(list).getByText(/Failed/)).toBeInTheDocument();
    // Only a finished file can be opened or shown.
    expect(within(list).getAllByRole("button", { name: "Open" })).toHaveLength(1);

    fireEvent.click(within(list).getByRole("button", { name: "Show in folder" }));
    fireEvent.click(within(list).getByRole("button", { name: "Remove c.pdf from the list" }));
    await waitFor(() => expect(screen.getAllByRole("listitem")).toHaveLength(2));
    expect(shell.calls.find((c) => c.cmd === "reveal_download")?.args).toEqual({ path: "/home/u/Downloads/a.pdf" });

    rows = [entry("d"), ...rows];
    act(() => shell.fire("downloads-changed-w-1", null));
    await waitFor(() => expect(screen.getAllByRole("listitem")).toHaveLength(3));

    fireEvent.click(screen.getByRole("button", { name: "Clear list" }));
    expect(await screen.findByText("Nothing downloaded in this Workspace yet.")).toBeInTheDocument();
    expect(shell.calls.find((c) => c.cmd === "clear_downloads")?.args).toEqual({ workspaceId: "w-1" });
  });

  it("reads the list again every 700 ms while open", async () => {
    vi.useFakeTimers();
    const shell = installFakeShell({ list_downloads: () => [] });
    render(<DownloadsScreen workspaceId="w-1" />);
    const reads = () => shell.calls.filter((c) => c.cmd === "list_downloads").length;
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(reads()).toBe(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(700)));
    expect(reads()).toBe(2);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1400)));
    expect(reads()).toBe(4);
  });
});
