import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { TimerControl } from "./TimerControl";

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

const status = (over: Record<string, unknown> = {}) => ({
  tracking: false,
  paused: false,
  workspaceId: null,
  categoryId: null,
  projectId: null,
  todaySeconds: 0,
  atMs: Date.now(),
  dayStart: 0,
  todayError: false,
  ...over,
});
const category = (id: string, name: string) => ({ id, workspaceId: null, name, chargeable: true, global: true });

function timerShell(offers: unknown[] = []) {
  let current = status();
  return installFakeShell({
    timer_status: () => current,
    timer_today: () => ({ seconds: 3725, atMs: Date.now(), dayStart: 0, error: false }),
    list_categories: () => [category("gcat-general-work", "General Work"), category("gcat-meeting", "Meeting")],
    timer_integrity_pending: () => offers,
    timer_start: (a) => (current = status({ tracking: true, workspaceId: a.workspaceId, categoryId: a.categoryId, todaySeconds: 3725 })),
    timer_pause: (a) => (current = status({ paused: true, workspaceId: a.workspaceId, categoryId: "gcat-meeting" })),
    timer_resume: (a) => (current = status({ tracking: true, workspaceId: a.workspaceId, categoryId: "gcat-meeting" })),
    timer_switch_category: (a) => (current = status({ tracking: true, workspaceId: "w-1", categoryId: a.categoryId })),
    open_category_manager: () => null,
    timer_integrity_answer: () => true,
    timer_unattended_answer: () => 120,
    timer_report_drift: () => null,
    get_workspace: (a) => ({ id: a.id, name: a.id === "w-2" ? "Acme" : "Here" }),
  });
}

describe("toolbar timer", () => {
  it("starts with the chosen task, pauses and resumes in its own workspace", async () => {
    const shell = timerShell();
    render(<TimerControl workspaceId="w-1" />);
    expect(await screen.findByText("1:02:05")).toBeTruthy();
    await screen.findByRole("option", { name: "Meeting" });
    fireEvent.change(screen.getByRole("combobox", { name: "Task" }), { target: { value: "gcat-meeting" } });
    fireEvent.click(screen.getByRole("button", { name: "Start timer" }));
    await screen.findByRole("button", { name: "Pause timer" });
    expect(shell.calls.find((c) => c.cmd === "timer_start")?.args).toEqual({ workspaceId: "w-1", categoryId: "gcat-meeting" });
    fireEvent.click(screen.getByRole("button", { name: "Pause timer" }));
    await screen.findByRole("button", { name: "Resume timer" });
    fireEvent.click(screen.getByRole("button", { name: "Resume timer" }));
    await screen.findByRole("button", { name: "Pause timer" });
    expect(shell.commands().filter((c) => c.startsWith("timer_p") || c === "timer_resume")).toEqual(["timer_pause", "timer_resume"]);
  });

  it("switches the task of a running entry, opens the manager, and follows another workspace's status", async () => {
    const shell = timerShell();
    render(<TimerControl workspaceId="w-1" />);
    await screen.findByRole("option", { name: "Meeting" });
    fireEvent.click(screen.getByRole("button", { name: "Start timer" }));
    await screen.findByRole("button", { name: "Pause timer" });
    fireEvent.change(screen.getByRole("combobox", { name: "Task" }), { target: { value: "gcat-meeting" } });
    await waitFor(() => expect(shell.commands()).toContain("timer_switch_category"));
    fireEvent.change(screen.getByRole("combobox", { name: "Task" }), { target: { value: "__manage__" } });
    await waitFor(() => expect(shell.calls.find((c) => c.cmd === "open_category_manager")?.args).toEqual({ workspaceId: "w-1" }));
    // The timer moved to another workspace: this toolbar offers to start again.
    act(() => shell.fire("timer-status", status({ tracking: true, workspaceId: "w-2", categoryId: "gcat-meeting" })));
    expect(await screen.findByRole("button", { name: "Start timer" })).toBeTruthy();
  });

  it("says what it is doing here: recording, paused, or waiting while another workspace records", async () => {
    const shell = timerShell();
    render(<TimerControl workspaceId="w-1" />);
    const state = await screen.findByLabelText("Timer state");
    expect(state).toHaveTextContent("Not recording");
    await screen.findByRole("option", { name: "Meeting" });
    fireEvent.click(screen.getByRole("button", { name: "Start timer" }));
    await waitFor(() => expect(state).toHaveTextContent("Recording"));
    act(() => shell.fire("timer-status", status({ tracking: true, workspaceId: "w-2", categoryId: "gcat-meeting" })));
    await waitFor(() => expect(state).toHaveTextContent("Waiting - recording in Acme"));
    act(() => shell.fire("timer-status", status({ paused: true, workspaceId: "w-1", categoryId: "gcat-general-work" })));
    await waitFor(() => expect(state).toHaveTextContent("Paused"));
  });

  it("turns the recording dot bright and dim with the clock's second, with no animation of its own", async () => {
    vi.useFakeTimers();
    const shell = timerShell();
    const { container } = render(<TimerControl workspaceId="w-1" />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    const dot = () => container.querySelector("[data-timer-dot]") as HTMLElement;
    act(() => shell.fire("timer-status", status({ tracking: true, workspaceId: "w-1", todaySeconds: 3726, atMs: Date.now() })));
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    const seen: [string, boolean][] = [];
    for (let i = 0; i < 4; i++) {
      const clock = screen.getByLabelText("Time today").textContent ?? "";
      expect(dot().className).toContain("bg-red-600");
      expect(dot().className).not.toContain("animate-");
      seen.push([clock, dot().classList.contains("opacity-50")]);
      await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    }
    // Each second the clock shows, the dot's turn with it: bright on even seconds, dim on odd.
    expect(seen).toEqual([
      ["1:02:06", false],
      ["1:02:07", true],
      ["1:02:08", false],
      ["1:02:09", true],
    ]);
    // Paused: the dot stands still in the pause colour.
    act(() => shell.fire("timer-status", status({ paused: true, workspaceId: "w-1", todaySeconds: 3730 })));
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(dot().className).toContain("bg-amber-500");
    expect(dot().classList.contains("opacity-50")).toBe(false);
  });

  it("keeps a category picked during a pause and resumes in it", async () => {
    const shell = timerShell();
    render(<TimerControl workspaceId="w-1" />);
    await screen.findByRole("option", { name: "Meeting" });
    act(() => shell.fire("timer-status", status({ paused: true, workspaceId: "w-1", categoryId: "gcat-general-work" })));
    const task = screen.getByRole("combobox", { name: "Task" });
    await waitFor(() => expect(task).toHaveValue("gcat-general-work"));
    fireEvent.change(task, { target: { value: "gcat-meeting" } });
    expect(task).toHaveValue("gcat-meeting");
    fireEvent.click(screen.getByRole("button", { name: "Resume timer" }));
    await screen.findByRole("button", { name: "Pause timer" });
    expect(shell.calls.find((c) => c.cmd === "timer_switch_category")?.args).toEqual({ categoryId: "gcat-meeting" });
    expect(shell.commands()).not.toContain("timer_resume");
  });

  it("lists the time to review and sends each answer", async () => {
    const offers = [
      { id: "u", kind: "unrecorded", workspaceId: "w-1", fromUnix: 0, toUnix: 600, seconds: 600, categoryId: null },
      { id: "a", kind: "unattended", workspaceId: "w-1", fromUnix: 0, toUnix: 1500, seconds: 1500, categoryId: "gcat-meeting" },
    ];
    const shell = timerShell(offers);
    const opened: boolean[] = [];
    render(<TimerControl workspaceId="w-1" onOpenChange={(o) => opened.push(o)} />);
    fireEvent.click(await screen.findByRole("button", { name: "Review time (2)" }));
    const dialog = await screen.findByRole("dialog", { name: "Time to review" });
    expect(dialog.textContent).toContain("10 min of work in this Workspace was not recorded.");
    expect(dialog.textContent).toContain("No activity for 25 min while the clock ran.");
    expect(opened).toContain(true);
    fireEvent.click(screen.getByRole("button", { name: "Add it" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(shell.commands()).toContain("timer_unattended_answer"));
    expect(shell.calls.find((c) => c.cmd === "timer_integrity_answer")?.args).toEqual({ id: "u", accept: true });
    expect(shell.calls.find((c) => c.cmd === "timer_unattended_answer")?.args).toEqual({ id: "a", action: "remove", categoryId: null });
  });

  it("reports a figure that arrives well below the clock, once, and sets the clock to it", async () => {
    const shell = timerShell();
    render(<TimerControl workspaceId="w-1" />);
    expect(await screen.findByText("1:02:05")).toBeTruthy();
    act(() => shell.fire("timer-status", status({ workspaceId: "w-1", todaySeconds: 3000, atMs: Date.now() })));
    expect(await screen.findByText("0:50:00")).toBeTruthy();
    await waitFor(() => expect(shell.commands()).toContain("timer_report_drift"));
    const sent = shell.calls.find((c) => c.cmd === "timer_report_drift")?.args;
    expect(sent).toMatchObject({ workspaceId: "w-1", shownSeconds: 3725, recordedSeconds: 3000, context: { via: "status", prev: 3725, ticked: 0, dayStart: 0 } });
    // A figure a few seconds lower, and the same kind of drift again within the hour: nothing more.
    act(() => shell.fire("timer-status", status({ workspaceId: "w-1", todaySeconds: 2990, atMs: Date.now() })));
    act(() => shell.fire("timer-status", status({ workspaceId: "w-1", todaySeconds: 100, atMs: Date.now() })));
    expect(await screen.findByText("0:01:40")).toBeTruthy();
    expect(shell.commands().filter((c) => c === "timer_report_drift")).toHaveLength(1);
  });
});
