import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { CHANGE_GATHER_MS } from "../../hooks/useReadOnChanges";
import { useBookmarkTree } from "./BookmarksBar";
import { bookmarkLines } from "../../test/bookmarkLines";

afterEach(removeFakeShell);

describe("the bar's bookmark tree", () => {
  it("reads the tree once for changes announced together, and a tree that reads the same renders nothing", async () => {
    let tree = [
      { id: "f", kind: "folder", parentId: "bar", title: "Work", url: null, position: 0 },
      { id: "b", kind: "bookmark", parentId: "f", title: "Docs", url: "https://docs.example.com/", position: 0 },
    ];
    // Every answer is new objects, as a reply from the program is.
    const fake = installFakeShell({ list_bookmark_tree: (args) => structuredClone(bookmarkLines(tree, args)) }, "toolbar_w_1");
    let renders = 0;
    const hook = renderHook(() => {
      renders++;
      return useBookmarkTree("w1");
    });
    await waitFor(() => expect(hook.result.current).toHaveLength(2));
    await waitFor(() => expect(fake.listenerCount("bookmarks-changed-w1")).toBe(1));
    const reads = () => fake.calls.filter((c) => c.cmd === "list_bookmark_tree").length;
    const before = reads();
    const held = hook.result.current;
    renders = 0;
    // Announcements close together (a sync round's and a command's) are one reading.
    act(() => {
      fake.fire("bookmarks-changed-w1", null);
      fake.fire("bookmarks-changed-w1", null);
    });
    await waitFor(() => expect(reads()).toBe(before + 1));
    await act(() => new Promise((resolve) => setTimeout(resolve, CHANGE_GATHER_MS * 3)));
    expect(reads()).toBe(before + 1);
    expect(renders).toBe(0);
    expect(hook.result.current).toBe(held);

    tree = [tree[0]!, { ...tree[1]!, title: "Renamed" }];
    act(() => fake.fire("bookmarks-changed-w1", null));
    await waitFor(() => expect(hook.result.current[1]?.title).toBe("Renamed"));
    expect(hook.result.current[0]).toBe(held[0]);
  });

  it("reads the bar's lines with every folder under the bar open, and not the bookmarks filed away", async () => {
    const tree = [
      { id: "f", kind: "folder", parentId: "bar", title: "Work", url: null, position: 0 },
      { id: "g", kind: "folder", parentId: "f", title: "Deep", url: null, position: 0 },
      { id: "d", kind: "bookmark", parentId: "g", title: "Deeper", url: "https://deep.example.com/", position: 0 },
      { id: "n", kind: "bookmark", parentId: "bar", title: "News", url: "https://news.example.com/", position: 1 },
      { id: "o", kind: "folder", parentId: "other", title: "Archive", url: null, position: 0 },
      ...Array.from({ length: 3_000 }, (_, i) => ({ id: `a${i}`, kind: "bookmark", parentId: i % 2 ? "o" : "other", title: `Away ${i}`, url: `https://a${i}.test/`, position: i + 1 })),
    ];
    const fake = installFakeShell({ list_bookmark_tree: (args) => structuredClone(bookmarkLines(tree, args)) }, "toolbar_w_1");
    const hook = renderHook(() => useBookmarkTree("w1"));
    await waitFor(() => expect(hook.result.current.map((n) => n.id)).toEqual(["f", "g", "d", "n"]));
    const asked = () => fake.calls.filter((c) => c.cmd === "list_bookmark_tree").map((c) => c.args);
    // Each reading opens the folders the one before found: the bar, then Work, then Deep.
    await waitFor(() => expect(asked().map((a) => a.expanded)).toEqual([[], ["f"], ["f", "g"]]));
    // The bar's four lines and a margin: never the 3,000 filed away.
    for (const args of asked()) expect(args.limit).toBeLessThanOrEqual(4 + 200);
    expect(hook.result.current[2]).toEqual({ id: "d", kind: "bookmark", parentId: "g", title: "Deeper", url: "https://deep.example.com/", position: 0 });

    // A change that adds no folder is one reading, with the folders known open.
    await waitFor(() => expect(fake.listenerCount("bookmarks-changed-w1")).toBe(1));
    tree[3] = { ...tree[3]!, title: "Headlines" };
    act(() => fake.fire("bookmarks-changed-w1", null));
    await waitFor(() => expect(hook.result.current[3]?.title).toBe("Headlines"));
    expect(asked()).toHaveLength(4);
    expect(asked()[3]?.expanded).toEqual(["f", "g"]);
  });

  it("reads a bar longer than a reading's margin whole, and the next time in one call", async () => {
    const tree = Array.from({ length: 450 }, (_, i) => ({ id: `b${i}`, kind: "bookmark", parentId: "bar", title: `On the bar ${i}`, url: `https://b${i}.test/`, position: i }));
    const fake = installFakeShell({ list_bookmark_tree: (args) => structuredClone(bookmarkLines(tree, args)) }, "toolbar_w_1");
    const hook = renderHook(() => useBookmarkTree("w1"));
    await waitFor(() => expect(hook.result.current).toHaveLength(450));
    const asked = () => fake.calls.filter((c) => c.cmd === "list_bookmark_tree").map((c) => c.args.limit);
    expect(asked()).toEqual([200, 650]);
    await waitFor(() => expect(fake.listenerCount("bookmarks-changed-w1")).toBe(1));
    tree.push({ id: "b450", kind: "bookmark", parentId: "bar", title: "One more", url: "https://b450.test/", position: 450 });
    act(() => fake.fire("bookmarks-changed-w1", null));
    await waitFor(() => expect(hook.result.current).toHaveLength(451));
    expect(asked()).toEqual([200, 650, 650]);
  });
});
