import { describe, expect, it } from "vitest";
import { SearchIndex } from "./searchIndex";

type Row = { id: number; text: string };
const rows = (from: number, count: number, text = (i: number) => `row ${i}`): Row[] =>
  Array.from({ length: count }, (_, k) => ({ id: from + k, text: text(from + k) }));

// The texts made, by row id, so a test sees which rows an update read again.
function reader() {
  const made: number[] = [];
  return { made, textOf: (r: Row) => (made.push(r.id), r.text) };
}

// What a search of each row on its own finds: the index must answer the same.
const each = (list: readonly Row[], key: string) => list.map((r) => key === "" || r.text.includes(key));

describe("the search index as pages arrive", () => {
  it.each([
    { name: "a first page, then a page appended", before: 120, after: (old: Row[]) => [...old, ...rows(120, 1000)], remade: 1000 },
    { name: "a page appended after three thousand rows", before: 3000, after: (old: Row[]) => [...old, ...rows(3000, 1000)], remade: 1000 },
    { name: "nothing changed", before: 2500, after: (old: Row[]) => [...old], remade: 0 },
    {
      name: "one row replaced in the middle",
      before: 2500,
      after: (old: Row[]) => old.map((r) => (r.id === 1500 ? { id: 1500, text: "renamed" } : r)),
      remade: 1000, // the piece of rows 1000-1999 alone
    },
    { name: "the list cut short", before: 2500, after: (old: Row[]) => old.slice(0, 1200), remade: 200 },
  ])("$name makes the texts of the new or changed rows' pieces alone", ({ before, after, remade }) => {
    const first = rows(0, before);
    const read = reader();
    const index = SearchIndex.over(first, read.textOf);
    expect(read.made.length).toBe(before);
    read.made.length = 0;
    const next = after(first);
    const updated = index.update(next, read.textOf);
    expect(read.made.length).toBe(remade);
    expect(updated.size).toBe(next.length);
    for (const key of ["", "row 1", "row 1500", "renamed", "row 3999", "row 11", "nothing"]) expect(updated.matches(key)).toEqual(each(next, key));
  });

  it("finds what a fresh index finds after a row is inserted, rows removed and pages appended", () => {
    const read = reader();
    let list = rows(0, 120);
    let index = SearchIndex.over(list, read.textOf);
    const steps: ((l: Row[]) => Row[])[] = [
      (l) => [...l, ...rows(120, 1000)],
      (l) => [...l.slice(0, 50), { id: 9000, text: "inserted" }, ...l.slice(50)],
      (l) => l.filter((r) => r.id % 7 !== 0),
      (l) => [...l, ...rows(1120, 1000, (i) => `late ${i}`)],
      (l) => l.map((r) => (r.id === 600 ? { ...r, text: "six hundred" } : r)),
    ];
    for (const step of steps) {
      list = step(list);
      index = index.update(list, read.textOf);
      const fresh = SearchIndex.over(list, (r) => r.text);
      for (const key of ["", "row", "row 7", "inserted", "late 1", "six hundred", "row 600", "w 1"]) {
        expect(index.matches(key)).toEqual(fresh.matches(key));
        expect(index.matches(key)).toEqual(each(list, key));
      }
    }
  });

  it("never matches across two rows, within a piece or across pieces", () => {
    // Row 999 ends a piece of the first index and row 1000 starts the next.
    const list = rows(0, 1200, (i) => (i === 999 ? "ab" : i === 1000 ? "cd" : i === 5 ? "ef" : i === 6 ? "gh" : "x"));
    const index = SearchIndex.over(list, (r) => r.text);
    expect(index.matches("bc").some(Boolean)).toBe(false);
    expect(index.matches("fg").some(Boolean)).toBe(false);
    expect(index.matches("cd").filter(Boolean)).toHaveLength(1);
  });
});
