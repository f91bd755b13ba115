import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakePdfPrinter } from "../../test/fakePdf";
import { pagedAnswer } from "../../test/pagedList";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { toUnix } from "../../domain/billingPeriods";
import { entryRateKey, localDay, summariseEntries, type RateMap } from "../../domain/timesheet";
import { TimesheetScreen } from "./TimesheetScreen";
import { TimesheetPage } from "./TimesheetPage";

const at = (m: number, d: number, h = 10) => toUnix(new Date(2026, m - 1, d, h));
const MARCH = { startUnix: toUnix(new Date(2026, 2, 1)), endUnix: toUnix(new Date(2026, 3, 1)) };

const entry = (id: string, over: Record<string, unknown>) => ({
  id,
  categoryId: "dev",
  categoryName: "Development",
  chargeable: true,
  startedAtUnix: at(3, 2),
  durationSeconds: 3600,
  closed: true,
  note: null,
  account: null,
  invoiceId: null,
  projectId: null,
  ...over,
});

const ENTRIES: Record<string, ReturnType<typeof entry>[]> = {
  acme: [
    entry("e1", { durationSeconds: 7200, note: "Homepage" }),
    entry("e2", { account: "acc-bob", startedAtUnix: at(3, 3), projectId: "p1" }),
    entry("old", { startedAtUnix: at(2, 10), durationSeconds: 1800 }),
  ],
  sub: [entry("s1", { categoryId: "admin", categoryName: "Admin", chargeable: false, startedAtUnix: at(3, 4), note: "Call" })],
  other: [],
};

const settings = (retainerMinor: number | null, incrementMinutes = 15, periodStart = "first-of-month") => ({
  retainerMinor,
  incrementMinutes,
  billingMode: "start",
  currency: "GBP",
  periodStart,
  retainerBurnPct: null,
});
const SETTINGS: Record<string, ReturnType<typeof settings>> = { acme: settings(100_000), sub: settings(30_000, 1), other: settings(null, 1) };

interface Role {
  cached: { loaded: boolean; role: string | null };
  memberships: Array<{ workspaceId: string; role: string }>;
}

type Handler = (args: Record<string, unknown>) => unknown;
const isMemberRole = (r: string | null | undefined) => r != null && r !== "owner" && r !== "admin";

// "list_time_entries" with summary, as the back end answers it: the figures of the entries the
// viewer may see, each priced at its (person, category, day)'s rate, a member's unattributed time as theirs.
function summaryAnswer(role: Role, resolve: Handler, args: Record<string, unknown>) {
  const ws = String(args.workspaceId);
  const member = isMemberRole(role.cached.role) || role.memberships.some((m) => isMemberRole(m.role));
  const entries = (ENTRIES[ws] ?? []).filter(
    (e) => e.startedAtUnix >= Number(args.startUnix) && e.startedAtUnix < Number(args.endUnix) && (!member || e.account == null || e.account === "acc-me"),
  );
  const rates: RateMap = new Map();
  const currencies = new Set<string>();
  for (const e of entries) {
    const r = resolve({ workspaceId: ws, categoryId: e.categoryId, date: localDay(e.startedAtUnix), personId: e.account ?? (member ? "acc-me" : null) }) as {
      costRate: number | null;
      billRate: number | null;
      currency: string | null;
    };
    const currency = r.currency?.trim().toUpperCase();
    if (currency) currencies.add(currency);
    rates.set(entryRateKey(e), { costMinor: Math.round((r.costRate ?? 0) * 100), billMinor: Math.round((r.billRate ?? 0) * 100), ...(currency ? { currency } : {}) });
  }
  return { ...summariseEntries(entries, SETTINGS[ws]!, rates), entries: entries.length, rateCurrencies: [...currencies].sort() };
}

function shell(role: Role, extra: Record<string, Handler> = {}) {
  const handlers: Record<string, Handler> = {
    sync_session: () => ({ accountId: "acc-me", email: "me@example.com" }),
    get_billing_settings: ({ workspaceId }) => SETTINGS[String(workspaceId)],
    member_role_cached: () => role.cached,
    team_memberships: () => role.memberships,
    list_categories: () => [],
    // The whole range oldest first, (the detailed list) a page of it newest first, or its figures.
    list_time_entries: (args) => {
      if (args.summary === true) return summaryAnswer(role, handlers.resolve_rate!, args);
      const inRange = (ENTRIES[String(args.workspaceId)] ?? []).filter((e) => e.startedAtUnix >= Number(args.startUnix) && e.startedAtUnix < Number(args.endUnix));
      return typeof args.limit === "number"
        ? pagedAnswer([...inRange].reverse(), args, { workedSeconds: inRange.reduce((s, e) => s + e.durationSeconds, 0) })
        : inRange;
    },
    list_projects: () => [{ id: "p1", name: "Website" }],
    list_workspaces: () => [
      { id: "acme", name: "Acme", parentId: null, archivedAt: null },
      { id: "sub", name: "Acme Labs", parentId: "acme", archivedAt: null, colour: "#1D9E75" },
      { id: "other", name: "Other", parentId: null, archivedAt: null },
    ],
    resolve_rate: ({ workspaceId, categoryId, personId }) => {
      if (workspaceId == null) return { costRate: null, billRate: 100, currency: null, effectiveFrom: null };
      if (categoryId == null) return { costRate: null, billRate: 90, currency: null, effectiveFrom: null };
      if (personId === "acc-bob") return { costRate: 50, billRate: 120, currency: null, effectiveFrom: "1970-01-01" };
      return { costRate: 40, billRate: 90, currency: null, effectiveFrom: "1970-01-01" };
    },
    team_roster: () => ({ canManage: true, activeMembers: [{ accountId: "acc-bob", name: "Bob", role: "member" }] }),
    open_workspace: () => null,
    create_tab: () => null,
    ...extra,
  };
  return installFakeShell(handlers);
}

const INVOICE_SETTINGS = {
  bizName: "",
  bizAddress: "",
  bizEmail: "",
  bizPhone: "",
  bizLogo: "",
  bizTaxNumber: "",
  bizRegNumber: "",
  bizPaymentDetails: "",
  bizPaymentTerms: "",
  bizInvoiceFooter: "",
  taxApplyDefault: false,
  taxLabel: "",
  taxRateBps: 0,
  invoiceNumberMode: "sequential",
  invoicePrefix: "",
  invoiceNextNumber: 1,
  defaultCurrency: "GBP",
};

const OWNER: Role = { cached: { loaded: true, role: null }, memberships: [] };
const MEMBER: Role = { cached: { loaded: true, role: "member" }, memberships: [{ workspaceId: "acme", role: "member" }] };
const tile = (title: string) => screen.getByRole("group", { name: title });

const WORKSPACES = [
  { id: "acme", name: "Acme" },
  { id: "other", name: "Other" },
];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 2, 16, 12));
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("timesheet screen", () => {
  it("loads the current period with its sub-workspaces and shows the owner's figures", async () => {
    const fake = shell(OWNER);
    const onOpenInvoices = vi.fn();
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" onOpenInvoices={onOpenInvoices} />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();

    await waitFor(() => expect(tile("Total time")).toHaveTextContent("4:00:00"));
    const entryReads = fake.calls.filter((c) => c.cmd === "list_time_entries" && c.args.summary !== true);
    const periodReads = entryReads.filter((c) => c.args.startUnix === MARCH.startUnix && c.args.endUnix === MARCH.endUnix);
    expect(periodReads.map((c) => c.args.workspaceId).sort()).toEqual(["acme", "sub"]);
    // The totals and the monthly chart are the back end's figures: no entry outside the period is read.
    expect(entryReads).toEqual(periodReads);
    const figures = fake.calls.filter((c) => c.cmd === "list_time_entries" && c.args.summary === true);
    expect(figures.some((c) => c.args.workspaceId === "acme" && c.args.startUnix === MARCH.startUnix)).toBe(true);
    expect(tile("Sub-workspace time")).toHaveTextContent("1:00:00included in total");
    expect(tile("Billable")).toHaveTextContent("£300.00");
    expect(tile("Cost")).toHaveTextContent("£170.00");
    expect(tile("Profit")).toHaveTextContent("£130.00");
    expect(tile("Gross margin")).toHaveTextContent("43%");
    await waitFor(() => expect(tile("Effective rate")).toHaveTextContent("£75/hrvs £100 target"));
    expect(screen.getByText("Watch")).toBeInTheDocument();
    expect(screen.getByText("50% of month elapsed · margin under target")).toBeInTheDocument();

    const burn = screen.getByRole("region", { name: "Retainer burn" });
    expect(burn).toHaveTextContent("£300.00 of £1,000.00");
    expect(burn).toHaveTextContent("30% used");
    expect(burn).toHaveTextContent("£700.00 remaining");
    expect(burn).toHaveTextContent("Running about 20 points under the calendar - comfortable headroom for the rest of the month.");
    expect(within(burn).getByTestId("today-marker")).toBeInTheDocument();

    const team = await screen.findByRole("region", { name: "Team contribution" });
    expect(team).toHaveTextContent("Bob");
    expect(team).toHaveTextContent("140% markup");
    expect(team).toHaveTextContent("£120.00 billed · £50.00 cost");

    const projects = screen.getByRole("region", { name: "Projects" });
    expect(projects).toHaveTextContent("Website");
    expect(projects).toHaveTextContent("No project");

    const subs = screen.getByRole("region", { name: "Sub-workspaces" });
    expect(subs).toHaveTextContent("· billing rolls up here");
    await userEvent.click(within(subs).getByRole("button", { name: "Entries of Acme Labs" }));
    expect(subs).toHaveTextContent("Call");
    expect(subs).toHaveTextContent("non-chargeable");
    await userEvent.click(within(subs).getByRole("button", { name: "Acme Labs" }));
    expect(fake.calls.find((c) => c.cmd === "open_workspace")?.args).toEqual({ id: "sub" });

    await waitFor(() => expect(screen.getByRole("region", { name: "Gross margin over time" })).toBeInTheDocument());
    expect(screen.getByRole("region", { name: /Retainer margin/ })).toHaveTextContent("unused this period · at £90/hr");
    expect(screen.queryByText(/Sub-workspace budgets allocate/)).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Invoice" }));
    expect(onOpenInvoices).toHaveBeenCalledWith("acme");
    expect(screen.getByRole("button", { name: "Export" })).toHaveAttribute("title", "Export to Excel");
  });

  it("exports the period's own entries as a workbook and a client PDF, named after the workspace and period label", async () => {
    const saved: Array<{ cmd: string; name: string; bytes: string }> = [];
    const save = (cmd: string) => (args: Record<string, unknown>) => {
      saved.push({ cmd, name: String(args.defaultName), bytes: atob(String(args.dataBase64)) });
      return true;
    };
    const printer = fakePdfPrinter();
    shell(OWNER, {
      render_pdf: printer.render_pdf,
      save_timesheet_xlsx: save("xlsx"),
      save_timesheet_pdf: save("pdf"),
      get_invoice_settings: () => ({ ...INVOICE_SETTINGS, bizName: "Studio Ltd" }),
    });
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    await waitFor(() => expect(tile("Total time")).toHaveTextContent("4:00:00"));
    await waitFor(() => expect(screen.getByRole("region", { name: "Team contribution" })).toHaveTextContent("Bob"));

    await userEvent.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0]!.name).toBe("Acme_March.xlsx");
    // Stored parts: the sheets' text is readable in the bytes. Only the workspace's own entries, named from the roster.
    expect(saved[0]!.bytes.startsWith("PK")).toBe(true);
    expect(saved[0]!.bytes).toContain(">Bob<");
    expect(saved[0]!.bytes).toContain(">Website<");
    expect(saved[0]!.bytes).toContain(">Homepage<");
    expect(saved[0]!.bytes).not.toContain(">Call<");
    expect(saved[0]!.bytes).toContain("me@example.com");

    const menu = screen.getByRole("button", { name: "Client PDFs" });
    await userEvent.click(menu);
    expect(screen.getByRole("menuitem", { name: /Activities and chargeable hours only/ })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("menuitem", { name: /Adds a money column/ }));
    await waitFor(() => expect(saved).toHaveLength(2));
    expect(saved[1]!.name).toBe("Acme_March_report.pdf");
    expect(saved[1]!.bytes).toBe(printer.bytes(1));
    expect(printer.texts(1)).toEqual(expect.arrayContaining(["Studio Ltd", "Development"]));
    await waitFor(() => expect(screen.getByRole("button", { name: "Client PDFs" })).toBeEnabled());
  });

  it("shows a member only their own time at their own cost rate", async () => {
    const fake = shell(MEMBER);
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    await waitFor(() => expect(tile("Total time")).toHaveTextContent("3:00:00"));
    expect(tile("Billable")).toHaveTextContent("£120.00");
    for (const hidden of ["Cost", "Profit", "Effective rate", "Gross margin"]) expect(screen.queryByRole("group", { name: hidden })).toBeNull();
    for (const hidden of ["Retainer burn", "Team contribution", "Gross margin over time"]) expect(screen.queryByRole("region", { name: hidden })).toBeNull();
    expect(screen.queryByText("Watch")).toBeNull();
    expect(screen.getByRole("region", { name: "Sub-workspaces" })).toHaveTextContent("· your time there, at your rate");
    expect(screen.queryByRole("button", { name: "Invoice" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Export" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Client PDFs" })).toBeNull();
    const rateAsks = fake.calls.filter((c) => c.cmd === "resolve_rate");
    expect(rateAsks.length).toBeGreaterThan(0);
    expect(rateAsks.every((c) => c.args.personId === "acc-me")).toBe(true);
    expect(fake.commands()).not.toContain("team_roster");
  });

  it("reloads as a member when the memberships disagree with a loaded role map", async () => {
    shell({ cached: { loaded: true, role: null }, memberships: [{ workspaceId: "acme", role: "member" }] });
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    await waitFor(() => expect(tile("Total time")).toHaveTextContent("3:00:00"));
    expect(screen.queryByRole("group", { name: "Cost" })).toBeNull();
  });

  it("takes the role from the memberships alone while the role map is not loaded", async () => {
    const fake = shell({ cached: { loaded: false, role: null }, memberships: [{ workspaceId: "acme", role: "admin" }] });
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    await waitFor(() => expect(tile("Cost")).toHaveTextContent("£170.00"));
    expect(fake.commands()).toContain("team_roster");
  });

  it("applies only a valid custom range, and says when a period has no time", async () => {
    const fake = shell(OWNER);
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="other" />);
    await screen.findByText("No time tracked in march yet for Other.");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Period" }), "custom");
    const apply = screen.getByRole("button", { name: "Apply" });
    const from = screen.getByLabelText("From (inclusive)");
    const to = screen.getByLabelText("To (inclusive)");
    await userEvent.type(from, "2026-02-10");
    await userEvent.type(to, "2026-02-01");
    expect(apply).toBeDisabled();
    await userEvent.clear(to);
    await userEvent.type(to, "2026-02-20");
    await userEvent.click(apply);
    await screen.findByText("No time tracked in 10 feb - 20 feb 2026 yet for Other.");
    expect(fake.calls.some((c) => c.cmd === "list_time_entries" && c.args.workspaceId === "other" && c.args.startUnix === toUnix(new Date(2026, 1, 10)) && c.args.endUnix === toUnix(new Date(2026, 1, 21)))).toBe(true);
  });

  it("switches to the detailed view and to another workspace", async () => {
    const fake = shell(OWNER);
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    await waitFor(() => expect(tile("Total time")).toHaveTextContent("4:00:00"));
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Workspace" }), "other");
    await screen.findByText("No time tracked in march yet for Other.");
    expect(fake.calls.some((c) => c.cmd === "get_billing_settings" && c.args.workspaceId === "other")).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "Detailed activity" }));
    expect(screen.queryByRole("group", { name: "Total time" })).toBeNull();
    await screen.findByRole("heading", { name: "Detailed activity" });
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "list_time_entries" && c.args.workspaceId === "other").length).toBeGreaterThan(1));
    await userEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByText("No time tracked in march yet for Other.");
  });

  it("lists the period's expenses for an owner and none for a member", async () => {
    const expense = { id: "x1", workspaceId: "acme", projectId: null, categoryId: null, dateUnix: at(3, 5), description: "Train fare", amountMinor: 4250, billable: true, billAmountMinor: null, currency: "GBP", invoiceId: null };
    const fake = shell(OWNER, { list_expenses: () => [expense] });
    const { unmount } = render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    const card = await screen.findByRole("region", { name: "Expenses" });
    await waitFor(() => expect(card).toHaveTextContent("Train fare"));
    expect(fake.calls.some((c) => c.cmd === "list_expenses" && c.args.workspaceId === "acme" && c.args.startUnix === MARCH.startUnix && c.args.endUnix === MARCH.endUnix)).toBe(true);
    unmount();
    removeFakeShell();

    const asMember = shell(MEMBER, { list_expenses: () => [expense] });
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    await waitFor(() => expect(tile("Total time")).toHaveTextContent("3:00:00"));
    expect(screen.queryByRole("region", { name: "Expenses" })).toBeNull();
    expect(asMember.commands()).not.toContain("list_expenses");
  });
});

describe("timesheet screen, periods and budgets", () => {
  it("keeps a picked period across workspaces with the same rule and falls back to the current one otherwise", async () => {
    const fake = shell(OWNER, {
      get_billing_settings: ({ workspaceId }) => (workspaceId === "weekly" ? settings(null, 1, "weekly-mon") : SETTINGS[String(workspaceId)]),
    });
    const reads = (ws: string) =>
      fake.calls.filter((c) => c.cmd === "list_time_entries" && c.args.workspaceId === ws && c.args.summary !== true).map((c) => [c.args.startUnix, c.args.endUnix]);
    render(<TimesheetScreen workspaces={[...WORKSPACES, { id: "weekly", name: "Weekly" }]} initialWorkspaceId="acme" />);
    await waitFor(() => expect(tile("Total time")).toHaveTextContent("4:00:00"));
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Period" }), "month-2026-1");
    await waitFor(() => expect(tile("Total time")).toHaveTextContent("0:30:00"));
    expect(screen.queryByRole("region", { name: "Sub-workspaces" })).toBeInTheDocument();

    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Workspace" }), "other");
    const february = [toUnix(new Date(2026, 1, 1)), toUnix(new Date(2026, 2, 1))];
    await waitFor(() => expect(reads("other")).toContainEqual(february));
    expect(reads("other")).not.toContainEqual([MARCH.startUnix, MARCH.endUnix]);

    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Workspace" }), "weekly");
    await waitFor(() => expect(reads("weekly")).toEqual([[toUnix(new Date(2026, 2, 16)), toUnix(new Date(2026, 2, 23))]]));
    expect(screen.getByRole("combobox", { name: "Period" })).toHaveDisplayValue("16 Mar - 22 Mar (current)");
  });

  it("warns when rates are set in another currency than the workspace's", async () => {
    shell(OWNER, { resolve_rate: () => ({ costRate: 40, billRate: 90, currency: "USD", effectiveFrom: "1970-01-01" }) });
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Some rates here are set in USD, but this workspace bills in GBP.");
  });

  it("warns when the sub-workspaces' budgets allocate more than the retainer", async () => {
    shell(OWNER, { get_billing_settings: ({ workspaceId }) => (workspaceId === "sub" ? settings(150_000, 1) : SETTINGS[String(workspaceId)]) });
    render(<TimesheetScreen workspaces={WORKSPACES} initialWorkspaceId="acme" />);
    expect(
      await screen.findByText("Sub-workspace budgets allocate £1,500.00 of the £1,000.00 retainer - £500.00 over. (Warning only - billing still rolls up to the actual retainer.)"),
    ).toBeInTheDocument();
  });
});

describe("timesheet page", () => {
  it("names the page's workspace and opens invoices as a tab of it", async () => {
    const fake = shell(OWNER, { get_workspace: () => ({ id: "acme", name: "Acme", parentId: null, archivedAt: null }) });
    render(<TimesheetPage workspaceId="acme" />);
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Workspace" })).toHaveDisplayValue("Acme"));
    await userEvent.click(screen.getByRole("button", { name: "Invoice" }));
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "create_tab")?.args).toEqual({ workspaceId: "acme", windowId: null, url: "tovelin://invoices", incognito: null }));
  });
});
