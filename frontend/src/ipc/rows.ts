// Long answers checked a slice at a time. A page of a long list (up to a thousand rows) checked in
// one go holds the page's main thread for a frame or more on a busy machine; checked in slices,
// with the page's next frame let in whenever a task has used its budget, the page goes on drawing
// (a scroll goes on) while the rows are checked.
import { z, type ZodMiniType as ZodType } from "zod/mini";
import { invokeRaw, refusal, type CommandName } from "./bridge";

/** Rows checked at a time. An answer of no more rows is checked at once. */
export const ROWS_A_SLICE = 100;

/** A task checks slices until it has taken this long, then lets the page draw its next frame. */
export const TASK_BUDGET_MS = 6;
// A page out of sight draws no frames: its check goes on after this long without one.
const FRAME_WAIT_MS = 50;

// After the page's next frame. A timer alone is no yield to the frames: twenty slices chained by
// timers were seen to run back to back while the frame waited for the chain's end.
const nextFrame = () =>
  new Promise<void>((resolve) => {
    const late = setTimeout(resolve, FRAME_WAIT_MS);
    if (typeof requestAnimationFrame === "function")
      requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(late);
          resolve();
        }, 0),
      );
  });

async function checkRows<Row>(cmd: CommandName, raw: unknown, row: ZodType<Row>, atOnce = false): Promise<Row[]> {
  if (!Array.isArray(raw) || atOnce) {
    const shape = z.array(row).safeParse(raw);
    if (shape.success) return shape.data;
    throw refusal(cmd, shape.error);
  }
  const slice = z.array(row);
  const checked: Row[] = [];
  await inSlices(raw, false, (part) => {
    const read = slice.safeParse(part);
    if (!read.success) throw refusal(cmd, read.error);
    for (const r of read.data) checked.push(r);
  });
  return checked;
}

// Hands `raw` to `take` a slice at a time, letting the page's next frame in whenever a task has
// used its budget (never when `atOnce`).
async function inSlices(raw: readonly unknown[], atOnce: boolean, take: (slice: unknown[]) => void): Promise<void> {
  let began = performance.now();
  for (let at = 0; at < raw.length; at += ROWS_A_SLICE) {
    if (!atOnce && at > 0 && performance.now() - began >= TASK_BUDGET_MS) {
      await nextFrame();
      began = performance.now();
    }
    take(raw.slice(at, at + ROWS_A_SLICE));
  }
}

/**
 * The rows of a long list that read as `row`, checked a slice at a time as `invokeList` checks
 * its answer; a row that does not is left out rather than refusing the list (a listing that
 * skips what it cannot show).
 */
export async function wellFormedRows<Row>(raw: readonly unknown[], row: ZodType<Row>, { atOnce = false }: { atOnce?: boolean } = {}): Promise<Row[]> {
  const kept: Row[] = [];
  await inSlices(raw, atOnce, (part) => {
    for (const r of part) {
      const read = row.safeParse(r);
      if (read.success) kept.push(read.data);
    }
  });
  return kept;
}

/** Calls a command whose answer is a list of rows and checks each row against `row`, as `invoke` does. */
/**
 * `atOnce`: the page shows nothing until these rows are here (a screen's first rows), so there is
 * no frame to let in: the frames waited between slices would only hold the rows back.
 */
export async function invokeList<Row>(cmd: CommandName, args: object, row: ZodType<Row>, { atOnce = false }: { atOnce?: boolean } = {}): Promise<Row[]> {
  return checkRows(cmd, await invokeRaw(cmd, args), row, atOnce);
}

/**
 * Calls a command whose answer is a page, `{ rows, ... }`: the rows are checked against `row`, the
 * rest against `rest` (an object schema without `rows`), as `invoke` checks the whole.
 */
export async function invokePage<Row, Rest extends object>(cmd: CommandName, args: object, row: ZodType<Row>, rest: ZodType<Rest>): Promise<Rest & { rows: Row[] }> {
  const raw = await invokeRaw(cmd, args);
  const head = rest.safeParse(raw);
  if (!head.success) throw refusal(cmd, head.error);
  const rows = await checkRows(cmd, (raw as { rows?: unknown }).rows, row);
  return { ...head.data, rows };
}
