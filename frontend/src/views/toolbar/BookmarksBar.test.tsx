import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { CHANGE_GATHER_MS } from "../../hooks/useReadOnChanges";
import { useBookmarkTree } from "./BookmarksBar";

afterEach(removeFakeShell);

describe("the bar's bookmark tree", () => {
  it("reads the tree once for changes announced together, and a tree that reads the same renders nothing", async () => {
    let tree = [
      { id: "f", kind: "folder", parentId: "bar", title: "Work", url: null, position: 0 },
      { id: "b", kind: "bookmark", parentId: "f", title: "Docs", url: "https://docs.example.com/", position: 0 },
    ];
    // Every answer is new objects, as a reply from the program is.
    const fake = installFakeShell({ list_bookmark_tree: () => structuredClone(tree) }, "toolbar_w_1");
    let renders = 0;
    const hook = renderHook(() => {
      renders++;
      return useBookmarkTree("w1");
    });
    await waitFor(() => expect(hook.result.current).toHaveLength(2));
    await waitFor(() => expect(fake.listenerCount("bookmarks-changed-w1")).toBe(1));
    const reads = () => fake.calls.filter((c) => c.cmd === "list_bookmark_tree").length;
    const held = hook.result.current;
    renders = 0;
    // Announcements close together (a sync round's and a command's) are one reading.
    act(() => {
      fake.fire("bookmarks-changed-w1", null);
      fake.fire("bookmarks-changed-w1", null);
    });
    await waitFor(() => expect(reads()).toBe(2));
    await act(() => new Promise((resolve) => setTimeout(resolve, CHANGE_GATHER_MS * 3)));
    expect(reads()).toBe(2);
    expect(renders).toBe(0);
    expect(hook.result.current).toBe(held);

    tree = [tree[0]!, { ...tree[1]!, title: "Renamed" }];
    act(() => fake.fire("bookmarks-changed-w1", null));
    await waitFor(() => expect(hook.result.current[1]?.title).toBe("Renamed"));
    expect(hook.result.current[0]).toBe(held[0]);
  });
});
