import { afterEach, describe, expect, it, vi } from "vitest";
import { z } from "zod/mini";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { invoke } from "./bridge";
import { invokeList, invokePage, ROWS_A_SLICE, TASK_BUDGET_MS, wellFormedRows } from "./rows";

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const Row = z.object({ id: z.string(), n: z.number() });
const Rest = z.object({ total: z.number() });
const rowsOf = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, n: i, extra: "dropped" }));
const withRow = (rows: unknown[], at: number, row: unknown) => rows.map((r, i) => (i === at ? row : r));

// What a promise ends in: its value or the text it rejects with.
const outcome = (p: Promise<unknown>) => p.then((value) => ({ value }), (error: unknown) => ({ error }));

describe("long answers checked a slice at a time", () => {
  it.each([
    ["a short list", rowsOf(3)],
    ["a long list", rowsOf(ROWS_A_SLICE * 2 + 7)],
    ["an empty list", []],
    ["a long list with a wrong row in its last slice", withRow(rowsOf(250), 230, { id: "r230", n: "230" })],
    ["a long list with a row that is no object", withRow(rowsOf(250), 120, null)],
    ["no list", { rows: rowsOf(3) }],
  ])("answers %s as the whole answer's check does", async (_, answer) => {
    installFakeShell({ list_entries: () => answer });
    expect(await outcome(invokeList("list_entries", {}, Row))).toEqual(await outcome(invoke("list_entries", {}, z.array(Row))));
  });

  it.each([
    ["a long page", { rows: rowsOf(250), total: 900 }],
    ["a page without its count", { rows: rowsOf(250) }],
    ["a page without rows", { total: 900 }],
    ["a page with a wrong row", { rows: withRow(rowsOf(250), 199, { id: 7, n: 1 }), total: 900 }],
    ["no page", "rows"],
  ])("answers %s as the whole page's check does", async (_, answer) => {
    installFakeShell({ contacts_list: () => answer });
    const whole = z.object({ rows: z.array(Row), total: z.number() });
    expect(await outcome(invokePage("contacts_list", {}, Row, Rest))).toEqual(await outcome(invoke("contacts_list", {}, whole)));
  });

  it.each([
    ["a short list", rowsOf(3)],
    ["an empty list", []],
    ["a long list with wrong rows in several slices", withRow(withRow(withRow(rowsOf(450), 5, { id: 5 }), 230, null), 449, "r449")],
  ])("keeps the rows of %s that read as a row, as each row's own check does", async (_, answer) => {
    const oneByOne = answer.flatMap((r) => {
      const read = Row.safeParse(r);
      return read.success ? [read.data] : [];
    });
    expect(await wellFormedRows(answer, Row)).toEqual(oneByOne);
    expect(await wellFormedRows(answer, Row, { atOnce: true })).toEqual(oneByOne);
  });

  it.each([
    ["a command's list", (row: typeof Row, atOnce: boolean) => invokeList("list_entries", {}, row, { atOnce })],
    ["a list's well-formed rows", (row: typeof Row, atOnce: boolean) => wellFormedRows(rowsOf(ROWS_A_SLICE * 4 + 30), row, { atOnce })],
  ])("checks %s in tasks that each stay within their budget, the page's frames drawn between them, or in one go when asked", async (_, check) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame"] });
    // Each row takes a twentieth of a millisecond to check: a slice of 100 rows takes 5 ms.
    let checked = 0;
    vi.spyOn(performance, "now").mockImplementation(() => checked / 20);
    const Counted = Row.check(
      z.refine(() => {
        checked++;
        return true;
      }),
    );
    installFakeShell({ list_entries: () => rowsOf(ROWS_A_SLICE * 4 + 30) });
    const answer = check(Counted, false);
    // What each task checked: everything already queued is run out (timers and frames aside),
    // then the frame (or timer) the check waits for comes.
    const afterEachTask: number[] = [];
    for (let task = 0; task < 4; task++) {
      await new Promise((ran) => setImmediate(ran));
      afterEachTask.push(checked);
      vi.runOnlyPendingTimers();
    }
    // A task goes on to the next slice while under its 6 ms: two slices (10 ms), then a frame.
    expect(TASK_BUDGET_MS).toBe(6);
    expect(afterEachTask).toEqual([200, 400, 430, 430]);
    expect(await answer).toHaveLength(ROWS_A_SLICE * 4 + 30);

    // Rows a page waits for before it draws anything are checked in the task they came in: no
    // frame is waited for.
    checked = 0;
    const inOneTask = check(Counted, true);
    await new Promise((ran) => setImmediate(ran));
    expect(checked).toBe(ROWS_A_SLICE * 4 + 30);
    expect(await inOneTask).toHaveLength(ROWS_A_SLICE * 4 + 30);
  });

  it("refuses a wrong row of an answer checked in one go, as the whole answer's check does", async () => {
    installFakeShell({ list_entries: () => withRow(rowsOf(250), 230, { id: "r230", n: "230" }) });
    expect(await outcome(invokeList("list_entries", {}, Row, { atOnce: true }))).toEqual(await outcome(invoke("list_entries", {}, z.array(Row))));
  });
});
