import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dayText } from "../../domain/rates";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { pagedAnswer } from "../../test/pagedList";
import { TimeEntriesView } from "./TimeEntriesView";

/** Types a local date and time into the entry dialog's typed date and time fields, as a person does. */
function setSpan(dialog: { getByLabelText(label: string): HTMLElement }, which: "Start" | "End", value: string) {
  const [day, time] = value.split("T");
  fireEvent.change(dialog.getByLabelText(`${which} date`), { target: { value: day } });
  fireEvent.change(dialog.getByLabelText(`${which} time`), { target: { value: time } });
}

afterEach(() => removeFakeShell());

const at = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m).getTime() / 1000;
const START = at(1, 0);
const END = new Date(2027, 0, 1).getTime() / 1000;

const base = { closed: true, account: null, invoiceId: null };
// As the back end sends them: oldest first.
const ENTRIES = [
  { ...base, id: "e1", categoryId: "g", categoryName: "General Work", chargeable: true, startedAtUnix: at(14, 9), durationSeconds: 1800, note: "call", projectId: null },
  { ...base, id: "e2", categoryId: "g", categoryName: "General Work", chargeable: true, startedAtUnix: at(14, 10), durationSeconds: 900, note: null, projectId: "p1" },
  { ...base, id: "e3", categoryId: "a", categoryName: "Admin", chargeable: false, startedAtUnix: at(15, 13, 30), durationSeconds: 5400, note: "invoices", projectId: null },
];
const CATEGORIES = [
  { id: "g", workspaceId: null, name: "General Work", chargeable: true, global: true },
  { id: "a", workspaceId: "w1", name: "Admin", chargeable: false, global: false },
];
const PROJECTS = [
  { id: "p1", workspaceId: "w1", name: "Website", colour: "#fff", archived: false },
  { id: "p2", workspaceId: "w1", name: "Rebrand", colour: "#fff", archived: false },
];

// "list_time_entries" as the back end answers a page: newest first, with the count and time of them all.
const entriesAnswer = (list: ReadonlyArray<{ startedAtUnix: number; durationSeconds: number }>, args: Record<string, unknown>) =>
  pagedAnswer([...list].sort((a, b) => b.startedAtUnix - a.startedAtUnix), args, { workedSeconds: list.reduce((s, e) => s + e.durationSeconds, 0) });

function shellWith(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    list_time_entries: (args) => entriesAnswer(ENTRIES, args),
    list_categories: () => CATEGORIES,
    list_projects: () => PROJECTS,
    ...extra,
  });
}

async function mount() {
  const back = vi.fn();
  render(<TimeEntriesView workspaceId="w1" startUnix={START} endUnix={END} onBack={back} />);
  await screen.findByText("invoices");
  return back;
}

const rows = () => within(screen.getByRole("list", { name: "Time entries" })).getAllByRole("listitem");
const pick = (...indexes: number[]) => indexes.forEach((i) => fireEvent.click(within(rows()[i]!).getByRole("checkbox")));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const listings = (shell: ReturnType<typeof shellWith>) => shell.calls.filter((c) => c.cmd === "list_time_entries").length;

describe("time entries view", () => {
  it("lists the period's entries newest first with their day, span, task, project, note and duration", async () => {
    const shell = shellWith();
    const back = await mount();
    expect(shell.calls.find((c) => c.cmd === "list_time_entries")?.args).toEqual({ workspaceId: "w1", startUnix: START, endUnix: END, offset: 0, limit: 300 });
    expect(rows().map((r) => r.textContent)).toEqual([
      "Tue 15 Dec13:30\u201315:00AdminNon-chargeableinvoices1:30:00",
      "Mon 14 Dec10:00\u201310:15General Work· Website0:15:00",
      "Mon 14 Dec09:00\u201309:30General Workcall0:30:00",
    ]);
    fireEvent.click(button("Back"));
    expect(back).toHaveBeenCalled();
  });

  it("reads two thousand entries in pages, draws a window of them, and selects all of them", async () => {
    const many = Array.from({ length: 2000 }, (_, i) => ({ ...ENTRIES[0]!, id: `m${i}`, startedAtUnix: START + i * 600, durationSeconds: 60, note: `n${i}` }));
    const shell = shellWith({ list_time_entries: (args) => entriesAnswer(many, args) });
    render(<TimeEntriesView workspaceId="w1" startUnix={START} endUnix={END} onBack={() => undefined} />);
    await screen.findByText("n1999");
    expect(shell.calls.filter((c) => c.cmd === "list_time_entries").map((c) => c.args)).toEqual([
      { workspaceId: "w1", startUnix: START, endUnix: END, offset: 0, limit: 300 },
    ]);
    expect(rows().length).toBeLessThan(60);
    expect(rows()[0]).toHaveAttribute("aria-setsize", "2000");
    expect(screen.getByText("2000 entries")).toBeInTheDocument();
    // Select all reads the rest first: the deletion names every entry of the period.
    fireEvent.click(screen.getByLabelText("Select all entries"));
    expect(await screen.findByText("2000 selected")).toBeInTheDocument();
    expect(listings(shell)).toBeGreaterThan(1);
    expect(rows().length).toBeLessThan(60);
    fireEvent.click(button("Delete"));
    expect(screen.getByRole("dialog", { name: "Delete time entries" }).textContent).toContain("Delete 2000 entries?");
  });

  it("edits only a single selection and saves it through the edit dialog", async () => {
    const shell = shellWith({ update_time_entry: () => null });
    await mount();
    expect(button("Edit").disabled).toBe(true);
    pick(0, 1);
    expect(button("Edit").disabled).toBe(true);
    pick(0);
    fireEvent.click(button("Edit"));
    const dialog = screen.getByRole("dialog", { name: "Edit time entry" });
    expect((within(dialog).getByLabelText("Note") as HTMLInputElement).value).toBe("");
    fireEvent.change(within(dialog).getByLabelText("Note"), { target: { value: "design review" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.calls.find((c) => c.cmd === "update_time_entry")?.args).toEqual({
      workspaceId: "w1",
      id: "e2",
      categoryId: "g",
      startedAtUnix: at(14, 10),
      durationSeconds: 900,
      note: "design review",
      projectId: "p1",
    });
    await waitFor(() => expect(listings(shell)).toBe(2));
  });

  it("merges two or more selected entries, oldest first, and reloads", async () => {
    const shell = shellWith({ merge_time_entries: () => "e1" });
    await mount();
    pick(2);
    expect(button("Merge").disabled).toBe(true);
    pick(1);
    fireEvent.click(button("Merge"));
    const dialog = screen.getByRole("dialog", { name: "Merge time entries" });
    expect(dialog.textContent).toContain("2 entries become one of 0:45:00");
    fireEvent.click(within(dialog).getByRole("button", { name: "Merge" }));
    await waitFor(() => expect(listings(shell)).toBe(2));
    expect(shell.calls.find((c) => c.cmd === "merge_time_entries")?.args).toEqual({ workspaceId: "w1", ids: ["e1", "e2"] });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(rows().every((r) => !(within(r).getByRole("checkbox") as HTMLInputElement).checked)).toBe(true);
  });

  it("deletes the selection only after confirming", async () => {
    const shell = shellWith({ delete_time_entries: () => null });
    await mount();
    fireEvent.click(screen.getByLabelText("Select all entries"));
    fireEvent.click(button("Delete"));
    const confirm = screen.getByRole("dialog", { name: "Delete time entries" });
    expect(confirm.textContent).toContain("Delete 3 entries?");
    fireEvent.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(shell.commands()).not.toContain("delete_time_entries");

    fireEvent.click(button("Delete"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Delete time entries" })).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(listings(shell)).toBe(2));
    expect(shell.calls.find((c) => c.cmd === "delete_time_entries")?.args).toEqual({ workspaceId: "w1", ids: ["e3", "e2", "e1"] });
  });

  it.each([
    ["a task", "c:a", "recategorise_time_entries", { ids: ["e3", "e1"], categoryId: "a" }],
    ["a project", "p:p2", "set_time_entries_project", { workspaceId: "w1", ids: ["e3", "e1"], projectId: "p2" }],
    ["no project", "p:", "set_time_entries_project", { workspaceId: "w1", ids: ["e3", "e1"], projectId: null }],
  ])("moves the selection to %s", async (_, choice, cmd, args) => {
    const shell = shellWith({ recategorise_time_entries: () => null, set_time_entries_project: () => null });
    await mount();
    pick(0, 2);
    fireEvent.click(button("Move"));
    const dialog = screen.getByRole("dialog", { name: "Move time entries" });
    expect((within(dialog).getByRole("button", { name: "Move" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText(/Move 2 entries to/), { target: { value: choice } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Move" }));
    await waitFor(() => expect(listings(shell)).toBe(2));
    expect(shell.calls.filter((c) => c.cmd === "recategorise_time_entries" || c.cmd === "set_time_entries_project")).toEqual([{ cmd, args }]);
  });

  it("adds an entry by hand with its task, project, times and trimmed note", async () => {
    const shell = shellWith({ add_time_entry: () => "new-id" });
    await mount();
    fireEvent.click(button("Add entry"));
    const dialog = screen.getByRole("dialog", { name: "Add time entry" });
    fireEvent.change(within(dialog).getByLabelText("Task"), { target: { value: "a" } });
    fireEvent.change(within(dialog).getByLabelText("Project"), { target: { value: "p2" } });
    setSpan(within(dialog), "Start", "2026-12-16T08:00");
    setSpan(within(dialog), "End", "2026-12-16T07:00");
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("An entry can't end before it starts.");
    setSpan(within(dialog), "End", "2026-12-16T09:15");
    fireEvent.change(within(dialog).getByLabelText("Note"), { target: { value: "  workshop " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    await waitFor(() => expect(listings(shell)).toBe(2));
    expect(shell.calls.filter((c) => c.cmd === "add_time_entry").map((c) => c.args)).toEqual([
      { workspaceId: "w1", categoryId: "a", startedAtUnix: at(16, 8), durationSeconds: 4500, note: "workshop", account: null, projectId: "p2" },
    ]);
  });

  it("shows the back end's refusal and keeps the list as it was", async () => {
    const shell = shellWith({
      merge_time_entries: () => {
        throw "Those entries have different categories.";
      },
      recategorise_time_entries: () => {
        throw "database is locked";
      },
    });
    await mount();
    pick(0, 1);
    fireEvent.click(button("Merge"));
    const merge = screen.getByRole("dialog", { name: "Merge time entries" });
    fireEvent.click(within(merge).getByRole("button", { name: "Merge" }));
    expect((await within(merge).findByRole("alert")).textContent).toBe("Those entries have different categories.");
    fireEvent.click(within(merge).getByRole("button", { name: "Cancel" }));

    fireEvent.click(button("Move"));
    const move = screen.getByRole("dialog", { name: "Move time entries" });
    fireEvent.change(within(move).getByLabelText(/Move 2 entries to/), { target: { value: "c:g" } });
    fireEvent.click(within(move).getByRole("button", { name: "Move" }));
    expect((await within(move).findByRole("alert")).textContent).toBe("database is locked");

    expect(listings(shell)).toBe(1);
    expect(rows()).toHaveLength(3);
    expect(screen.getByText("2 selected")).toBeInTheDocument();
  });

  it("shows a failed deletion's text, and keeps the rows when the reload after a change fails", async () => {
    let listFails = false;
    const shell = shellWith({
      list_time_entries: (args) => {
        if (listFails) throw "journal unavailable";
        return entriesAnswer(ENTRIES, args);
      },
      delete_time_entries: () => {
        throw "disk I/O error";
      },
      merge_time_entries: () => {
        listFails = true;
        return "e1";
      },
    });
    await mount();
    pick(1);
    fireEvent.click(button("Delete"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Delete time entries" })).getByRole("button", { name: "Delete" }));
    expect((await screen.findByRole("alert")).textContent).toBe("disk I/O error");
    // A deletion stops at its first failure, so the list is read again to show what is left.
    await waitFor(() => expect(listings(shell)).toBe(2));
    expect(rows()).toHaveLength(3);

    pick(2);
    fireEvent.click(button("Merge"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Merge time entries" })).getByRole("button", { name: "Merge" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("journal unavailable"));
    expect(rows()).toHaveLength(3);
  });

  it("opens the expense dialog in the workspace's billing currency", async () => {
    const shell = shellWith({ get_billing_settings: () => ({ retainerMinor: null, incrementMinutes: 1, billingMode: "start", currency: "EUR", periodStart: "first-of-month", retainerBurnPct: null }) });
    await mount();
    expect(button("Add expense").title).toBe("Add an expense to this workspace");
    fireEvent.click(button("Add expense"));
    const dialog = await screen.findByRole("dialog", { name: "Add expense" });
    expect(within(dialog).getByLabelText(/^Cost/).closest("label")?.textContent).toContain("€");
    expect(shell.calls.find((c) => c.cmd === "get_billing_settings")?.args).toEqual({ workspaceId: "w1" });
  });
});

describe("an entry typed before its task's first rate", () => {
  const START_FIELD = "2026-12-16T00:30"; // just past local midnight: the day is the local one
  type Coverage = { covered: boolean; backdatedFrom: string | null } | "fails";

  async function addWith(coverage: Coverage, apply: Coverage = { covered: false, backdatedFrom: "2027-01-04" }) {
    const shell = shellWith({
      add_time_entry: () => "new-id",
      ensure_rate_covers: (args) => {
        const answer = args.apply ? apply : coverage;
        if (answer === "fails") throw "database is locked";
        return answer;
      },
    });
    await mount();
    fireEvent.click(button("Add entry"));
    const dialog = screen.getByRole("dialog", { name: "Add time entry" });
    fireEvent.change(within(dialog).getByLabelText("Task"), { target: { value: "a" } });
    setSpan(within(dialog), "Start", START_FIELD);
    setSpan(within(dialog), "End", "2026-12-16T01:30");
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    return { shell, dialog };
  }
  const sent = (shell: ReturnType<typeof shellWith>) =>
    shell.calls.filter((c) => c.cmd === "ensure_rate_covers" || c.cmd === "add_time_entry").map((c) => (c.cmd === "add_time_entry" ? "add" : c.args));
  const check = (apply: boolean) => ({ workspaceId: "w1", categoryId: "a", date: "2026-12-16", personId: null, apply });

  it.each([
    ["a covered day", { covered: true, backdatedFrom: null }],
    ["a check that fails", "fails"],
  ] as const)("saves at once after %s", async (_, coverage) => {
    const { shell, dialog } = await addWith(coverage);
    await waitFor(() => expect(listings(shell)).toBe(2));
    expect(sent(shell)).toEqual([check(false), "add"]);
    expect(dialog).not.toBeInTheDocument();
  });

  it("offers to start the rate earlier and moves it only when the person agrees", async () => {
    const { shell, dialog } = await addWith({ covered: false, backdatedFrom: "2027-01-04" });
    const notice = await within(dialog).findByRole("group", { name: "No rate on this day" });
    // Days read as the rates screen writes them.
    const [day, band] = [dayText("2026-12-16"), dayText("2027-01-04")];
    expect(notice.textContent).toContain(`No rate covers ${day} for this task. The rate that starts on ${band} can start on ${day} instead`);
    expect(sent(shell)).toEqual([check(false)]);

    // Back leaves everything as it was; a changed day asks again.
    fireEvent.click(within(notice).getByRole("button", { name: "Back" }));
    expect(within(dialog).queryByRole("group")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    const again = await within(dialog).findByRole("group", { name: "No rate on this day" });
    setSpan(within(dialog), "Start", "2026-12-15T23:30");
    expect(within(dialog).queryByRole("group")).toBeNull();
    expect(again).not.toBeInTheDocument();
    expect(sent(shell)).toEqual([check(false), check(false)]);

    setSpan(within(dialog), "Start", START_FIELD);
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    fireEvent.click(await within(dialog).findByRole("button", { name: "Start the rate earlier and add" }));
    await waitFor(() => expect(listings(shell)).toBe(2));
    expect(sent(shell)).toEqual([check(false), check(false), check(false), check(true), "add"]);
  });

  it.each([
    ["no band at all", { covered: false, backdatedFrom: null }, `No rate is set for this task on ${dayText("2026-12-16")}`, "Add without a rate", [check(false), "add"]],
    ["a band whose move fails", { covered: false, backdatedFrom: "2027-01-04" }, `can start on ${dayText("2026-12-16")}`, "Start the rate earlier and add", [check(false), check(true), "add"]],
  ] as const)("still saves the entry with %s", async (_, coverage, text, action, calls) => {
    const { shell, dialog } = await addWith(coverage, "fails");
    const notice = await within(dialog).findByRole("group", { name: "No rate on this day" });
    expect(notice.textContent).toContain(text);
    fireEvent.click(within(notice).getByRole("button", { name: action }));
    await waitFor(() => expect(listings(shell)).toBe(2));
    expect(sent(shell)).toEqual(calls);
  });
});
