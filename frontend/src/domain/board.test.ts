import { describe, expect, it } from "vitest";
import type { BoardCard, BoardStatus } from "../ipc/board";
import { cardsByColumn, dropSortOrder, movedColumnIds } from "./board";

const status = (id: string, name: string): BoardStatus => ({ id, projectId: "p1", name, sortOrder: 0, isDone: false, colour: null });
const card = (id: string, statusId: string | null, sortOrder: number): BoardCard => ({
  id,
  title: id,
  statusId,
  sortOrder,
  completedAt: null,
  startedAtUnix: null,
  tagIds: [],
});
const columns = [status("todo", "To do"), status("doing", "In progress"), status("done", "Done")];

describe("board layout", () => {
  it("shows a card without a column of this board in the leftmost column, in the order given", () => {
    const byColumn = cardsByColumn(columns, [card("a", "doing", 0), card("b", null, 1), card("c", "other-projects-column", 2), card("d", "todo", 3)]);
    expect(byColumn.get("todo")!.map((c) => c.id)).toEqual(["b", "c", "d"]);
    expect(byColumn.get("doing")!.map((c) => c.id)).toEqual(["a"]);
    expect(byColumn.get("done")).toEqual([]);
    expect(cardsByColumn([], [card("a", null, 0)]).size).toBe(0);
  });

  it("places a dropped card between its new neighbours", () => {
    const column = [card("a", "todo", 1), card("b", "todo", 2), card("c", "todo", 4)];
    expect(dropSortOrder(column, "x", 0)).toBe(0);
    expect(dropSortOrder(column, "x", 1)).toBe(1.5);
    expect(dropSortOrder(column, "x", 3)).toBe(5);
    expect(dropSortOrder(column, "x", 99)).toBe(5);
    expect(dropSortOrder(column, "a", 2)).toBe(5); // the card itself is not its own neighbour
    expect(dropSortOrder([], "x", 0)).toBe(0);
    expect(movedColumnIds(["a", "b", "c"], 0, 1)).toEqual(["b", "a", "c"]);
    expect(movedColumnIds(["a", "b", "c"], 2, 1)).toEqual(["a", "b", "c"]);
  });
});
