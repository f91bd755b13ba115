import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { CalendarView } from "./CalendarView";
import { EntryDescription, isWebLink } from "./EntryDescription";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const answer = (over: object) => ({
  text: "",
  links: [],
  source: "provider",
  provider: "google",
  reason: null,
  notesInDescription: false,
  ...over,
});

describe("the description of an imported entry", () => {
  it("is shown as text, with only web addresses as links that open in the workspace", async () => {
    const fake = installFakeShell({
      extcal_event_description: () =>
        answer({
          text: "Agenda <b>not bold</b>\n- Budget\nPlan <https://docs.example.com/plan>",
          links: ["https://docs.example.com/plan", "javascript:alert(1)", "ftp://files.example.com/x"],
        }),
      open_url_here: () => null,
    });
    render(<EntryDescription entryId="e1" workspaceId="w1" />);
    const text = await screen.findByTestId("description-text");
    // Markup in the text stays text; lines stay lines.
    expect(text.textContent).toBe("Agenda <b>not bold</b>\n- Budget\nPlan <https://docs.example.com/plan>");
    expect(text.querySelector("b")).toBeNull();
    const links = within(screen.getByRole("list", { name: "Links in the description" })).getAllByRole("link");
    expect(links.map((l) => l.getAttribute("href"))).toEqual(["https://docs.example.com/plan"]);
    fireEvent.click(links[0] as HTMLElement);
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "open_url_here")).toBe(true));
    expect(fake.calls.find((c) => c.cmd === "open_url_here")?.args).toEqual({ workspaceId: "w1", url: "https://docs.example.com/plan" });
    expect(fake.calls[0]).toEqual({ cmd: "extcal_event_description", args: { entryId: "e1" } });
  });

  it("says why the saved notes are shown", async () => {
    const cases: Array<[object, string]> = [
      [{ source: "stored", reason: "read_failed", provider: "ms", text: "saved" }, "Outlook could not be reached; showing the saved description."],
      [{ source: "stored", reason: "no_link", provider: null, text: "saved" }, "Showing the saved description."],
    ];
    for (const [over, said] of cases) {
      installFakeShell({ extcal_event_description: () => answer(over) });
      render(<EntryDescription entryId="e1" workspaceId="w1" />);
      expect(await screen.findByText(said)).toBeTruthy();
      expect(screen.getByTestId("description-text").textContent).toBe("saved");
      cleanup();
      removeFakeShell();
    }
    installFakeShell({ extcal_event_description: () => Promise.reject("That entry no longer exists.") });
    render(<EntryDescription entryId="gone" workspaceId="w1" />);
    expect(await screen.findByText("Description unavailable: That entry no longer exists.")).toBeTruthy();
  });

  it("only http and https addresses count as web links", () => {
    const cases: Array<[string, boolean]> = [
      ["https://a.example/x", true],
      ["HTTP://A.example", true],
      ["javascript:alert(1)", false],
      ["data:text/html,hi", false],
      ["mailto:a@b.example", false],
      ["not an address", false],
    ];
    for (const [address, web] of cases) expect(isWebLink(address), address).toBe(web);
  });

  it("is asked for when the calendar opens an imported entry, not a local one", async () => {
    const now = Math.floor(Date.now() / 1000);
    const base = {
      type: "event",
      startUnix: now,
      endUnix: now + 1800,
      dueUnix: null,
      plannedDate: null,
      allDay: false,
      occurrenceUnix: null,
      recurrenceRule: null,
      workspaceId: "w1",
      notes: null,
    };
    const fake = installFakeShell({
      list_entries: () => [
        { ...base, id: "imp", title: "Imported", externalProvider: "google", externalOrigin: "provider" },
        { ...base, id: "own", title: "Own", externalProvider: null },
      ],
      extcal_status: () => ({ provider: "google", status: "connected", writeback: "ask", exportLocal: true }),
      extcal_event_description: () => answer({ text: "From the provider" }),
    });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    fireEvent.click(await screen.findByRole("button", { name: /Own/ }));
    expect(await screen.findByRole("dialog", { name: "Edit entry" })).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Description" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(await screen.findByRole("button", { name: /Imported/ }));
    expect((await screen.findByTestId("description-text")).textContent).toBe("From the provider");
    expect(fake.calls.filter((c) => c.cmd === "extcal_event_description").map((c) => c.args)).toEqual([{ entryId: "imp" }]);
  });
});
