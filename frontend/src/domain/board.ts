import type { BoardCard, BoardStatus } from "../ipc/board";

/**
 * The cards of each column, in board order. A card whose column is unset or not on this board
 * (deleted, or another project's) is shown in the leftmost column, so no card goes missing.
 */
export function cardsByColumn(statuses: BoardStatus[], cards: BoardCard[]): Map<string, BoardCard[]> {
  const out = new Map<string, BoardCard[]>(statuses.map((s) => [s.id, []]));
  const leftmost = statuses[0]?.id;
  for (const card of cards) {
    const home = card.statusId !== null && out.has(card.statusId) ? card.statusId : leftmost;
    if (home !== undefined) out.get(home)?.push(card);
  }
  return out;
}

/**
 * The position value that puts the dragged card at `index` among the column's cards (the dragged
 * card itself left out): between its new neighbours, or one before the first / after the last.
 */
export function dropSortOrder(column: BoardCard[], draggedId: string, index: number): number {
  const others = column.filter((c) => c.id !== draggedId);
  const at = Math.max(0, Math.min(index, others.length));
  const before = others[at - 1];
  const after = others[at];
  if (!before) return after ? after.sortOrder - 1 : 0;
  if (!after) return before.sortOrder + 1;
  return (before.sortOrder + after.sortOrder) / 2;
}

/** The column ids with the one at `from` moved by `step` places (clamped to the ends). */
export function movedColumnIds(ids: string[], from: number, step: number): string[] {
  const to = Math.max(0, Math.min(ids.length - 1, from + step));
  const out = [...ids];
  out.splice(to, 0, ...out.splice(from, 1));
  return out;
}
