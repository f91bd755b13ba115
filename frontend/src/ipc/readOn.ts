// Where the last page read of each list ended, with its last row's place in the list's order: the
// page asked from there is read after that row, so the back end starts at it in the order's index
// instead of stepping over every row before it. A page asked anywhere else (a jump, a list read
// again from its top) is read by its offset alone.
const pageEnds = new Map<string, { end: number; after: object }>();

/** Reads a page of `list` (a name for one list in one order) at `offset`, after the row the last page ended on when it ended there. */
export async function readOn<Row, K extends object, P extends { rows: Row[] }>(
  list: string,
  offset: number,
  keyOf: (row: Row) => K,
  read: (after: K | undefined) => Promise<P>,
): Promise<P> {
  const held = pageEnds.get(list);
  const page = await read(offset > 0 && held?.end === offset ? (held.after as K) : undefined);
  const last = page.rows.at(-1);
  if (last !== undefined) pageEnds.set(list, { end: offset + page.rows.length, after: keyOf(last) });
  return page;
}
