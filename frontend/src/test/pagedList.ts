/**
 * A list command's answer in a fake shell: the whole list when the call asks for no page, and
 * `{ rows, total }` (with `extra`) for a call with `offset` and `limit`, as the back end answers.
 */
export function pagedAnswer<T>(list: readonly T[], args: Record<string, unknown>, extra: Record<string, unknown> = {}): unknown {
  if (typeof args.limit !== "number") return list;
  const offset = typeof args.offset === "number" ? args.offset : 0;
  return { rows: list.slice(offset, offset + args.limit), total: list.length, ...extra };
}
