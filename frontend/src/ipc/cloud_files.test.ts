import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { cfmListingInPages, type FolderListing } from "./cloud_files";
import { TASK_BUDGET_MS } from "./rows";

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const files = (from: number, count: number) => Array.from({ length: count }, (_, i) => ({ id: `f${from + i}`, name: `f${from + i}.txt`, size: 1 }));
const settled = (p: Promise<unknown>) => {
  let done = false;
  void p.then(() => (done = true));
  return () => done;
};

describe("a big folder read in pages", () => {
  it("checks its first page in the task it came in and the pages behind it a slice at a time, leaving out what is malformed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame"] });
    // Every look at the clock finds the task's budget used: each slice after a task's first waits for a frame.
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += TASK_BUDGET_MS));
    const all = [...files(0, 200), { id: 7 }, ...files(201, 399)];
    installFakeShell({
      cfm_list: (args) => ({ folders: [], files: all.slice(Number(args.offset), Number(args.offset) + Number(args.limit)), totalFiles: all.length }),
    });
    let first: FolderListing | null = null;
    const whole = cfmListingInPages("w1", "root", (page) => (first = page));
    const done = settled(whole);
    await new Promise((ran) => setImmediate(ran));
    expect(first).toMatchObject({ files: files(0, 200) });
    // The second page's first slice is checked; the rest waits for the page's frames.
    expect(done()).toBe(false);
    for (let frame = 0; frame < 10 && !done(); frame++) {
      vi.runOnlyPendingTimers();
      await new Promise((ran) => setImmediate(ran));
    }
    expect((await whole).files.map((f) => f.id)).toEqual([...files(0, 200), ...files(201, 399)].map((f) => f.id));
  });
});
