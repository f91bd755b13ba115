import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { PauseStrips } from "./PauseStrips";

afterEach(() => removeFakeShell());

const status = (over: Record<string, unknown> = {}) => ({
  tracking: false,
  paused: false,
  workspaceId: "w-1",
  categoryId: "gcat-meeting",
  projectId: null,
  todaySeconds: 0,
  atMs: Date.now(),
  dayStart: 0,
  todayError: false,
  ...over,
});
const category = (id: string, name: string) => ({ id, workspaceId: null, name, chargeable: true, global: true });

function stripsShell(recover: () => unknown = () => "entry-1") {
  return installFakeShell({
    timer_status: () => status({ paused: true }),
    timer_resume: () => status({ tracking: true }),
    timer_pause_nudge_answer: () => null,
    timer_pause_recover: recover,
    list_categories: () => [category("gcat-meeting", "Meeting")],
    debug_note: () => null,
  });
}

describe("pause strips", () => {
  it("nudges a paused workspace in the singular or plural, and Resume answers then resumes", async () => {
    const shell = stripsShell();
    render(<PauseStrips workspaceId="w-1" />);
    await waitFor(() => expect(shell.commands()).toContain("timer_status"));
    act(() => shell.fire("timer-pause-nudge", { workspaceId: "w-2", pausedMinutes: 10 }));
    expect(screen.queryByText(/Timer has been paused/)).toBeNull();
    act(() => shell.fire("timer-pause-nudge", { workspaceId: "w-1", pausedMinutes: 0 }));
    expect(await screen.findByText("Timer has been paused for 1 minute.")).toBeTruthy();
    act(() => shell.fire("timer-pause-nudge", { workspaceId: "w-1", pausedMinutes: 10 }));
    expect(await screen.findByText("Timer has been paused for 10 minutes.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    expect(screen.queryByText(/Timer has been paused/)).toBeNull();
    await waitFor(() => expect(shell.commands()).toContain("timer_resume"));
    expect(shell.calls.filter((c) => c.cmd !== "timer_status").map((c) => [c.cmd, c.args])).toEqual([
      ["debug_note", { line: "PAUSE-NUDGE resume" }],
      ["timer_pause_nudge_answer", { workspaceId: "w-1", answer: "resumed" }],
      ["timer_resume", { workspaceId: "w-1" }],
    ]);
  });

  it("clears the nudge when the timer runs again by any means", async () => {
    const shell = stripsShell();
    render(<PauseStrips workspaceId="w-1" />);
    await waitFor(() => expect(shell.commands()).toContain("timer_status"));
    act(() => shell.fire("timer-pause-nudge", { workspaceId: "w-1", pausedMinutes: 3 }));
    await screen.findByText("Timer has been paused for 3 minutes.");
    act(() => shell.fire("timer-status", status({ workspaceId: "w-2", tracking: true })));
    expect(screen.getByText("Timer has been paused for 3 minutes.")).toBeTruthy(); // another workspace's status
    act(() => shell.fire("timer-status", status({ tracking: true })));
    expect(screen.queryByText(/Timer has been paused/)).toBeNull();
  });

  it("offers the paused time back under the offer's task and shows how the answer went", async () => {
    const cases = [
      { name: "known task", categoryId: "gcat-meeting", task: "Meeting", answer: () => "entry-1", toast: "Added 1h 30m to Meeting." },
      { name: "unknown task", categoryId: "gcat-x", task: "this Task", answer: () => "entry-2", toast: "Added 1h 30m to this Task." },
      {
        name: "no task",
        categoryId: null,
        task: "this Task",
        answer: () => {
          throw "That stretch cannot be added.";
        },
        toast: "That time could not be added.",
      },
    ];
    for (const c of cases) {
      const shell = stripsShell(c.answer);
      const view = render(<PauseStrips workspaceId="w-1" />);
      await waitFor(() => expect(shell.commands()).toContain("timer_status"));
      act(() => shell.fire("timer-status", status({ tracking: true })));
      act(() =>
        shell.fire("timer-pause-recover", { workspaceId: "w-1", fromUnix: 1000, toUnix: 6400, pausedSeconds: 5400, presentSeconds: 700, categoryId: c.categoryId }),
      );
      const link = await screen.findByRole("button", { name: `Click here if you'd like to add that time to ${c.task}` });
      expect(screen.getByText(/Your timer was PAUSED for 1h 30m but it looked like you were active in this Workspace\./)).toBeTruthy();
      fireEvent.click(link);
      expect(await screen.findByText(c.toast)).toBeTruthy();
      expect(shell.calls.find((x) => x.cmd === "timer_pause_recover")?.args).toEqual({
        workspaceId: "w-1",
        fromUnix: 1000,
        toUnix: 6400,
        categoryId: c.categoryId ?? "",
        answer: "add",
      });
      view.unmount();
      removeFakeShell();
    }
  });

  it("dismisses an offer quietly, and a pause takes the offer away", async () => {
    const shell = stripsShell();
    render(<PauseStrips workspaceId="w-1" />);
    await waitFor(() => expect(shell.commands()).toContain("timer_status"));
    act(() => shell.fire("timer-status", status({ tracking: true })));
    const offer = { workspaceId: "w-1", fromUnix: 1000, toUnix: 1020, pausedSeconds: 20, categoryId: "gcat-meeting" };
    act(() => shell.fire("timer-pause-recover", offer));
    await screen.findByText(/PAUSED for 1m/);
    act(() => shell.fire("timer-status", status({ paused: true })));
    expect(screen.queryByText(/PAUSED for/)).toBeNull();
    act(() => shell.fire("timer-status", status({ tracking: true })));
    act(() => shell.fire("timer-pause-recover", offer));
    fireEvent.click(await screen.findByRole("button", { name: "Dismiss" }));
    await waitFor(() => expect(shell.calls.find((x) => x.cmd === "timer_pause_recover")?.args.answer).toBe("dismissed"));
    expect(shell.calls.find((x) => x.cmd === "debug_note")?.args).toEqual({ line: "PAUSE-NUDGE recover dismissed" });
    expect(screen.queryByRole("status")).toBeNull();
  });
});
