import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { Profiler } from "react";
import { CHANGE_GATHER_MS } from "../../hooks/useReadOnChanges";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { CalendarView, GRID_WAIT_MS, wholeOutlookSeries } from "./CalendarView";
import { dayText, freeStart, listArgs, newEntryStart, placeOnDay, shownRange } from "./calendarRange";
import { describeRule, notesText } from "./entryText";
import { askAhead } from "./firstRead";
import { entriesShown } from "./MonthGrid";

afterEach(removeFakeShell);

/**
 * The engine's size reports, sent when the test says (a page without layout sends none): what the
 * grids do before the first report is what they do before the first layout.
 */
function stubSizeReports(): { report: () => void } {
  const watched: Array<{ live: boolean; tell: () => void }> = [];
  class Reports {
    constructor(private readonly told: ResizeObserverCallback) {}
    observe() {
      const watch = { live: true, tell: () => this.told([], this as unknown as ResizeObserver) };
      watched.push(watch);
      this.stop = () => void (watch.live = false);
    }
    unobserve() {}
    disconnect() {
      this.stop();
    }
    private stop = () => undefined;
  }
  vi.stubGlobal("ResizeObserver", Reports);
  return { report: () => act(() => watched.filter((w) => w.live).forEach((w) => w.tell())) };
}
afterEach(() => vi.unstubAllGlobals());

const entry = (over: object) => ({
  id: "m1",
  title: "Standup",
  type: "event",
  startUnix: null,
  endUnix: null,
  dueUnix: null,
  plannedDate: null,
  allDay: false,
  occurrenceUnix: null,
  recurrenceRule: null,
  workspaceId: "w1",
  notes: null,
  ...over,
});

describe("calendar ranges", () => {
  it("a week runs Monday to Sunday, a month covers whole weeks, and the listing gets local midnights", () => {
    const week = shownRange("week", new Date(2027, 0, 20, 15));
    expect(week.days).toHaveLength(7);
    expect(week.start).toEqual(new Date(2027, 0, 18));
    expect(listArgs("w1", week)).toMatchObject({ startDate: "2027-01-18", endDate: "2027-01-24", startUnix: new Date(2027, 0, 18).getTime() / 1000 });
    const month = shownRange("month", new Date(2027, 1, 10));
    expect(month.start).toEqual(new Date(2027, 1, 1)); // a Monday
    expect(shownRange("month", new Date(2027, 2, 10)).start).toEqual(new Date(2027, 2, 1));
    expect(shownRange("month", new Date(2027, 3, 10)).start).toEqual(new Date(2027, 2, 29));
    expect(month.days.length % 7).toBe(0);
    expect(month.end).toEqual(new Date(2027, 2, 1));
    expect(shownRange("day", new Date(2027, 0, 20, 15)).days).toHaveLength(1);
  });

  it("a new entry starts today at the next whole hour when today is shown, else at 09:00 on the first day", () => {
    // Wednesday 20 January 2027; its week runs from Monday the 18th.
    const week = shownRange("week", new Date(2027, 0, 20, 15));
    const cases: Array<[string, Date, Date]> = [
      ["mid-afternoon today", new Date(2027, 0, 20, 14, 35), new Date(2027, 0, 20, 15, 0)],
      ["late evening stays on the day", new Date(2027, 0, 20, 23, 40), new Date(2027, 0, 20, 23, 0)],
      ["today outside the shown week", new Date(2027, 1, 3, 10, 0), new Date(2027, 0, 18, 9, 0)],
    ];
    for (const [name, now, expected] of cases) expect(newEntryStart(week, now), name).toEqual(expected);
  });
});

describe("a new entry's slot", () => {
  const at = (h: number, m = 0) => new Date(2027, 0, 18, h, m).getTime() / 1000;
  const meeting = (from: number, to: number, over: object = {}) => ({ startUnix: from, endUnix: to, ...over });
  it.each([
    ["a free morning", [], [9, 0]],
    ["a meeting at 09:00-10:00", [meeting(at(9), at(10))], [10, 0]],
    ["back-to-back meetings to 11:30", [meeting(at(9), at(10)), meeting(at(10), at(11, 30))], [11, 30]],
    ["a 45-minute gap is too short for an hour", [meeting(at(8), at(9, 15)), meeting(at(10), at(12))], [12, 0]],
    ["an all-day entry blocks nothing", [meeting(at(0), at(23, 59), { allDay: true })], [9, 0]],
    ["a day full to midnight keeps 09:00", [meeting(at(8), at(24))], [9, 0]],
  ])("%s → %j", (_, entries, [h, m]) => {
    expect(freeStart(new Date(2027, 0, 18, 9, 0), 60, entries)).toEqual(new Date(2027, 0, 18, h, m));
  });
});

describe("what an entry's dialog shows", () => {
  it.each([
    ["FREQ=DAILY;COUNT=3", "Every day, 3 times"],
    ["FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "Every weekday"],
    ["FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH", "Every 2 weeks on Monday and Thursday"],
    ["RRULE:FREQ=MONTHLY;COUNT=1", "Every month, once"],
    ["FREQ=YEARLY;UNTIL=20270131", `Every year until ${new Date(2027, 0, 31).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })}`],
    ["FREQ=MONTHLY;BYMONTHDAY=-1", "Custom repeat (FREQ=MONTHLY;BYMONTHDAY=-1)"],
    ["FREQ=HOURLY", "Custom repeat (FREQ=HOURLY)"],
  ])("reads %s as %j", (rule, words) => {
    expect(describeRule(rule)).toBe(words);
  });

  it("shows an imported event's markup notes as the text they read as, and typed notes as they are", () => {
    const html = '<html><head><style>p{}</style></head><body><p>Agenda:</p><ul><li>Budget &amp; plan</li><li>Next&nbsp;steps</li></ul><script>alert(1)</script>Call <b>Jo</b><br>after</body></html>';
    expect(notesText(html)).toBe("Agenda:\nBudget & plan\nNext steps\nCall Jo\nafter");
    expect(notesText("Bring the 2 < 3 chart")).toBe("Bring the 2 < 3 chart");
  });
});

describe("the hour grid", () => {
  // Wednesday 20 January 2027, local time; minutes are counted from that day's midnight.
  const day = new Date(2027, 0, 20);
  const at = (h: number, m = 0, dayOffset = 0) => new Date(2027, 0, 20 + dayOffset, h, m).getTime() / 1000;
  const span = (id: string, from: number, to: number | null) => ({ id, startUnix: from, endUnix: to, dueUnix: null });

  it("places entries at their minutes, clips what crosses midnight and gives short ones a readable height", () => {
    const cases: Array<[string, ReturnType<typeof span>, number, number]> = [
      ["09:30 for an hour", span("a", at(9, 30), at(10, 30)), 570, 60],
      ["began yesterday 22:00, ends 02:00", span("b", at(22, 0, -1), at(2)), 0, 120],
      ["23:00 running into tomorrow", span("c", at(23), at(1, 0, 1)), 1380, 60],
      ["five minutes long", span("d", at(12), at(12, 5)), 720, 20],
      ["no end", span("e", at(7, 15), null), 435, 20],
    ];
    for (const [name, entry, top, length] of cases) {
      expect(placeOnDay([entry], day).map((p) => ({ top: p.top, length: p.length })), name).toEqual([{ top, length }]);
    }
  });

  it("puts overlapping entries side by side and lets a later free slot reuse the first lane", () => {
    const placed = placeOnDay(
      [span("long", at(9), at(12)), span("mid", at(10), at(11)), span("late", at(11, 30), at(12, 30)), span("alone", at(14), at(15))],
      day,
    );
    const by = Object.fromEntries(placed.map((p) => [p.entry.id, [p.lane, p.lanes]]));
    // 09-12 and 10-11 overlap (two lanes); 11:30 finds lane 1 free again; 14:00 starts a group of its own.
    expect(by).toEqual({ long: [0, 2], mid: [1, 2], late: [1, 2], alone: [0, 1] });
  });
});

describe("calendar screen", () => {
  it("lists the week and shows each occurrence of a repeating meeting on its day", async () => {
    const monday = new Date();
    monday.setHours(10, 0, 0, 0);
    monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
    const at = (days: number) => Math.floor(monday.getTime() / 1000) + days * 86400;
    const fake = installFakeShell({
      list_entries: () => [0, 2, 4].map((d) => entry({ startUnix: at(d), endUnix: at(d) + 1800, occurrenceUnix: at(d), recurrenceRule: "FREQ=WEEKLY;BYDAY=MO,WE,FR" })),
    });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    await waitFor(() => expect(screen.getAllByText(/Standup/)).toHaveLength(3));
    expect(fake.calls[0]).toMatchObject({ cmd: "list_entries", args: { workspaceId: "w1" } });
    fake.fire("calendar-changed", null);
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "list_entries").length).toBeGreaterThan(1));
  });

  it("reads the week once for changes announced together, and an answer that says what is shown renders nothing", async () => {
    const monday = new Date();
    monday.setHours(10, 0, 0, 0);
    monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
    const start = Math.floor(monday.getTime() / 1000);
    let week = [entry({ id: "a", startUnix: start, endUnix: start + 1800 }), entry({ id: "b", title: "Review", startUnix: start + 3600, endUnix: start + 5400 })];
    const fake = installFakeShell({ list_entries: () => structuredClone(week) });
    let commits = 0;
    renderWithReporter(
      <Profiler id="calendar" onRender={() => void commits++}>
        <CalendarView workspaceId="w1" />
      </Profiler>,
    );
    await screen.findByText(/Review/);
    const reads = () => fake.calls.filter((c) => c.cmd === "list_entries").length;
    await waitFor(() => expect(reads()).toBe(1));
    await act(async () => {});
    commits = 0;
    // A sync round that applied changes announces the calendar's change more than once.
    fake.fire("calendar-changed", null);
    fake.fire("calendar-changed", null);
    await waitFor(() => expect(reads()).toBe(2));
    await act(() => new Promise((resolve) => setTimeout(resolve, CHANGE_GATHER_MS * 3)));
    expect(reads()).toBe(2);
    expect(commits).toBe(0);

    week = [week[0]!, { ...week[1]!, title: "Renamed review" }];
    fake.fire("calendar-changed", null);
    expect(await screen.findByText(/Renamed review/)).toBeInTheDocument();
  });

  it("asks for its week as it first renders, before its empty grid is committed, and asks once", async () => {
    const start = Math.floor(shownRange("week", new Date()).start.getTime() / 1000) + 9 * 3600;
    const fake = installFakeShell({ list_entries: () => [entry({ startUnix: start, endUnix: start + 1800 })] });
    const reads = () => fake.calls.filter((c) => c.cmd === "list_entries").length;
    const readsAtCommit: number[] = [];
    renderWithReporter(
      <Profiler id="calendar" onRender={() => void readsAtCommit.push(reads())}>
        <CalendarView workspaceId="w1" />
      </Profiler>,
    );
    await screen.findByText(/Standup/);
    expect(readsAtCommit[0]).toBe(1);
    await act(() => new Promise((resolve) => setTimeout(resolve, CHANGE_GATHER_MS * 3)));
    expect(reads()).toBe(1);
    expect(fake.calls.find((c) => c.cmd === "list_entries")?.args).toEqual({ ...listArgs("w1", shownRange("week", new Date())), fields: "grid" });
    // The next week is a read of its own.
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    await waitFor(() => expect(reads()).toBe(2));
  });

  it("lays its grid out once, with the first week's rows, and without them when the read is slow", async () => {
    const start = Math.floor(shownRange("week", new Date()).start.getTime() / 1000) + 9 * 3600;
    const answers: Array<(rows: unknown[]) => void> = [];
    installFakeShell({ list_entries: () => new Promise((resolve) => answers.push(resolve)) });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(screen.getByTestId("calendar-title")).toBeInTheDocument();
    expect(screen.queryByTestId("calendar-grid")).toBeNull();
    act(() => answers[0]!([entry({ startUnix: start, endUnix: start + 1800 })]));
    expect(within(await screen.findByTestId("calendar-grid")).getByText(/Standup/)).toBeInTheDocument();
    cleanup();

    // A read that does not answer in time leaves the grid to be drawn without it.
    renderWithReporter(<CalendarView workspaceId="w1" />);
    await waitFor(() => expect(answers).toHaveLength(2));
    expect(await screen.findByTestId("calendar-grid", {}, { timeout: GRID_WAIT_MS * 4 })).toBeInTheDocument();
    expect(screen.queryByText(/Standup/)).toBeNull();
    act(() => answers[1]!([entry({ startUnix: start, endUnix: start + 1800 })]));
    expect(await screen.findByText(/Standup/)).toBeInTheDocument();
  });

  it("draws its first week's rows in its first render when they were read before it, and reads once", async () => {
    const start = Math.floor(shownRange("week", new Date()).start.getTime() / 1000) + 9 * 3600;
    const fake = installFakeShell({ list_entries: () => [entry({ startUnix: start, endUnix: start + 1800 })] });
    // What the page does while it loads the screen: the week is asked, and answers, before any render.
    askAhead("w1", "");
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const gridAtCommit: boolean[] = [];
    renderWithReporter(
      <Profiler id="calendar" onRender={() => void gridAtCommit.push(screen.queryByText(/Standup/) !== null)}>
        <CalendarView workspaceId="w1" />
      </Profiler>,
    );
    expect(gridAtCommit[0]).toBe(true);
    expect(within(screen.getByTestId("calendar-grid")).getByText(/Standup/)).toBeInTheDocument();
    await act(() => new Promise((resolve) => setTimeout(resolve, CHANGE_GATHER_MS * 3)));
    expect(fake.calls.filter((c) => c.cmd === "list_entries")).toHaveLength(1);
    // A read asked ahead for another range is not taken: the screen asks its own.
    cleanup();
    askAhead("w1", "?mode=month");
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    renderWithReporter(<CalendarView workspaceId="w1" />);
    expect(await screen.findByText(/Standup/)).toBeInTheDocument();
    expect(fake.calls.filter((c) => c.cmd === "list_entries").map((c) => c.args)).toEqual(
      [listArgs("w1", shownRange("week", new Date())), listArgs("w1", shownRange("month", new Date())), listArgs("w1", shownRange("week", new Date()))].map(
        (args) => ({ ...args, fields: "grid" }),
      ),
    );
  });

  it("the week view has an hour line for each hour of each day and an entry sits at its hour", async () => {
    const monday = new Date();
    monday.setHours(0, 0, 0, 0);
    monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
    const nineThirty = Math.floor(monday.getTime() / 1000) + 9.5 * 3600;
    installFakeShell({ list_entries: () => [entry({ startUnix: nineThirty, endUnix: nineThirty + 3600 }), entry({ id: "d1", title: "Holiday", allDay: true, plannedDate: null, startUnix: nineThirty })] });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    const standup = await screen.findByRole("button", { name: /Standup/ });
    expect(standup.dataset.top).toBe("570");
    const grid = screen.getByTestId("calendar-grid");
    expect(grid.querySelectorAll("[data-hour]")).toHaveLength(7 * 24);
    expect(grid.querySelectorAll("[data-today]")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Holiday" }).dataset.top).toBeUndefined(); // all-day: in the strip above the hours
  });

  it("the week opens at eight o'clock, scrolled when the engine reports the grid's size, not by a layout asked before it", async () => {
    const sizes = stubSizeReports();
    installFakeShell({ list_entries: () => [entry({ startUnix: Math.floor(Date.now() / 1000), endUnix: Math.floor(Date.now() / 1000) + 1800 })] });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    await screen.findByRole("button", { name: /Standup/ });
    const scroller = screen.getByTestId("calendar-grid").querySelector(".overflow-auto") as HTMLElement;
    expect(scroller.scrollTop).toBe(0);
    sizes.report();
    expect(scroller.scrollTop).toBe(8 * 48);
    // Only the first report places it: later ones (the window resized) leave where the person scrolled.
    scroller.scrollTop = 100;
    sizes.report();
    expect(scroller.scrollTop).toBe(100);
  });

  describe("the month view", () => {
    // The window that gives this month's weeks cells of 104 px under the toolbar.
    const weeks = shownRange("month", new Date()).days.length / 7;
    const tall = window.innerHeight;
    beforeEach(() => void (window.innerHeight = 49 + weeks * 105));
    afterEach(() => {
      window.innerHeight = tall;
      window.history.replaceState(null, "", "/");
    });

    it("a cell draws the entries that fit and +N more, which lists the whole day", () => {
      // A cell of 104 px: the day line, then four entries of 20 px, or three and "+N more".
      const cases: Array<[number, number, number]> = [
        [104, 0, 0],
        [104, 4, 4],
        [104, 5, 3],
        [104, 45, 3],
        [40, 45, 1],
        [400, 45, 18],
      ];
      for (const [height, entries, shown] of cases) expect(entriesShown(height, entries), `${height} px, ${entries}`).toBe(shown);
    });

    it("opens on the month its address asks for, lists only the month's weeks and caps a busy day", async () => {
      window.history.replaceState(null, "", "/?view=calendar&ws=w1&mode=month");
      const today = new Date();
      const nine = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 9).getTime() / 1000;
      const fake = installFakeShell({
        list_entries: () => Array.from({ length: 45 }, (_, i) => entry({ id: `e${i}`, title: `Weekly ${i}`, startUnix: nine + i * 60, endUnix: nine + i * 60 + 1800 })),
      });
      renderWithReporter(<CalendarView workspaceId="w1" />);
      const more = await screen.findByRole("button", { name: "+42 more" });
      const range = shownRange("month", today);
      expect(fake.calls.find((c) => c.cmd === "list_entries")?.args).toMatchObject({ startDate: dayText(range.start), endDate: dayText(new Date(range.end.getTime() - 86400000)) });
      const cell = screen.getByTestId("calendar-grid").querySelector(`[data-day="${dayText(today)}"]`);
      expect(cell?.querySelectorAll("li button")).toHaveLength(3);
      expect(screen.getAllByRole("button", { name: /Weekly/ })).toHaveLength(3);

      fireEvent.click(more);
      const day = screen.getByRole("dialog", { name: /^All of / });
      expect(within(day).getAllByRole("button", { name: /Weekly/ })).toHaveLength(45);
      fireEvent.click(within(day).getByRole("button", { name: /Weekly 44$/ }));
      expect(screen.queryByRole("dialog", { name: /^All of / })).toBeNull();
      expect(await screen.findByRole("dialog", { name: "Edit entry" })).toBeTruthy();
    });

    it("counts what fits from the window before any layout, then by the grid's own height as the engine reports it", async () => {
      window.history.replaceState(null, "", "/?view=calendar&ws=w1&mode=month");
      window.innerHeight = 49 + weeks * 145; // cells of 144 px: five entries and "+N more"
      const sizes = stubSizeReports();
      // The grid's laid-out height, there to be read at once: it is read only when reported.
      let gridHeight = weeks * 201;
      const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
      Object.defineProperty(HTMLElement.prototype, "clientHeight", {
        configurable: true,
        get(this: HTMLElement) {
          return this.dataset.testid === "calendar-grid" ? gridHeight : 0;
        },
      });
      try {
        const today = new Date();
        const nine = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 9).getTime() / 1000;
        installFakeShell({
          list_entries: () => Array.from({ length: 45 }, (_, i) => entry({ id: `e${i}`, title: `Weekly ${i}`, startUnix: nine + i * 60, endUnix: nine + i * 60 + 1800 })),
        });
        renderWithReporter(<CalendarView workspaceId="w1" />);
        const cases: Array<[string, number | null, number]> = [
          ["the window, before the grid's size is reported", null, 5],
          ["the grid's height reported", weeks * 201, 8],
          ["a shorter one reported", weeks * 61, 1],
        ];
        for (const [what, reported, shown] of cases) {
          if (reported !== null) {
            gridHeight = reported;
            sizes.report();
          }
          expect(await screen.findByRole("button", { name: `+${45 - shown} more` }), what).toBeTruthy();
          const cell = screen.getByTestId("calendar-grid").querySelector(`[data-day="${dayText(today)}"]`);
          expect(cell?.querySelectorAll("li button"), what).toHaveLength(shown);
        }
      } finally {
        if (own) Object.defineProperty(HTMLElement.prototype, "clientHeight", own);
      }
    });
  });

  it("reports a failed listing once per error and shows it", async () => {
    installFakeShell({ list_entries: () => Promise.reject("no such table: calendar_entries") });
    const { sent } = renderWithReporter(<CalendarView workspaceId="w1" />);
    expect(await screen.findByRole("alert")).toHaveTextContent("no such table");
    await waitFor(() => expect(sent.length).toBe(1));
    expect(JSON.stringify(sent[0])).toContain("CALENDAR-LIST FAILED (no such table: calendar_entries)");
  });

  it("creates an entry from the dialog and asks which events when an occurrence is edited", async () => {
    const occurrence = entry({ startUnix: 1800000000, endUnix: 1800003600, occurrenceUnix: 1800000000, recurrenceRule: "FREQ=DAILY", plannedDate: null });
    const fake = installFakeShell({
      list_entries: () => [],
      create_entry: (args) => entry({ title: (args.input as { title: string }).title }),
      update_entry: () => occurrence,
    });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    fireEvent.change(await screen.findByLabelText("Title"), { target: { value: "Review" } });
    fireEvent.change(screen.getByLabelText("Repeats"), { target: { value: "FREQ=WEEKLY" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "create_entry")).toBe(true));
    const created = fake.calls.find((c) => c.cmd === "create_entry")?.args.input as Record<string, unknown>;
    expect(created).toMatchObject({ workspaceId: "w1", type: "event", title: "Review", recurrenceRule: "FREQ=WEEKLY" });
    expect((created.endUnix as number) - (created.startUnix as number)).toBe(3600);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("saves an edited entry with the start and notes it had when only the title changed, and a day typed by hand", async () => {
    const ten = new Date();
    ten.setHours(10, 30, 45, 0);
    const start = Math.floor(ten.getTime() / 1000);
    const stored = entry({ id: "e2", startUnix: start, endUnix: start + 1800, notes: "<p>Bring <b>slides</b></p>", recurrenceRule: "FREQ=DAILY;COUNT=3" });
    const fake = installFakeShell({ list_entries: () => [stored], update_entry: () => stored });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByText(/Standup/));
    const dialog = await screen.findByRole("dialog", { name: "Edit entry" });
    expect(within(dialog).getByRole("option", { name: "Every day, 3 times" })).toBeTruthy();
    expect((within(dialog).getByLabelText("Notes") as HTMLTextAreaElement).value).toBe("Bring slides");
    expect((within(dialog).getByLabelText("Starts time") as HTMLInputElement).value).toBe("10:30");
    fireEvent.change(within(dialog).getByLabelText("Title"), { target: { value: "Stand-up" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "update_entry")).toBe(true));
    // The seconds and the provider's markup stay as stored; nothing was retyped.
    expect(fake.calls.find((c) => c.cmd === "update_entry")?.args.input).toMatchObject({ title: "Stand-up", startUnix: start, endUnix: start + 1800, notes: "<p>Bring <b>slides</b></p>" });

    fireEvent.click(await screen.findByText(/Standup/));
    const again = await screen.findByRole("dialog", { name: "Edit entry" });
    fireEvent.change(within(again).getByLabelText("Starts date"), { target: { value: "2027-03-04" } });
    fireEvent.change(within(again).getByLabelText("Starts time"), { target: { value: "1415" } });
    fireEvent.click(within(again).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "update_entry")).toHaveLength(2));
    expect(fake.calls.filter((c) => c.cmd === "update_entry")[1]?.args.input).toMatchObject({ startUnix: new Date(2027, 2, 4, 14, 15).getTime() / 1000 });
  });

  it("a task's editor shows the minutes tracked against it, an event's none", async () => {
    window.history.replaceState(null, "", "/?view=calendar&ws=w1");
    const today = new Date();
    const nine = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 9).getTime() / 1000;
    let tracked = 125;
    const fake = installFakeShell({
      list_entries: () => [
        entry({ id: "t1", title: "Write copy", type: "task", startUnix: nine, endUnix: nine + 1800 }),
        entry({ id: "e1", title: "Standup", startUnix: nine + 3600, endUnix: nine + 4500 }),
      ],
      task_actual_minutes: () => tracked,
    });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByRole("button", { name: /Write copy/ }));
    const editor = await screen.findByRole("dialog", { name: "Edit entry" });
    expect(await within(editor).findByText("Tracked 2 h 05 min")).toBeInTheDocument();
    expect(fake.calls.filter((c) => c.cmd === "task_actual_minutes").map((c) => c.args)).toEqual([{ entryId: "t1" }]);
    // Time tracked on another device comes with a sync round that tells the calendar nothing.
    tracked = 130;
    fake.fire("sync-applied", 1);
    expect(await within(editor).findByText("Tracked 2 h 10 min")).toBeInTheDocument();
    fireEvent.click(within(editor).getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: /Standup/ }));
    expect(within(await screen.findByRole("dialog", { name: "Edit entry" })).queryByLabelText("Tracked time")).toBeNull();
  });

  it("offers a whole Outlook series of one's own and sends only what changed", async () => {
    const ten = new Date();
    ten.setHours(10, 0, 0, 0);
    const at = Math.floor(ten.getTime() / 1000);
    const outlook = entry({ id: "e1", startUnix: at, endUnix: at + 1800, externalProvider: "ms", seriesMaster: "S", isOrganizer: true, attendeeEmails: ["(series)"] });
    const fake = installFakeShell({ list_entries: () => [outlook], extcal_series_change: () => null, extcal_series_delete: () => null });
    // Whose the series is and who is invited decide whether it can change as a whole from here.
    const cases: [object, boolean][] = [
      [{}, true],
      [{ isOrganizer: false }, false],
      [{ isOrganizer: null, externalOrigin: "local" }, true],
      [{ attendeeEmails: ["guest@x.test"] }, false],
      [{ externalProvider: "google" }, false],
      [{ seriesMaster: null }, false],
    ];
    for (const [over, offered] of cases) expect(wholeOutlookSeries({ ...outlook, ...over })).toBe(offered);

    const view = renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByText(/Standup/));
    fireEvent.change(await screen.findByLabelText("Which events?"), { target: { value: "all" } });
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Daily sync" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "extcal_series_change")).toBe(true));
    expect(fake.calls.find((c) => c.cmd === "extcal_series_change")?.args).toEqual({ entryId: "e1", title: "Daily sync" });
    expect(fake.calls.some((c) => c.cmd === "update_entry")).toBe(false);

    fireEvent.click(await screen.findByText(/Standup/));
    fireEvent.change(await screen.findByLabelText("Which events?"), { target: { value: "all" } });
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "extcal_series_delete")?.args).toEqual({ entryId: "e1" }));
    expect(fake.calls.some((c) => c.cmd === "delete_entry")).toBe(false);
    view.unmount();
  });
});

describe("sending changes of imported events", () => {
  // An event pulled from the linked Google calendar, shown this week.
  const monday = new Date();
  monday.setHours(10, 0, 0, 0);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const start = Math.floor(monday.getTime() / 1000);
  const pulled = entry({ id: "e1", title: "Planning", startUnix: start, endUnix: start + 3600, externalProvider: "google", externalOrigin: "provider", attendeeEmails: [] });
  const status = (writeback: string) => () => ({ provider: "google", status: "connected", writeback, exportLocal: true });

  function shell(writeback: string, over: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    return installFakeShell({
      list_entries: () => [pulled],
      extcal_status: status(writeback),
      update_entry: (args) => ({ ...pulled, title: (args.input as { title: string }).title }),
      delete_entry: () => null,
      extcal_writeback_queue: () => true,
      extcal_writeback_withdraw: () => true,
      extcal_writeback_cancel: () => true,
      extcal_sync_now: () => 1,
      ...over,
    });
  }

  async function retitle(title: string) {
    renderWithReporter(<CalendarView workspaceId="w1" />);
    await screen.findByRole("button", { name: "Sync now" });
    fireEvent.click(await screen.findByRole("button", { name: /Planning/ }));
    fireEvent.change(await screen.findByLabelText("Title"), { target: { value: title } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
  }

  it("shows what goes to the provider and, once sent, records the consent and syncs at once", async () => {
    const fake = shell("ask");
    await retitle("Planning (room 4) ☕");
    const dialog = await screen.findByRole("dialog", { name: "Send to the linked calendar?" });
    expect(dialog).toHaveTextContent("Send this change to Google Calendar?");
    expect(screen.getByTestId("consent-fields")).toHaveTextContent("TitlePlanningPlanning (room 4) ☕");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Synced: 1 change");
    const queued = fake.calls.find((c) => c.cmd === "extcal_writeback_queue");
    expect(queued?.args).toEqual({
      entryId: "e1",
      action: "update",
      fields: ["title"],
      base: { title: "Planning", startUnix: start, endUnix: start + 3600, allDay: false, notes: null },
    });
    const order = fake.commands().filter((c) => c === "update_entry" || c === "extcal_writeback_queue" || c === "extcal_sync_now");
    expect(order).toEqual(["update_entry", "extcal_writeback_queue", "extcal_sync_now"]);
  });

  it("keeps the change here by withdrawing those fields from a waiting consent", async () => {
    const fake = shell("ask");
    await retitle("Mine only");
    fireEvent.click(await screen.findByRole("button", { name: "Keep in Tovelin" }));
    await waitFor(() => expect(fake.commands()).toContain("extcal_writeback_withdraw"));
    expect(fake.calls.find((c) => c.cmd === "extcal_writeback_withdraw")?.args).toEqual({ entryId: "e1", fields: ["title"] });
    expect(fake.commands()).not.toContain("extcal_writeback_queue");
    expect(fake.commands()).not.toContain("extcal_sync_now");
  });

  it.each([
    ["never", [] as string[]],
    ["always", ["extcal_writeback_queue", "extcal_sync_now"]],
  ])("with write-back set to %s nothing is asked", async (writeback, sent) => {
    const fake = shell(writeback);
    await retitle("Changed");
    await waitFor(() => expect(fake.commands()).toContain("update_entry"));
    await waitFor(() => expect(fake.commands().filter((c) => c.startsWith("extcal_writeback") || c === "extcal_sync_now")).toEqual(sent));
    expect(screen.queryByRole("dialog", { name: "Send to the linked calendar?" })).toBeNull();
  });

  it("a delete sent to the provider is taken back when the local delete fails", async () => {
    const fake = shell("ask", { delete_entry: () => Promise.reject("database is locked") });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByRole("button", { name: /Planning/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    expect(await screen.findByRole("dialog", { name: "Send to the linked calendar?" })).toHaveTextContent("Delete “Planning” in Google Calendar too?");
    fireEvent.click(screen.getByRole("button", { name: "Delete there too" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("database is locked");
    const order = fake.commands().filter((c) => c.startsWith("extcal_writeback") || c === "delete_entry" || c === "extcal_sync_now");
    expect(order).toEqual(["extcal_writeback_queue", "delete_entry", "extcal_writeback_cancel"]);
    expect(fake.calls.find((c) => c.cmd === "extcal_writeback_queue")?.args).toMatchObject({ entryId: "e1", action: "delete" });
  });

  it("an entry made here asks nothing, and without a connected link there is no Sync now", async () => {
    const fake = shell("ask", { list_entries: () => [{ ...pulled, externalOrigin: "local" }] });
    await retitle("Renamed");
    await waitFor(() => expect(fake.commands()).toContain("update_entry"));
    expect(fake.commands()).not.toContain("extcal_writeback_queue");
    cleanup();
    removeFakeShell();
    const other = installFakeShell({ list_entries: () => [], extcal_status: () => ({ provider: "google", status: "needs_reauth", writeback: "ask", exportLocal: true }) });
    renderWithReporter(<CalendarView workspaceId="w2" />);
    await waitFor(() => expect(other.commands()).toContain("extcal_status"));
    expect(screen.queryByRole("button", { name: "Sync now" })).toBeNull();
  });
});

describe("a calendar link that waits for the vault", () => {
  it("asks for the vault, unlocks it in place and then shows the restored link", async () => {
    let unlocked = false;
    const fake = installFakeShell({
      list_entries: () => [],
      extcal_status: () =>
        unlocked
          ? { provider: "google", status: "connected", writeback: "ask", exportLocal: true, roamingPending: false }
          : { provider: null, status: null, writeback: "ask", exportLocal: true, roamingPending: true },
      vault_sync_info: () => ({ sealedItems: 3, mergePending: false, hasBak: false, lastSyncMs: null, setAside: 0 }),
      get_vault_settings: () => ({ autolockMins: 15, lockByDefault: false, deviceUnlock: false, deviceKeyInKeyring: true }),
      vault_unlock: (args) => {
        if (args.masterPassword !== "the master") throw "wrong password";
        unlocked = true;
        return null;
      },
    });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    const hint = await screen.findByRole("status", { name: "Calendar connection waiting" });
    expect(hint.textContent).toContain("Calendar connection waiting.");
    expect(hint.textContent).toContain("Unlock your Password Vault to allow calendar syncing.");
    expect(screen.queryByRole("button", { name: "Sync now" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Unlock vault" }));
    const form = await screen.findByRole("region", { name: "Unlock your vault" });
    await waitFor(() => expect(form.textContent).toContain("3 items sealed"));
    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "the master" } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock vault" }));
    await waitFor(() => expect(screen.queryByRole("status", { name: "Calendar connection waiting" })).toBeNull());
    expect(await screen.findByRole("button", { name: "Sync now" })).toBeTruthy();
    expect(fake.calls.find((c) => c.cmd === "vault_unlock")?.args).toEqual({ masterPassword: "the master" });
  });

  it("a link restored by a pull is shown when the workspace's calendar is told", async () => {
    let restored = false;
    const fake = installFakeShell({
      list_entries: () => [],
      extcal_status: () =>
        restored
          ? { provider: "google", status: "connected", writeback: "ask", exportLocal: true, roamingPending: false }
          : { provider: null, status: null, writeback: "ask", exportLocal: true, roamingPending: true },
    });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    await screen.findByRole("status", { name: "Calendar connection waiting" });
    restored = true;
    fake.fire("calendar-changed-w1", null);
    expect(await screen.findByRole("button", { name: "Sync now" })).toBeTruthy();
    expect(screen.queryByRole("status", { name: "Calendar connection waiting" })).toBeNull();
  });
});
