import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BoardCard, BoardStatus } from "../../ipc/board";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { CalendarView } from "../calendar/CalendarView";
import { ProjectBoard } from "./ProjectBoard";

afterEach(() => {
  removeFakeShell();
  Reflect.deleteProperty(document, "elementsFromPoint");
  vi.unstubAllGlobals();
});

const status = (id: string, name: string, over: Partial<BoardStatus> = {}): BoardStatus => ({
  id,
  projectId: "p1",
  name,
  sortOrder: 0,
  isDone: false,
  colour: null,
  ...over,
});
const card = (id: string, statusId: string | null, sortOrder: number, over: Partial<BoardCard> = {}): BoardCard => ({
  id,
  title: id.toUpperCase(),
  statusId,
  sortOrder,
  completedAt: null,
  startedAtUnix: null,
  tagIds: [],
  ...over,
});
const project = { id: "p1", workspaceId: "w1", name: "Launch", colour: "#534AB7", archived: false };
const columns = [status("todo", "To do"), status("doing", "In progress", { sortOrder: 1 }), status("done", "Done", { sortOrder: 2, isDone: true })];

function boardShell(cards: BoardCard[], extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    list_projects: () => [project],
    list_board: () => ({ project, statuses: columns, cards }),
    list_tags: () => [{ id: "red", name: "urgent", colour: "#ff0000" }],
    list_entry_log: () => [{ id: "l1", entryId: "a", atUnix: 1800000000, author: null, kind: "auto", text: "Moved to Done" }],
    move_card: () => null,
    reorder_statuses: () => null,
    delete_status: () => null,
    set_entry_tags: () => null,
    ...extra,
  });
}

function rect(top: number, height: number): DOMRect {
  return { left: 0, top, width: 200, height, right: 200, bottom: top + height, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
}

describe("project board", () => {
  it("a card dragged onto another column is moved there, after the cards above the pointer", async () => {
    vi.stubGlobal("PointerEvent", window.PointerEvent ?? MouseEvent);
    const shell = boardShell([card("a", "todo", 0), card("b", "done", 3), card("c", "done", 5)]);
    renderWithReporter(<ProjectBoard workspaceId="w1" />);
    const done = await screen.findByRole("region", { name: "Done" });
    within(done).getByRole("button", { name: "B" }).getBoundingClientRect = () => rect(0, 40);
    within(done).getByRole("button", { name: "C" }).getBoundingClientRect = () => rect(50, 40);
    const moving = screen.getByRole("button", { name: "A" });
    // The carried card is under the pointer, above the column it is dropped on.
    document.elementsFromPoint = () => [moving, done, document.body];
    fireEvent.pointerDown(moving, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(moving, { clientX: 300, clientY: 60 });
    await waitFor(() => expect(done.className).toContain("ring-2"));
    fireEvent.pointerUp(moving, { clientX: 300, clientY: 60 });
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "move_card")?.args).toEqual({ entryId: "a", statusId: "done", sortOrder: 4 }));
    expect(screen.queryByRole("dialog")).toBeNull();
    shell.fire("calendar-changed", null);
    await waitFor(() => expect(shell.commands().filter((c) => c === "list_board").length).toBeGreaterThan(1));
  });

  it("a click without a drag opens the card with its tags and its activity", async () => {
    vi.stubGlobal("PointerEvent", window.PointerEvent ?? MouseEvent);
    const shell = boardShell([card("a", "todo", 0)]);
    renderWithReporter(<ProjectBoard workspaceId="w1" />);
    const a = await screen.findByRole("button", { name: "A" });
    fireEvent.pointerDown(a, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerUp(a, { clientX: 11, clientY: 10 });
    const dialog = await screen.findByRole("dialog", { name: "A" });
    await within(dialog).findByText(/Moved to Done/);
    await userEvent.click(within(dialog).getByRole("checkbox"));
    expect(shell.calls.find((c) => c.cmd === "set_entry_tags")?.args).toEqual({ entryId: "a", tagIds: ["red"] });
    expect(shell.commands()).not.toContain("move_card");
  });

  it("a column that holds cards is deleted only with a column to move them to", async () => {
    const shell = boardShell([card("a", "doing", 0)]);
    renderWithReporter(<ProjectBoard workspaceId="w1" />);
    await userEvent.click(await screen.findByRole("button", { name: "Delete In progress" }));
    const dialog = screen.getByRole("dialog", { name: "Delete In progress" });
    await userEvent.selectOptions(within(dialog).getByRole("combobox", { name: "Move its tasks to" }), "done");
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete column" }));
    expect(shell.calls.find((c) => c.cmd === "delete_status")?.args).toEqual({ id: "doing", reassignTo: "done" });

    await userEvent.click(screen.getByRole("button", { name: "Delete Done" }));
    await userEvent.click(within(screen.getByRole("dialog", { name: "Delete Done" })).getByRole("button", { name: "Delete column" }));
    expect(shell.calls.filter((c) => c.cmd === "delete_status")[1]!.args).toEqual({ id: "done", reassignTo: null });

    await userEvent.click(screen.getByRole("button", { name: "Move To do right" }));
    expect(shell.calls.find((c) => c.cmd === "reorder_statuses")?.args).toEqual({ orderedIds: ["doing", "todo", "done"] });
  });

  it("shows the back end's refusal and keeps the board", async () => {
    boardShell([card("a", "todo", 0)], { create_status: () => Promise.reject("Column name is required") });
    renderWithReporter(<ProjectBoard workspaceId="w1" />);
    await userEvent.click(await screen.findByRole("button", { name: "Add column" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Column name is required");
    expect(screen.getByRole("button", { name: "A" })).toBeInTheDocument();
  });

  it("is reached from the calendar's header and leads back to it", async () => {
    boardShell([], { list_entries: () => [] });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    await userEvent.click(screen.getByRole("button", { name: "Projects" }));
    expect(await screen.findByRole("region", { name: "To do" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Calendar" }));
    expect(screen.getByTestId("calendar-grid")).toBeInTheDocument();
  });
});
