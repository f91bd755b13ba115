import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { CalendarView } from "./CalendarView";
import { listArgs, shownRange } from "./calendarRange";
import { rowDays } from "./wholeEntry";

afterEach(removeFakeShell);

// What the listing answers with fields "grid": no notes, rule, guests or provider.
const gridRow = (over: object = {}) => ({
  id: "e1",
  type: "event",
  title: "Planning",
  startUnix: null as number | null,
  endUnix: null as number | null,
  dueUnix: null as number | null,
  plannedDate: null as string | null,
  allDay: false,
  occurrenceUnix: null as number | null,
  ...over,
});
const whole = (row: ReturnType<typeof gridRow>, over: object = {}) => ({
  ...row,
  notes: "Agenda: the budget",
  recurrenceRule: "FREQ=DAILY;COUNT=3",
  workspaceId: "w1",
  externalProvider: "google",
  attendeeEmails: ["ann@x.test"],
  ...over,
});

describe("the days that list a grid row again", () => {
  const unix = (d: number, h = 0) => new Date(2027, 0, d, h).getTime() / 1000;
  it.each([
    ["a meeting at 10:00 on Wednesday the 20th", gridRow({ startUnix: unix(20, 10) }), 20, 21],
    ["a task due on the 20th", gridRow({ dueUnix: unix(20, 17) }), 20, 21],
    ["a task planned for the 22nd, no time", gridRow({ plannedDate: "2027-01-22" }), 22, 23],
    ["Monday's occurrence moved to Wednesday", gridRow({ startUnix: unix(20, 15), occurrenceUnix: unix(18, 9) }), 18, 21],
    ["Friday's occurrence moved to Wednesday", gridRow({ startUnix: unix(20, 15), occurrenceUnix: unix(22, 9) }), 20, 23],
  ])("%s", (_, row, from, to) => {
    const days = rowDays(row);
    expect(days?.start).toEqual(new Date(2027, 0, from));
    expect(days?.end).toEqual(new Date(2027, 0, to));
    expect(days?.days).toHaveLength(to - from);
  });

  it("has none for a row shown on no day", () => expect(rowDays(gridRow())).toBeNull());
});

describe("the calendar's grid rows and the entry opened", () => {
  const today = new Date();
  const ten = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 10).getTime() / 1000;
  const row = gridRow({ startUnix: ten, endUnix: ten + 3600 });
  const week = listArgs("w1", shownRange("week", today));
  const ownDay = listArgs("w1", rowDays(row)!);
  const reads = (fake: ReturnType<typeof installFakeShell>) => fake.calls.filter((c) => c.cmd === "list_entries").map((c) => c.args);

  it("lists what the grid draws and opens an entry with its whole record, read over its own day", async () => {
    const fake = installFakeShell({ list_entries: (args) => (args.fields === "grid" ? [row] : [whole(row)]) });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByRole("button", { name: /Planning/ }));
    const dialog = await screen.findByRole("dialog", { name: "Edit entry" });
    // The notes and the rule are only in the whole record.
    expect((within(dialog).getByLabelText("Notes") as HTMLTextAreaElement).value).toBe("Agenda: the budget");
    expect(within(dialog).getByRole("option", { name: "Every day, 3 times" })).toBeTruthy();
    expect(reads(fake)).toEqual([{ ...week, fields: "grid" }, ownDay]);
  });

  it.each([
    ["found over the shown week when its own day does not list it", [[], [whole(row)]], true],
    ["gone meanwhile: nothing opens and the person is told", [[], []], false],
    ["another occurrence of the same entry is not it", [[whole({ ...row, occurrenceUnix: ten })], []], false],
  ])("%s", async (_, answers, opens) => {
    const queue = [...answers];
    const fake = installFakeShell({ list_entries: (args) => (args.fields === "grid" ? [row] : (queue.shift() ?? [])) });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByRole("button", { name: /Planning/ }));
    await waitFor(() => expect(reads(fake)).toEqual([{ ...week, fields: "grid" }, ownDay, week]));
    if (opens) {
      expect(within(await screen.findByRole("dialog", { name: "Edit entry" })).getByLabelText("Notes")).toHaveValue("Agenda: the budget");
    } else {
      expect(await screen.findByRole("alert")).toHaveTextContent("This entry is no longer in the calendar.");
      expect(screen.queryByRole("dialog")).toBeNull();
    }
  });

  it("refuses a grid row that is not what the grid draws, as the whole listing would", async () => {
    installFakeShell({ list_entries: () => [{ ...row, allDay: "no" }] });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    expect(await screen.findByRole("alert")).toHaveTextContent("The calendar could not be listed");
    expect(screen.queryByRole("button", { name: /Planning/ })).toBeNull();
  });
});
