import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { CalendarView } from "./CalendarView";

afterEach(removeFakeShell);

function task(attachments: string | null, type = "task") {
  const ten = new Date();
  ten.setHours(10, 0, 0, 0);
  const at = Math.floor(ten.getTime() / 1000);
  return {
    id: "t1",
    title: "Brief",
    type,
    startUnix: at,
    endUnix: at + 1800,
    dueUnix: null,
    plannedDate: null,
    allDay: false,
    occurrenceUnix: null,
    recurrenceRule: null,
    workspaceId: "w1",
    notes: null,
    attachments,
  };
}

describe("task attachments in the editor", () => {
  it("shows the readable attachments of a task and saves the changed list as its text", async () => {
    const stored = JSON.stringify([{ fileId: "f1", folderId: "tf", name: "brief.pdf" }, { fileId: "f2", name: "" }, { name: "no id" }, { fileId: "f3", folderId: "tf", name: "logo.png" }]);
    const fake = installFakeShell({ list_entries: () => [task(stored)], update_entry: () => task(stored) });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByText(/Brief/));
    const panel = await screen.findByRole("region", { name: "Attachments" });
    expect(within(panel).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["📄 brief.pdf", "👁 logo.png"]);
    fireEvent.contextMenu(within(panel).getByRole("button", { name: /brief\.pdf/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove from Task" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "update_entry")).toBe(true));
    const input = fake.calls.find((c) => c.cmd === "update_entry")?.args.input as Record<string, unknown>;
    expect(JSON.parse(String(input.attachments))).toEqual([{ fileId: "f3", folderId: "tf", name: "logo.png" }]);
  });

  it("reads unreadable text as no attachments and leaves events without the panel or the field", async () => {
    installFakeShell({ list_entries: () => [task("{not json")] });
    const first = renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByText(/Brief/));
    expect(await screen.findByText("No files attached - add a brief, a graphic, anything the task needs.")).toBeInTheDocument();
    first.unmount();
    removeFakeShell();

    const fake = installFakeShell({ list_entries: () => [task(null, "event")], update_entry: () => task(null, "event") });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByText(/Brief/));
    await screen.findByRole("dialog", { name: "Edit entry" });
    expect(screen.queryByRole("region", { name: "Attachments" })).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "update_entry")).toBe(true));
    expect(fake.calls.find((c) => c.cmd === "update_entry")?.args.input).not.toHaveProperty("attachments");
  });
});
