import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { CHANGE_GATHER_MS, useReadOnChanges } from "./useReadOnChanges";

let shell: FakeShell;
let visibility: DocumentVisibilityState = "visible";

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  removeFakeShell();
});

const EVENTS = ["bookmarks-changed-w1", "sync-applied"] as const;

async function listening() {
  const read = vi.fn();
  const hook = renderHook(() => useReadOnChanges(EVENTS, read));
  // The shell's listeners are registered asynchronously.
  await act(async () => {});
  expect(shell.listenerCount("sync-applied")).toBe(1);
  return { read, hook };
}

function show(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

describe("reading again after change events", () => {
  it("answers the events of one sync round with one read, and a later change with another", async () => {
    const { read } = await listening();
    act(() => {
      shell.fire("sync-applied", 3);
      shell.fire("bookmarks-changed-w1", null);
      vi.advanceTimersByTime(CHANGE_GATHER_MS - 1);
      shell.fire("bookmarks-changed-w1", null);
    });
    expect(read).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(read).toHaveBeenCalledTimes(1);

    act(() => {
      shell.fire("sync-applied", 1);
      vi.advanceTimersByTime(CHANGE_GATHER_MS);
    });
    expect(read).toHaveBeenCalledTimes(2);
  });

  it("reads nothing while the page is hidden, and once when it is shown, however many changes came", async () => {
    const { read } = await listening();
    visibility = "hidden";
    for (let round = 0; round < 4; round++)
      act(() => {
        shell.fire("sync-applied", 2);
        shell.fire("bookmarks-changed-w1", null);
        vi.advanceTimersByTime(8_000);
      });
    expect(read).not.toHaveBeenCalled();
    show("hidden");
    expect(read).not.toHaveBeenCalled();
    show("visible");
    expect(read).toHaveBeenCalledTimes(1);
    show("hidden");
    show("visible");
    act(() => vi.advanceTimersByTime(60_000));
    expect(read).toHaveBeenCalledTimes(1);
  });

  it("reads nothing after the view is gone", async () => {
    const { read, hook } = await listening();
    act(() => shell.fire("sync-applied", 1));
    hook.unmount();
    await act(async () => {});
    act(() => vi.advanceTimersByTime(CHANGE_GATHER_MS * 2));
    expect(read).not.toHaveBeenCalled();
    expect(shell.listenerCount("sync-applied")).toBe(0);
  });
});
