import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { unixToLocalField } from "../../domain/timerClock";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { EditEntryDialog, MergeEntriesDialog } from "./EntryDialogs";

afterEach(() => removeFakeShell());

const entry = { id: "e1", categoryId: "g", startedAtUnix: 1_699_999_980, durationSeconds: 1800, note: "call", projectId: null };
const categories = [
  { id: "g", workspaceId: null, name: "General Work", chargeable: true, global: true },
  { id: "m", workspaceId: null, name: "Meeting", chargeable: true, global: true },
];

describe("time entry dialogs", () => {
  it("saves the edited times and refuses an end before the start without a call", async () => {
    const shell = installFakeShell({ update_time_entry: () => null });
    const done = vi.fn();
    render(<EditEntryDialog workspaceId="w-1" entry={entry} categories={categories} onDone={done} onCancel={() => undefined} />);
    // The end typed an hour before the start, as a person types a time: digits only.
    const [, startTime] = unixToLocalField(entry.startedAtUnix).split("T");
    const [, earlier] = unixToLocalField(entry.startedAtUnix - 3600).split("T");
    fireEvent.change(screen.getByLabelText("End time"), { target: { value: earlier!.replace(":", "") } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByRole("alert").textContent).toBe("An entry can't end before it starts.");
    expect(shell.commands()).not.toContain("update_time_entry");

    const [, later] = unixToLocalField(entry.startedAtUnix + 3600).split("T");
    fireEvent.change(screen.getByLabelText("End time"), { target: { value: later } });
    expect(startTime).toMatch(/^\d\d:\d\d$/);
    fireEvent.change(screen.getByLabelText("Task"), { target: { value: "m" } });
    fireEvent.change(screen.getByLabelText("Note"), { target: { value: "  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(shell.calls.find((c) => c.cmd === "update_time_entry")?.args).toEqual({
      workspaceId: "w-1",
      id: "e1",
      categoryId: "m",
      startedAtUnix: entry.startedAtUnix,
      durationSeconds: 3600,
      note: null,
      projectId: null,
    });
  });

  it("moves an entry to another day typed by hand and keeps the times typed", async () => {
    const shell = installFakeShell({ update_time_entry: () => null });
    const done = vi.fn();
    render(<EditEntryDialog workspaceId="w-1" entry={entry} categories={categories} onDone={done} onCancel={() => undefined} />);
    // Back-dated: the day typed, the times typed as digits and with a dot.
    for (const which of ["Start", "End"]) fireEvent.change(screen.getByLabelText(`${which} date`), { target: { value: "2023-11-03" } });
    fireEvent.change(screen.getByLabelText("Start time"), { target: { value: "930" } });
    fireEvent.change(screen.getByLabelText("End time"), { target: { value: "11.15" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(done).toHaveBeenCalled());
    const sent = shell.calls.find((c) => c.cmd === "update_time_entry")!.args as { startedAtUnix: number; durationSeconds: number };
    expect([sent.startedAtUnix, sent.durationSeconds]).toEqual([new Date(2023, 10, 3, 9, 30).getTime() / 1000, 105 * 60]);
  });

  it("shows the back end's refusal of an edit or a merge and stays open", async () => {
    installFakeShell({
      update_time_entry: () => {
        throw "An entry can't end in the future.";
      },
      merge_time_entries: () => {
        throw "Those entries are on different projects.";
      },
    });
    render(<EditEntryDialog workspaceId="w-1" entry={entry} categories={categories} onDone={() => undefined} onCancel={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("An entry can't end in the future.");

    const done = vi.fn();
    render(<MergeEntriesDialog workspaceId="w-1" ids={["a", "b"]} totalSeconds={2700} onDone={done} onCancel={() => undefined} />);
    expect(screen.getByRole("dialog", { name: "Merge time entries" }).textContent).toContain("2 entries become one of 0:45:00");
    fireEvent.click(screen.getByRole("button", { name: "Merge" }));
    await waitFor(() => expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain("Those entries are on different projects."));
    expect(done).not.toHaveBeenCalled();
  });
});
