import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { machineZone, newWidget } from "../../domain/bookingWidget";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { CalendarView } from "../calendar/CalendarView";
import { BookingScreen } from "./BookingScreen";

afterEach(removeFakeShell);

const BASE = "https://book.example.com";
const SETTINGS = {
  bizName: "Øresund Design ApS",
  bizAddress: "Nørrebrogade 1",
  bizEmail: "hej@example.dk",
  bizPhone: "+45 12 34 56 78",
  bizLogo: "",
  bizTaxNumber: "",
  bizRegNumber: "",
  bizPaymentDetails: "",
  bizPaymentTerms: "",
  bizInvoiceFooter: "",
  taxApplyDefault: false,
  taxLabel: "VAT",
  taxRateBps: 2500,
  invoiceNumberMode: "auto",
  invoicePrefix: "INV-",
  invoiceNextNumber: 1,
  defaultCurrency: "DKK",
};
const IDENTITY = { bizName: "Øresund Design ApS", bizLogo: "", bizAddress: "Nørrebrogade 1", bizEmail: "hej@example.dk", bizPhone: "+45 12 34 56 78" };

// The API's list: what was created, with the server's own fields.
function apiShell(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}, widgets: Array<Record<string, unknown>> = []) {
  const shell = installFakeShell({
    booking_base: () => BASE,
    booking_widgets_list: () => ({ widgets }),
    booking_widget_create: (args) => {
      const made = { ...(args.input as object), id: `w${widgets.length + 1}`, accountId: "acct", createdAt: 1, updatedAt: 1, crmEnabled: true };
      widgets.push(made);
      return made;
    },
    booking_widget_update: (args) => {
      const at = widgets.findIndex((w) => w.id === args.id);
      widgets[at] = { ...(args.input as object), id: args.id, accountId: "acct", createdAt: 1, updatedAt: 2, crmEnabled: true };
      return widgets[at];
    },
    booking_widget_delete: (args) => {
      widgets.splice(
        widgets.findIndex((w) => w.id === args.id),
        1,
      );
      return { ok: true };
    },
    get_invoice_settings: () => SETTINGS,
    ...extra,
  });
  return { shell, widgets };
}
const sent = (shell: ReturnType<typeof installFakeShell>, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function create(name: string) {
  await userEvent.click(await screen.findByRole("button", { name: "New booking page" }));
  const form = screen.getByRole("dialog", { name: "New booking page" });
  await userEvent.type(within(form).getByLabelText("Name"), name);
  await userEvent.click(within(form).getByRole("button", { name: "Save" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
}

describe("booking pages", () => {
  it("are reached from the calendar, built with the defaults and the business details, and show their link and snippet", async () => {
    const { shell } = apiShell({ list_entries: () => [] });
    renderWithReporter(<CalendarView workspaceId="w1" />);
    await userEvent.click(screen.getByRole("button", { name: "Booking pages" }));
    expect(await screen.findByText(/No booking pages yet/)).toBeInTheDocument();
    await create("Kennenlernen – 30 Min ✓");
    expect(sent(shell, "booking_widget_create")).toEqual([{ input: { ...newWidget(machineZone()), name: "Kennenlernen – 30 Min ✓", identity: IDENTITY } }]);

    const page = await screen.findByRole("listitem", { name: "Kennenlernen – 30 Min ✓" });
    expect((within(page).getByLabelText("Public link") as HTMLInputElement).value).toBe(`${BASE}/w/w1`);
    expect((within(page).getByLabelText("Embed on your site") as HTMLTextAreaElement).value).toBe(
      `<iframe src="${BASE}/w/w1" width="100%" height="720" style="border:0" title="Book a meeting"></iframe>`,
    );
    await userEvent.click(screen.getByRole("button", { name: "Calendar" }));
    expect(screen.getByTestId("calendar-grid")).toBeInTheDocument();
  });

  it("edits a page by sending the whole record without the server's fields, keeping its own details when the settings cannot be read", async () => {
    const stored = { ...newWidget(machineZone()), name: "Intro", identity: { ...IDENTITY, bizName: "Kept" }, id: "w1", accountId: "acct", createdAt: 1, updatedAt: 1, crmEnabled: true };
    const { shell: failing } = apiShell({ get_invoice_settings: () => Promise.reject("database is locked") }, [stored]);
    renderWithReporter(<BookingScreen />);
    await screen.findByRole("listitem", { name: "Intro" });
    await userEvent.click(within(screen.getByRole("listitem", { name: "Intro" })).getByRole("button", { name: "Edit" }));
    const form = screen.getByRole("dialog", { name: "Edit booking page" });
    const length = within(form).getByLabelText("Length (minutes)");
    await userEvent.clear(length);
    await userEvent.type(length, "45");
    await userEvent.type(within(form).getByLabelText("Tags (comma separated)"), "lead, früh, lead");
    await userEvent.type(within(form).getByLabelText("New question"), "Worum geht es?");
    await userEvent.click(within(form).getByRole("button", { name: "Add question" }));
    await userEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(sent(failing, "booking_widget_update")).toHaveLength(1));
    expect(sent(failing, "booking_widget_update")[0]).toEqual({
      id: "w1",
      input: {
        ...newWidget(machineZone()),
        name: "Intro",
        durationMinutes: 45,
        tags: ["lead", "früh"],
        questions: [{ label: "Worum geht es?" }],
        identity: { ...IDENTITY, bizName: "Kept" },
      },
    });
    expect(await screen.findByText("45 min · Taking bookings")).toBeInTheDocument();
  });

  it("deletes a page only after asking", async () => {
    const { shell } = apiShell();
    renderWithReporter(<BookingScreen />);
    await create("Intro");
    const row = await screen.findByRole("listitem", { name: "Intro" });
    await userEvent.click(within(row).getByRole("button", { name: "Delete" }));
    await userEvent.click(screen.getByRole("button", { name: "Keep it" }));
    expect(sent(shell, "booking_widget_delete")).toEqual([]);
    await userEvent.click(within(row).getByRole("button", { name: "Delete" }));
    expect(screen.getByRole("dialog", { name: "Delete Intro" })).toHaveTextContent("Its public link stops working");
    await userEvent.click(screen.getByRole("button", { name: "Delete booking page" }));
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "Intro" })).toBeNull());
    expect(sent(shell, "booking_widget_delete")).toEqual([{ id: "w1" }]);
  });

  it.each([
    ["no name", { name: "   " }, "Give the widget a name."],
    ["a length of none", { length: "0" }, "A meeting lasts from 5 to 720 minutes."],
    ["21 tags", { tags: Array.from({ length: 21 }, (_, i) => `t${i}`).join(",") }, "A widget has at most 20 tags."],
    ["the API's refusal", { name: "Intro", refuse: true }, "HTTP 400"],
  ])("keeps the form open with %s", async (_, typed: { name?: string; length?: string; tags?: string; refuse?: boolean }, message) => {
    const { shell } = apiShell(typed.refuse ? { booking_widget_create: () => Promise.reject("HTTP 400") } : {});
    renderWithReporter(<BookingScreen />);
    await userEvent.click(await screen.findByRole("button", { name: "New booking page" }));
    const form = screen.getByRole("dialog", { name: "New booking page" });
    await userEvent.type(within(form).getByLabelText("Name"), typed.name ?? "Intro");
    if (typed.length !== undefined) {
      await userEvent.clear(within(form).getByLabelText("Length (minutes)"));
      await userEvent.type(within(form).getByLabelText("Length (minutes)"), typed.length);
    }
    if (typed.tags) await userEvent.type(within(form).getByLabelText("Tags (comma separated)"), typed.tags);
    await userEvent.click(within(form).getByRole("button", { name: "Save" }));
    expect(await within(form).findByRole("alert")).toHaveTextContent(message);
    expect(sent(shell, "booking_widget_create")).toHaveLength(typed.refuse ? 1 : 0);
  });

  it("shows why the pages cannot be listed", async () => {
    installFakeShell({ booking_base: () => BASE, booking_widgets_list: () => Promise.reject("Not signed in.") });
    renderWithReporter(<BookingScreen />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Not signed in.");
  });
});

