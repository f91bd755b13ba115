import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ALL_PAGE, RELOAD_PAGE, keepHeld, sameRow, usePagedRows } from "./usePagedRows";

type Row = { id: string; name: string; tags: string[] | null };

// A back end holding `list` (which a test may change), answering pages as the list commands do.
function backEnd(count: number) {
  const list: Row[] = Array.from({ length: count }, (_, i) => ({ id: `c${i}`, name: `Person ${i}`, tags: i % 3 === 0 ? ["Billing"] : null }));
  const calls: { offset: number; limit: number }[] = [];
  const fetchPage = (offset: number, limit: number) => {
    calls.push({ offset, limit });
    // Each answer is parsed afresh, as a reply from the program is: new objects every time.
    return Promise.resolve({ rows: structuredClone(list.slice(offset, offset + limit)), total: list.length });
  };
  return { list, calls, fetchPage };
}

async function loadedAll(count: number) {
  const back = backEnd(count);
  const hook = renderHook(() => usePagedRows(back.fetchPage, 200));
  await waitFor(() => expect(hook.result.current.total).toBe(count));
  act(() => hook.result.current.loadAll());
  await waitFor(() => expect(hook.result.current.complete).toBe(true));
  back.calls.length = 0;
  return { back, hook };
}

// The rest of a list read behind its first page comes in pages a frame can take: each one is
// parsed, checked and drawn at once on the page's main thread.
describe("reading the rest of a long list", () => {
  it("reads every row after the first page in bounded pages that add up to the list", async () => {
    const back = backEnd(2_345);
    const hook = renderHook(() => usePagedRows(back.fetchPage, 200));
    await waitFor(() => expect(hook.result.current.total).toBe(2_345));
    act(() => hook.result.current.loadAll());
    await waitFor(() => expect(hook.result.current.complete).toBe(true));
    expect(hook.result.current.rows.map((r) => r.id)).toEqual(back.list.map((r) => r.id));
    const later = back.calls.slice(1);
    expect(later.length).toBeGreaterThan(0);
    for (const call of later) expect(call.limit).toBeLessThanOrEqual(ALL_PAGE);
    let offset = back.calls[0]!.limit;
    for (const call of later) {
      expect(call.offset).toBe(offset);
      offset += call.limit;
    }
  });
});

describe("reading a long list again", () => {
  it("reads it again in pages no larger than those the rest was read in, never all loaded rows in one call", async () => {
    const { back, hook } = await loadedAll(4_500);
    act(() => hook.result.current.reload());
    await waitFor(() => expect(back.calls.reduce((n, c) => n + c.limit, 0)).toBe(4_500));
    expect(back.calls.every((c) => c.limit <= RELOAD_PAGE && c.limit <= ALL_PAGE)).toBe(true);
    expect(back.calls.map((c) => c.offset)).toEqual(Array.from({ length: 9 }, (_, i) => i * 500));
  });

  it("keeps the very rows (and the list) when nothing changed, and a new object for a changed row alone", async () => {
    const { back, hook } = await loadedAll(2_300);
    const before = hook.result.current.rows;
    act(() => hook.result.current.reload());
    await waitFor(() => expect(back.calls).toHaveLength(Math.ceil(2_300 / RELOAD_PAGE)));
    await act(async () => {});
    expect(hook.result.current.rows).toBe(before);

    back.calls.length = 0;
    back.list[1_700] = { id: "c1700", name: "Renamed", tags: null };
    back.list[5] = { ...back.list[5]!, tags: ["Billing", "VIP"] };
    act(() => hook.result.current.reload());
    await waitFor(() => expect(hook.result.current.rows).not.toBe(before));
    const after = hook.result.current.rows;
    expect(after).toHaveLength(2_300);
    expect(after[1_700]?.name).toBe("Renamed");
    expect(after[5]?.tags).toEqual(["Billing", "VIP"]);
    const kept = after.filter((row, i) => row === before[i]).length;
    expect(kept).toBe(2_298);
  });

  it("renders nothing when a reading says what is held, its counts beside the rows included", async () => {
    const back = backEnd(2_300);
    let renders = 0;
    // A page carries counts of the whole list beside its rows, as the bookmarks lines do.
    const fetchPage = (offset: number, limit: number) => back.fetchPage(offset, limit).then((page) => ({ ...page, barChildren: 7 }));
    const hook = renderHook(() => {
      renders++;
      return usePagedRows(fetchPage, 200);
    });
    await waitFor(() => expect(hook.result.current.total).toBe(2_300));
    act(() => hook.result.current.loadAll());
    await waitFor(() => expect(hook.result.current.complete).toBe(true));
    back.calls.length = 0;
    const rendersBefore = renders;
    act(() => hook.result.current.reload());
    await waitFor(() => expect(back.calls).toHaveLength(Math.ceil(2_300 / RELOAD_PAGE)));
    await act(async () => {});
    expect(renders - rendersBefore).toBe(0);

    back.list[3] = { ...back.list[3]!, name: "Renamed" };
    act(() => hook.result.current.reload());
    await waitFor(() => expect(hook.result.current.rows[3]?.name).toBe("Renamed"));
    expect(hook.result.current.last?.barChildren).toBe(7);
  });

  it("follows rows removed and added while it read again, and ends the list where the back end does", async () => {
    const { back, hook } = await loadedAll(1_500);
    back.list.splice(100, 600);
    act(() => hook.result.current.reload());
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(900));
    expect(hook.result.current.total).toBe(900);
    expect(hook.result.current.rows.map((r) => r.id)).toEqual(back.list.map((r) => r.id));

    back.list.push({ id: "new", name: "Newcomer", tags: null });
    act(() => hook.result.current.reload());
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(901));
    expect(hook.result.current.rows.at(-1)?.name).toBe("Newcomer");
    expect(hook.result.current.complete).toBe(true);
  });

  it("keeps the rows it holds when a later page of a reading fails", async () => {
    const back = backEnd(2_500);
    let failLater = false;
    const asked: number[] = [];
    const fetchPage = (offset: number, limit: number) => {
      asked.push(offset);
      return failLater && offset > 0 ? Promise.reject(new Error("gone")) : back.fetchPage(offset, limit);
    };
    const hook = renderHook(() => usePagedRows(fetchPage, 200));
    await waitFor(() => expect(hook.result.current.total).toBe(2_500));
    act(() => hook.result.current.loadAll());
    await waitFor(() => expect(hook.result.current.complete).toBe(true));
    const held = hook.result.current.rows;
    back.list[10] = { id: "c10", name: "Changed", tags: null };
    failLater = true;
    asked.length = 0;
    act(() => hook.result.current.reload());
    await waitFor(() => expect(asked).toEqual([0, RELOAD_PAGE]));
    await act(async () => {});
    expect(hook.result.current.rows).toBe(held);
    expect(hook.result.current.failed).toBe(false);
  });

  it("drops the pages of a reading a newer reading overtook", async () => {
    const back = backEnd(1_800);
    const waiting: (() => void)[] = [];
    let hold = false;
    const fetchPage = (offset: number, limit: number) =>
      hold ? new Promise<Awaited<ReturnType<typeof back.fetchPage>>>((done) => waiting.push(() => void back.fetchPage(offset, limit).then(done))) : back.fetchPage(offset, limit);
    const hook = renderHook(() => usePagedRows(fetchPage, 200));
    await waitFor(() => expect(hook.result.current.total).toBe(1_800));
    act(() => hook.result.current.loadAll());
    await waitFor(() => expect(hook.result.current.complete).toBe(true));
    hold = true;
    back.list[3] = { id: "c3", name: "First reading", tags: null };
    act(() => hook.result.current.reload());
    await waitFor(() => expect(waiting).toHaveLength(1));
    const overtaken = waiting.shift()!;
    hold = false;
    back.list[3] = { id: "c3", name: "Second reading", tags: null };
    act(() => hook.result.current.reload());
    await waitFor(() => expect(hook.result.current.rows[3]?.name).toBe("Second reading"));
    // The overtaken reading's first page (which read "First reading") arrives last and is dropped.
    back.list[3] = { id: "c3", name: "First reading", tags: null };
    await act(async () => overtaken());
    await act(async () => {});
    expect(hook.result.current.rows[3]?.name).toBe("Second reading");
    expect(hook.result.current.rows).toHaveLength(1_800);
  });
});

describe("rows that read the same", () => {
  it.each([
    [{ a: 1, b: "x", c: null }, { a: 1, b: "x", c: null }, true],
    [{ a: 1, b: ["x", "y"] }, { a: 1, b: ["x", "y"] }, true],
    [{ a: 1, b: ["x", "y"] }, { a: 1, b: ["y", "x"] }, false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: 1, b: 2 }, { a: 1, c: 2 }, false],
    [{ a: null }, { a: {} }, false],
    [{ a: [] }, { a: {} }, false],
    [{ a: "1" }, { a: 1 }, false],
    [{ n: { deep: [1, { x: "é" }] } }, { n: { deep: [1, { x: "é" }] } }, true],
  ])("%j and %j: %s", (a, b, same) => expect(sameRow(a, b)).toBe(same));
});

describe("a list read again beside the one held", () => {
  const a = { id: "a", n: 1 };
  const b = { id: "b", n: 2 };
  it.each([
    ["the same rows", [a, b], [{ ...a }, { ...b }], "held", [true, true]],
    ["one row changed", [a, b], [{ ...a }, { id: "b", n: 3 }], "new", [true, false]],
    ["a row more", [a], [{ ...a }, { ...b }], "new", [true, false]],
    ["a row less", [a, b], [{ ...a }], "new", [true]],
    ["rows swapped", [a, b], [{ ...b }, { ...a }], "new", [false, false]],
  ])("%s", (_name, held, fresh, list, kept) => {
    const out = keepHeld(held, fresh);
    expect(out === held).toBe(list === "held");
    expect(out).toEqual(fresh);
    expect(out.map((row, i) => row === held[i])).toEqual(kept);
  });
});

describe("a list read again beside the one held, rows matched by their key", () => {
  const a = { id: "a", n: 1 };
  const b = { id: "b", n: 2 };
  const c = { id: "c", n: 3 };
  it.each([
    ["the same rows", [a, b, c], [{ ...a }, { ...b }, { ...c }], "held", [true, true, true]],
    ["a row added before the rest", [a, b], [{ ...c }, { ...a }, { ...b }], "new", [false, true, true]],
    ["a row taken out", [a, b, c], [{ ...a }, { ...c }], "new", [true, true]],
    ["rows swapped", [a, b], [{ ...b }, { ...a }], "new", [true, true]],
    ["one row changed", [a, b], [{ ...a }, { id: "b", n: 5 }], "new", [true, false]],
    ["a key's row changed in place of another", [a, b], [{ id: "b", n: 1 }, { id: "a", n: 2 }], "new", [false, false]],
  ])("%s", (_name, held, fresh, list, kept) => {
    const out = keepHeld(held, fresh, (row) => row.id);
    expect(out === held).toBe(list === "held");
    expect(out).toEqual(fresh);
    expect(out.map((row) => held.includes(row))).toEqual(kept);
  });
});
