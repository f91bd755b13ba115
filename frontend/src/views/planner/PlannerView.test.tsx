import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { PlannerView } from "./PlannerView";
import { plannerDay, reorder, shownLists } from "./plannerLists";

afterEach(removeFakeShell);

const task = (id: string, over: object = {}) => ({
  id,
  title: id,
  type: "task",
  workspaceId: "w1",
  projectId: null,
  plannedDate: null,
  sortOrder: 0,
  priority: 1,
  estimateMinutes: null,
  doneMinutes: null,
  todayBiteMinutes: null,
  deferCount: 0,
  startedAtUnix: null,
  completedAt: null,
  ...over,
});

const lists = () => ({
  rolledOver: [task("Old report", { plannedDate: "2027-01-02" }), task("Started long ago", { projectId: "p", startedAtUnix: 5 })],
  dueToday: [task("Write intro", { sortOrder: 0 }), task("Review draft", { sortOrder: 0 }), task("Send invoice", { sortOrder: 4 })],
  backlog: [task("Someday", { estimateMinutes: 120, doneMinutes: 30, deferCount: 2 })],
  inFlight: [task("Started long ago", { projectId: "p", startedAtUnix: 5 })],
});

const list = (key: string) => document.querySelector(`[data-list="${key}"]`) as HTMLElement;

describe("planner lists", () => {
  it("knows the local day, shows an in-flight task once and reorders so shared places come apart", () => {
    const day = plannerDay(new Date(2027, 0, 31, 18, 30));
    expect(day).toEqual({ today: "2027-01-31", tomorrow: "2027-02-01", dayStartUnix: new Date(2027, 0, 31).getTime() / 1000 });
    const shown = shownLists(lists());
    expect(shown.rolledOver.map((e) => e.id)).toEqual(["Old report"]);
    expect(shown.inFlight.map((e) => e.id)).toEqual(["Started long ago"]);
    const today = lists().dueToday;
    expect(reorder(today, 0, 1)).toEqual([
      { id: "Write intro", sortOrder: 1 },
      { id: "Send invoice", sortOrder: 2 },
    ]);
    expect(reorder(today, 0, -1)).toEqual([]);
    expect(reorder(today, 2, 1)).toEqual([]);
  });
});

describe("planner screen", () => {
  it("shows the four lists and plans, moves, completes and defers tasks", async () => {
    const { today, tomorrow } = plannerDay(new Date());
    const fake = installFakeShell({
      planner_candidates: () => lists(),
      move_entry: () => null,
      defer_entry: () => null,
      complete_entry: () => null,
    });
    renderWithReporter(<PlannerView workspaceId="w1" navigate={() => {}} />);
    await screen.findByText("Old report");
    expect(fake.calls[0]).toEqual({ cmd: "planner_candidates", args: { workspaceId: "w1", today } });
    expect(within(list("rolledOver")).queryByText("Started long ago")).toBeNull();
    expect(within(list("inFlight")).getByText("Started long ago")).toBeTruthy();
    expect(within(list("dueToday")).getByRole("heading")).toHaveTextContent("Today (3)");
    expect(within(list("backlog")).getByText("30 of 120 min done · deferred 2 times")).toBeTruthy();

    fireEvent.click(within(list("backlog")).getByRole("button", { name: "Do today" }));
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "move_entry")).toBe(true));
    expect(fake.calls.find((c) => c.cmd === "move_entry")?.args).toEqual({ id: "Someday", plannedDate: today, sortOrder: 5 });

    fake.calls.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Move Write intro down" }));
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "move_entry")).toHaveLength(2));
    expect(fake.calls.filter((c) => c.cmd === "move_entry").map((c) => c.args)).toEqual([
      { id: "Write intro", sortOrder: 1 },
      { id: "Send invoice", sortOrder: 2 },
    ]);
    fireEvent.click(within(list("dueToday")).getAllByRole("button", { name: "Done" })[2] as HTMLElement);
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "complete_entry")).toBe(true));
    expect(fake.calls.find((c) => c.cmd === "complete_entry")?.args).toEqual({ id: "Send invoice", done: true, occurrenceUnix: null });

    fireEvent.click(within(list("rolledOver")).getByRole("button", { name: "Defer" }));
    const form = screen.getByRole("form", { name: "Defer Old report" });
    expect(within(form).getByLabelText("To day")).toHaveValue(tomorrow);
    fireEvent.change(within(form).getByLabelText("Minutes worked"), { target: { value: "25" } });
    fireEvent.click(within(form).getByRole("button", { name: `Defer to ${tomorrow}` }));
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "defer_entry")).toBe(true));
    expect(fake.calls.find((c) => c.cmd === "defer_entry")?.args).toEqual({ id: "Old report", toDate: tomorrow, consumeMinutes: 25 });
    await waitFor(() => expect(screen.queryByRole("form")).toBeNull());

    const before = fake.calls.filter((c) => c.cmd === "planner_candidates").length;
    fake.fire("calendar-changed", null);
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "planner_candidates").length).toBe(before + 1));
  });

  it("refuses a defer without a day and shows a failed command", async () => {
    const fake = installFakeShell({ planner_candidates: () => lists(), defer_entry: () => Promise.reject("database is locked") });
    renderWithReporter(<PlannerView workspaceId="w1" navigate={() => {}} />);
    await screen.findByText("Write intro");
    fireEvent.click(within(list("dueToday")).getAllByRole("button", { name: "Defer" })[0] as HTMLElement);
    const form = screen.getByRole("form", { name: "Defer Write intro" });
    fireEvent.change(within(form).getByLabelText("To day"), { target: { value: "" } });
    fireEvent.submit(form);
    expect(await screen.findByRole("alert")).toHaveTextContent("Choose the day to defer to.");
    expect(fake.calls.some((c) => c.cmd === "defer_entry")).toBe(false);
    fireEvent.change(within(form).getByLabelText("To day"), { target: { value: "2027-03-01" } });
    fireEvent.submit(form);
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("database is locked"));
    // The form stays open, so nothing typed is lost.
    expect(screen.getByRole("form", { name: "Defer Write intro" })).toBeTruthy();
  });

  it("shuts the day down with what was done and what is still open", async () => {
    const { today, tomorrow, dayStartUnix } = plannerDay(new Date());
    const fake = installFakeShell({
      planner_candidates: () => lists(),
      shutdown_summary: () => ({ completedToday: [task("Shipped", { completedAt: 10 })], unfinishedToday: [task("Write intro")], inFlight: [] }),
      defer_entry: () => null,
    });
    const went: string[] = [];
    renderWithReporter(<PlannerView workspaceId="w1" navigate={(view, ws) => went.push(`${view}:${ws}`)} />);
    await screen.findByText("Old report");
    fireEvent.click(screen.getByRole("button", { name: "Shut down the day" }));
    const panel = await screen.findByTestId("shutdown-summary");
    expect(fake.calls.find((c) => c.cmd === "shutdown_summary")?.args).toEqual({ workspaceId: "w1", today, dayStartUnix });
    expect(within(panel).getByText("Shipped")).toBeTruthy();
    expect(panel.querySelector('[data-summary="unfinishedToday"] h2')).toHaveTextContent("Still open from today's plan (1)");
    fireEvent.click(within(panel).getByRole("button", { name: "Tomorrow" }));
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "defer_entry")?.args).toEqual({ id: "Write intro", toDate: tomorrow, consumeMinutes: null }));
    fireEvent.click(screen.getByRole("button", { name: "Back to the plan" }));
    expect(await screen.findByTestId("planner-lists")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Calendar" }));
    expect(went).toEqual(["calendar:w1"]);
  });
});
