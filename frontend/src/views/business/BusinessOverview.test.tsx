import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { toUnix } from "../../domain/billingPeriods";
import { BusinessOverview } from "./BusinessOverview";

const at = (m: number, d: number, h = 10) => toUnix(new Date(2026, m - 1, d, h));
const entry = (id: string, startedAtUnix: number, durationSeconds: number, account: string | null = null, projectId: string | null = null) => ({
  id,
  categoryId: "dev",
  categoryName: "Development",
  chargeable: true,
  startedAtUnix,
  durationSeconds,
  closed: true,
  note: null,
  account,
  invoiceId: null,
  projectId,
});

const ENTRIES: Record<string, ReturnType<typeof entry>[]> = {
  acme: [entry("a1", at(3, 2), 7200), entry("a0", at(2, 10), 3600)],
  labs: [entry("l1", at(3, 3), 3600)],
  team: [entry("t1", at(3, 4), 3600, "acc-me"), entry("t2", at(3, 5), 7200, "acc-owner")],
  quiet: [],
};
const settings = (retainerMinor: number | null, incrementMinutes = 1) => ({ retainerMinor, incrementMinutes, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null });

function setup(over: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    sync_session: () => ({ accountId: "acc-me", email: "me@example.com" }),
    team_memberships: () => [{ workspaceId: "team", role: "member" }],
    list_workspaces: () => [
      { id: "acme", name: "Acme", parentId: null, archivedAt: null },
      { id: "labs", name: "Acme Labs", parentId: "acme", archivedAt: null },
      { id: "team", name: "Team", parentId: null, archivedAt: null },
      { id: "quiet", name: "Quiet", parentId: null, archivedAt: null },
    ],
    get_billing_settings: ({ workspaceId }) => (workspaceId === "acme" ? settings(100_000) : settings(null)),
    list_time_entries: ({ workspaceId, startUnix, endUnix }) =>
      (ENTRIES[String(workspaceId)] ?? []).filter((e) => e.startedAtUnix >= Number(startUnix) && e.startedAtUnix < Number(endUnix)),
    resolve_rate: ({ workspaceId, personId }) => {
      if (workspaceId == null) return { costRate: null, billRate: 100 };
      if (workspaceId === "team" && personId === "acc-me") return { costRate: 30, billRate: 80 };
      return { costRate: 40, billRate: 100 };
    },
    team_roster: () => ({ activeMembers: [] }),
    list_projects: () => [],
    ...over,
  });
}

const tile = (title: string) => screen.getByRole("group", { name: title });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 2, 16, 12));
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("business overview", () => {
  it("adds up the month per top-level workspace, a member workspace as the user's earnings, against the month before", async () => {
    setup();
    const open = vi.fn();
    render(<BusinessOverview onOpenTimesheet={open} />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    await waitFor(() => expect(tile("Billable value")).toHaveTextContent("£330.00"));
    // Acme 2 h and its sub 1 h at 40/100; in Team only the user's hour counts, earned at 30.
    expect(tile("Cost")).toHaveTextContent("£120.00");
    expect(tile("Profit")).toHaveTextContent("£210.00");
    expect(tile("Total time")).toHaveTextContent("4:00:00across 2 workspaces");
    expect(tile("Billable value")).toHaveTextContent("▲ 230% vs February");
    expect(tile("Effective rate")).toHaveTextContent("£83/hrvs £100 target");
    expect(tile("Retainers")).toHaveTextContent("1out of 2 Workspaces has a retainer");
    // One currency in the month: nothing to warn about.
    expect(screen.queryByRole("note")).toBeNull();

    const table = screen.getByRole("region", { name: "Workspaces" });
    const rows = within(table).getAllByRole("row").slice(1);
    expect(rows.map((r) => within(r).getAllByRole("cell")[0]!.textContent)).toEqual(["Acme+1 sub", "Team", "Whole business"]);
    expect(rows[0]).toHaveTextContent("£120.00£300.00£180.0030 %");
    expect(rows[1]).toHaveTextContent("£0.00£30.00£30.00—");
    await userEvent.click(rows[1]!);
    expect(open).toHaveBeenCalledWith("team");
  });

  it("says the totals add up amounts in several currencies without converting them", async () => {
    setup({
      get_billing_settings: ({ workspaceId }) =>
        workspaceId === "team" ? { ...settings(null), currency: "EUR" } : workspaceId === "quiet" ? { ...settings(null), currency: "USD" } : settings(100_000),
    });
    render(<BusinessOverview onOpenTimesheet={() => undefined} />);
    // Quiet (USD) has no time this month, so only Acme's GBP and Team's EUR are added together.
    expect(await screen.findByRole("note")).toHaveTextContent("This month's workspaces bill in EUR, GBP: the totals, trend and ring add their amounts without converting them");
    const rows = within(screen.getByRole("region", { name: "Workspaces" })).getAllByRole("row").slice(1);
    expect(rows[1]).toHaveTextContent("€30.00");
  });

  it("says when a month has nothing, and moves between months", async () => {
    setup();
    render(<BusinessOverview onOpenTimesheet={() => undefined} />);
    await waitFor(() => expect(tile("Billable value")).toHaveTextContent("£330.00"));
    expect(screen.getByRole("button", { name: "Next month" })).toBeDisabled();
    for (let i = 0; i < 3; i++) await userEvent.click(screen.getByRole("button", { name: "Previous month" }));
    // December holds only Acme's retainer: a row with no time, and no history before it.
    await screen.findByText("December 2025");
    await waitFor(() => expect(tile("Billable value")).toHaveTextContent("£0.00"));
    expect(screen.getByText("No history yet.")).toBeInTheDocument();
    expect(screen.getByText("No billable activity this month.")).toBeInTheDocument();
  });

  it("exports one workbook for the month with every workspace's lines labelled", async () => {
    const saved: Array<{ name: string; bytes: string }> = [];
    setup({ save_timesheet_xlsx: (args) => (saved.push({ name: String(args.defaultName), bytes: atob(String(args.dataBase64)) }), true) });
    render(<BusinessOverview onOpenTimesheet={() => undefined} />);
    await waitFor(() => expect(tile("Billable value")).toHaveTextContent("£330.00"));
    await userEvent.click(screen.getByRole("button", { name: "Export timesheet (.xlsx) — all workspaces, this period" }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0]!.name).toBe("Business_March_2026.xlsx");
    expect(saved[0]!.bytes).toContain(">Business Time Report<");
    expect(saved[0]!.bytes).toContain(">Team<");
    // The same rounding everywhere: the billing sentences are there.
    expect(saved[0]!.bytes).toContain(">How this is billed<");
    // The owner's own hours in Team are not the user's to export: every line is the user's.
    expect(saved[0]!.bytes).not.toContain(">Teammate<");
  });

  it("shows a member's cost rate in the export even when their time bills in whole hours", async () => {
    const saved: string[] = [];
    setup({
      save_timesheet_xlsx: (args) => (saved.push(atob(String(args.dataBase64))), true),
      get_billing_settings: ({ workspaceId }) => (workspaceId === "team" ? settings(null, 60) : settings(null)),
      list_time_entries: ({ workspaceId, startUnix, endUnix }) =>
        (workspaceId === "team" ? [entry("t1", at(3, 4), 3000, "acc-me")] : []).filter((e) => e.startedAtUnix >= Number(startUnix) && e.startedAtUnix < Number(endUnix)),
    });
    render(<BusinessOverview onOpenTimesheet={() => undefined} />);
    await userEvent.click(await screen.findByRole("button", { name: "Export timesheet (.xlsx) — all workspaces, this period" }));
    await waitFor(() => expect(saved).toHaveLength(1));
    // 50 minutes at the member's cost of 30.00/h = 25.00, on the hours worked: the rate reads 30, not 25 per billed hour.
    const row = /<c r="B(\d+)" t="inlineStr"><is><t xml:space="preserve">Team<\/t>/.exec(saved[0]!)![1];
    expect(saved[0]).toContain(`<c r="D${row}" s="2"><v>30</v></c>`);
  });

  it("splits the month by project across workspaces, telling alike names apart, at the values that add up to Billable", async () => {
    const withProjects: Record<string, ReturnType<typeof entry>[]> = {
      acme: [entry("a1", at(3, 2), 3600, null, "p-acme")],
      labs: [entry("l1", at(3, 3), 3000, null, "p-labs"), { ...entry("l2", at(3, 4), 600), categoryId: "admin", categoryName: "Admin" }],
    };
    setup({
      list_time_entries: ({ workspaceId, startUnix, endUnix }) =>
        (withProjects[String(workspaceId)] ?? []).filter((e) => e.startedAtUnix >= Number(startUnix) && e.startedAtUnix < Number(endUnix)),
      list_projects: ({ workspaceId }) => (workspaceId === "acme" ? [{ id: "p-acme", name: "Launch" }] : [{ id: "p-labs", name: "Launch" }]),
      // Hour increments in the sub-workspace: its 50 and 10 minutes (two categories) bill as an hour each, unlike the mix.
      get_billing_settings: ({ workspaceId }) => (workspaceId === "labs" ? settings(null, 60) : settings(null)),
    });
    render(<BusinessOverview onOpenTimesheet={() => undefined} />);
    const mix = await screen.findByRole("region", { name: "Projects" });
    const rows = within(mix).getAllByRole("listitem").map((li) => li.textContent);
    // Each project carries its share of what was billed: Acme's hour at 100.00 = 100.00; in Labs the
    // 50 and 10 minutes bill as an hour each (two categories), 100.00 each. 300.00 in all, a third each.
    expect(rows).toEqual([
      "Launch (Acme)1:00:00£100.0033% value · 50% hrs",
      "Launch (Acme · Acme Labs)0:50:00£100.0033% value · 42% hrs",
      "No project0:10:00£100.0033% value · 8% hrs",
    ]);
    expect(tile("Billable value")).toHaveTextContent("£300.00");
    expect(mix).not.toHaveTextContent("Values are as worked");
  });

  it("shows the month's team hours per person, names from the roster of a team the user runs, and expands a person", async () => {
    const withTeam: Record<string, ReturnType<typeof entry>[]> = {
      ...ENTRIES,
      labs: [entry("l1", at(3, 3), 3600), entry("l2", at(3, 3), 5400, "acc-ann")],
    };
    setup({
      team_memberships: () => [
        { workspaceId: "team", role: "member" },
        { workspaceId: "acme", role: "owner", memberCount: 2 },
      ],
      team_roster: ({ workspaceId }) => ({ canManage: true, activeMembers: workspaceId === "acme" ? [{ accountId: "acc-ann", name: "Ann Lee", email: "ann@example.com", role: "member" }] : [] }),
      list_time_entries: ({ workspaceId, startUnix, endUnix }) =>
        (withTeam[String(workspaceId)] ?? []).filter((e) => e.startedAtUnix >= Number(startUnix) && e.startedAtUnix < Number(endUnix)),
    });
    render(<BusinessOverview onOpenTimesheet={() => undefined} />);
    const team = await screen.findByRole("region", { name: "Team hours" });
    const rows = () => within(team).getAllByRole("row").slice(1);
    // The user's 4 h (Acme 3 h with its sub, Team 1 h as earnings) come first, then Ann's 1.5 h in the sub, under Acme.
    expect(rows().map((r) => r.textContent)).toEqual(["You4:00:00£120.00£330.00£210.002", "Ann Lee1:30:00£60.00£150.00£90.001"]);
    expect(team).toHaveTextContent("In a team you belong to rather than run, cost reads \"-\" and billable");
    expect(within(team).queryByText("Members total")).toBeNull();

    await userEvent.click(rows()[0]!);
    expect(rows().map((r) => r.textContent)).toEqual([
      "You4:00:00£120.00£330.00£210.002",
      "Acme3:00:00£120.00£300.00£180.00",
      "Acme · Development3:00:00£120.00£300.00£180.00",
      "Team1:00:00-£30.00£30.00",
      "Team · Development1:00:00-£30.00£30.00",
      "Ann Lee1:30:00£60.00£150.00£90.001",
    ]);
    await userEvent.click(rows()[0]!);
    expect(rows()).toHaveLength(2);
  });

  it("draws the four largest workspaces and Others as a ring beside its legend", async () => {
    const names = ["A", "B", "C", "D", "E", "F"];
    setup({
      list_workspaces: () => names.map((n) => ({ id: n, name: n, parentId: null, archivedAt: null })),
      team_memberships: () => [],
      list_time_entries: ({ workspaceId, startUnix, endUnix }) => {
        const e = entry(`e-${String(workspaceId)}`, at(3, 2), 3600 * (6 - names.indexOf(String(workspaceId))));
        return e.startedAtUnix >= Number(startUnix) && e.startedAtUnix < Number(endUnix) ? [e] : [];
      },
    });
    render(<BusinessOverview onOpenTimesheet={() => undefined} />);
    const card = await screen.findByRole("region", { name: "Billable by workspace" });
    await waitFor(() => expect(within(card).getAllByRole("listitem")).toHaveLength(5));
    expect(within(card).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["A£600", "B£500", "C£400", "D£300", "Others£300"]);
    const arcs = [...within(card).getByRole("img", { name: "Billable by workspace ring" }).querySelectorAll("circle")];
    const length = 2 * Math.PI * 40;
    // Shares of £2,100, laid end to end around the circle.
    expect(arcs.map((c) => c.getAttribute("data-slice"))).toEqual(["A", "B", "C", "D", "Others"]);
    expect(arcs.map((c) => Number(c.getAttribute("stroke-dasharray")!.split(" ")[0]) / length)).toEqual([6, 5, 4, 3, 3].map((n) => expect.closeTo(n / 21, 6)));
    expect(arcs.map((c) => -Number(c.getAttribute("stroke-dashoffset")) / length)).toEqual([0, 6, 11, 15, 18].map((n) => expect.closeTo(n / 21, 6)));
  });
});
