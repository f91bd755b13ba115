import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { formatMoney } from "../../domain/currency";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { ProjectBoard } from "./ProjectBoard";

afterEach(() => {
  removeFakeShell();
  vi.unstubAllGlobals();
});

// A project as list_projects sends it, with settings the dialog does not show.
const STORED = {
  id: "p1",
  workspaceId: "w1",
  name: "Launch",
  description: "Spring launch – Ünïcode ✓",
  colour: "#123456",
  leadUserId: "acct-lead",
  startDate: "2027-03-01",
  dueDate: null,
  status: "active",
  priority: 3,
  billingType: "hourly",
  feeAmount: null,
  budgetAmount: 250000.0,
  currency: "EUR",
  sortOrder: 0.0,
  archived: false,
};
const OLD = { ...STORED, id: "p0", name: "Old site", archived: true };
const columns = [{ id: "todo", projectId: "p1", name: "To do", sortOrder: 0, isDone: false, colour: null }];
const task = { id: "t1", title: "Write copy", statusId: "todo", sortOrder: 0, completedAt: null, startedAtUnix: 1800000000, tagIds: [] };

function shellWith(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    list_projects: (args) => (args.includeArchived ? [OLD, STORED] : [STORED]),
    list_board: (args) => ({ project: args.projectId === "p0" ? OLD : STORED, statuses: columns, cards: [task] }),
    list_tags: () => [],
    list_entry_log: () => [],
    update_project: (args) => ({ ...STORED, ...(args.input as object) }),
    archive_project: () => null,
    delete_project: () => null,
    get_billing_settings: () => ({ retainerMinor: null, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null }),
    ...extra,
  });
}

async function openSettings() {
  renderWithReporter(<ProjectBoard workspaceId="w1" />);
  await screen.findByRole("region", { name: "To do" });
  await userEvent.click(screen.getByRole("button", { name: "Project settings" }));
  return screen.findByRole("dialog", { name: "Project settings" });
}
const calls = (shell: ReturnType<typeof shellWith>, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("a project's settings on the board", () => {
  it("saves name, stage, dates and a fixed fee, and sends every setting it does not show as stored", async () => {
    const shell = shellWith();
    const dialog = await openSettings();
    expect((within(dialog).getByLabelText(/^Budget/) as HTMLInputElement).value).toBe("2500.00");
    const name = within(dialog).getByLabelText("Name");
    await userEvent.clear(name);
    await userEvent.type(name, "  Launch ✦ 2027 ");
    await userEvent.selectOptions(within(dialog).getByLabelText("Stage"), "on_hold");
    await userEvent.type(within(dialog).getByLabelText("Due date"), "2027-06-30");
    await userEvent.selectOptions(within(dialog).getByLabelText("Billing"), "fixed_fee");
    // The fee is in the project's own currency.
    const fee = within(dialog).getByLabelText("Fee (€)");
    await userEvent.type(fee, "1,500.05");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls(shell, "update_project")).toEqual([
      {
        id: "p1",
        input: {
          name: "  Launch ✦ 2027 ",
          description: "Spring launch – Ünïcode ✓",
          colour: "#123456",
          leadUserId: "acct-lead",
          startDate: "2027-03-01",
          dueDate: "2027-06-30",
          status: "on_hold",
          priority: 3,
          billingType: "fixed_fee",
          feeAmount: 150005,
          budgetAmount: null,
          currency: "EUR",
        },
      },
    ]);
    expect(calls(shell, "list_projects").length).toBeGreaterThan(2);
  });

  type Typed = { name?: string; due?: string; budget?: string };
  it.each<[string, Typed, string]>([
    ["an empty name", { name: " " }, "Give the project a name."],
    ["a deadline before the start", { due: "2027-02-28" }, "A project can't be due before it starts."],
    ["a negative budget", { budget: "-5" }, "The budget can't be negative."],
    ["a budget that is no amount", { budget: "12.5.0" }, '"12.5.0" is not an amount: use one decimal point at most.'],
  ])("refuses %s and sends nothing", async (_, typed, message) => {
    const shell = shellWith();
    const dialog = await openSettings();
    if (typed.name !== undefined) fireEvent.change(within(dialog).getByLabelText("Name"), { target: { value: typed.name } });
    if (typed.due !== undefined) await userEvent.type(within(dialog).getByLabelText("Due date"), typed.due);
    if (typed.budget !== undefined) fireEvent.change(within(dialog).getByLabelText(/^Budget/), { target: { value: typed.budget } });
    await userEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(within(dialog).getByRole("alert")).toHaveTextContent(message);
    expect(calls(shell, "update_project")).toEqual([]);
  });

  it("shows the back end's refusal and keeps the dialog open", async () => {
    shellWith({ update_project: () => Promise.reject("poisoned lock: another task failed inside") });
    const dialog = await openSettings();
    await userEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("poisoned lock: another task failed inside");
  });

  it("archives a project, finds it again among the archived ones and restores it", async () => {
    const shell = shellWith();
    const dialog = await openSettings();
    await userEvent.click(within(dialog).getByRole("button", { name: "Archive project" }));
    await waitFor(() => expect(calls(shell, "archive_project")).toEqual([{ id: "p1", archived: true }]));

    await userEvent.click(screen.getByRole("checkbox", { name: "Show archived" }));
    await waitFor(() => expect(calls(shell, "list_projects").at(-1)).toEqual({ workspaceId: "w1", includeArchived: true }));
    const picker = screen.getByRole("combobox", { name: "Project" });
    await waitFor(() => expect(within(picker).getAllByRole("option").map((o) => o.textContent)).toContain("Old site (archived) · no tasks"));
    await userEvent.selectOptions(picker, "p0");
    await userEvent.click(screen.getByRole("button", { name: "Project settings" }));
    const old = await screen.findByRole("dialog", { name: "Project settings" });
    await userEvent.click(within(old).getByRole("button", { name: "Restore project" }));
    await waitFor(() => expect(calls(shell, "archive_project")).toEqual([{ id: "p1", archived: true }, { id: "p0", archived: false }]));
  });

  it("deletes a project only after asking, and keeping it sends nothing", async () => {
    const shell = shellWith();
    let dialog = await openSettings();
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete…" }));
    await userEvent.click(within(screen.getByRole("dialog", { name: "Delete Launch" })).getByRole("button", { name: "Keep it" }));
    expect(calls(shell, "delete_project")).toEqual([]);
    dialog = screen.getByRole("dialog", { name: "Project settings" });
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete…" }));
    const confirm = screen.getByRole("dialog", { name: "Delete Launch" });
    expect(confirm).toHaveTextContent("Its tasks stay in the calendar, without a project or a column.");
    await userEvent.click(within(confirm).getByRole("button", { name: "Delete project" }));
    await waitFor(() => expect(calls(shell, "delete_project")).toEqual([{ id: "p1" }]));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});

describe("a project's summary", () => {
  it("shows its tasks, the done and overdue ones and its estimates' prices in the workspace currency", async () => {
    const shell = shellWith({
      project_summaries: () => [{ projectId: "p1", total: 5, done: 2, overdue: 1, estCostMinor: 6000, estBillMinor: 1500001 }],
    });
    renderWithReporter(<ProjectBoard workspaceId="w1" />);
    const line = await screen.findByLabelText("Project summary");
    await waitFor(() =>
      expect(line.textContent).toBe(`5 tasks · 2 done · 1 overdue · Estimates: cost ${formatMoney(6000, "GBP")}, bill ${formatMoney(1500001, "GBP")}`),
    );
    expect(within(screen.getByRole("combobox", { name: "Project" })).getByRole("option").textContent).toBe("Launch · 2/5 done, 1 overdue");
    const asked = calls(shell, "project_summaries")[0]!;
    expect(asked.workspaceId).toBe("w1");
    expect(asked.today).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });
});

describe("a card's tracked time and notes", () => {
  async function openCard(extra: Record<string, (args: Record<string, unknown>) => unknown>) {
    vi.stubGlobal("PointerEvent", window.PointerEvent ?? MouseEvent);
    const shell = shellWith({ sync_session: () => ({ accountId: "acct-me" }), ...extra });
    renderWithReporter(<ProjectBoard workspaceId="w1" />);
    const card = await screen.findByRole("button", { name: "Write copy" });
    fireEvent.pointerDown(card, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerUp(card, { clientX: 10, clientY: 10 });
    return { shell, dialog: await screen.findByRole("dialog", { name: "Write copy" }) };
  }

  it.each([
    [65, "Tracked 1 h 05 min"],
    [45, "Tracked 45 min"],
    [0, "No time tracked yet"],
  ])("shows %i tracked minutes as %s", async (minutes, text) => {
    const { shell, dialog } = await openCard({ task_actual_minutes: () => minutes });
    expect(await within(dialog).findByText(text)).toBeInTheDocument();
    expect(calls(shell, "task_actual_minutes")[0]).toEqual({ entryId: "t1" });
  });

  it("adds a note to the log, tells the person's own lines from a member's, and refuses a blank note", async () => {
    const log: Array<Record<string, unknown>> = [
      { id: "l1", entryId: "t1", atUnix: 1800000000, author: "acct-other", kind: "note", text: "Waiting for the brief" },
      { id: "l0", entryId: "t1", atUnix: 1799990000, author: null, kind: "auto", text: "Started" },
    ];
    const { shell, dialog } = await openCard({
      task_actual_minutes: () => 0,
      list_entry_log: () => log,
      add_entry_log: (args) => {
        log.unshift({ id: "l2", entryId: "t1", atUnix: 1800000100, author: "acct-me", kind: "note", text: String(args.text).trim() });
        return null;
      },
    });
    await within(dialog).findByText(/A member: Waiting for the brief/);
    expect(within(dialog).getByText(/You: Started/)).toBeInTheDocument();

    await userEvent.type(within(dialog).getByLabelText("Note"), "   ");
    await userEvent.click(within(dialog).getByRole("button", { name: "Add note" }));
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Write a note first.");
    expect(calls(shell, "add_entry_log")).toEqual([]);

    await userEvent.type(within(dialog).getByLabelText("Note"), " Brief in — 見積もり OK ");
    await userEvent.click(within(dialog).getByRole("button", { name: "Add note" }));
    await within(dialog).findByText(/You: Brief in — 見積もり OK/);
    expect(calls(shell, "add_entry_log")).toEqual([{ entryId: "t1", text: "    Brief in — 見積もり OK " }]);
    expect((within(dialog).getByLabelText("Note") as HTMLInputElement).value).toBe("");
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("sends a note once however often its button is pressed while the answer is on its way", async () => {
    let answer: (value: null) => void = () => undefined;
    const { shell, dialog } = await openCard({
      task_actual_minutes: () => 0,
      add_entry_log: () => new Promise<null>((resolve) => (answer = resolve)),
    });
    await userEvent.type(within(dialog).getByLabelText("Note"), "call back");
    const add = within(dialog).getByRole("button", { name: "Add note" });
    await userEvent.click(add);
    await userEvent.click(add);
    await userEvent.keyboard("{Enter}");
    expect(calls(shell, "add_entry_log")).toHaveLength(1);
    answer(null);
    await waitFor(() => expect((within(dialog).getByLabelText("Note") as HTMLInputElement).value).toBe(""));
    expect(calls(shell, "add_entry_log")).toHaveLength(1);
  });

  it("shows the back end's refusal of a note and keeps what was typed", async () => {
    const { dialog } = await openCard({ task_actual_minutes: () => 0, add_entry_log: () => Promise.reject("Note is empty") });
    await userEvent.type(within(dialog).getByLabelText("Note"), "call back");
    await userEvent.click(within(dialog).getByRole("button", { name: "Add note" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Note is empty");
    expect((within(dialog).getByLabelText("Note") as HTMLInputElement).value).toBe("call back");
  });
});
