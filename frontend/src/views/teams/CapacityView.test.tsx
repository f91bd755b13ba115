import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { CapacityView } from "./CapacityView";

const at = (iso: string) => Date.parse(iso) / 1000;

const member = (accountId: string, email: string, role = "member", name: string | null = null) => ({
  accountId,
  email,
  name,
  role,
  permissions: null,
  budgetHours: null,
  budgetCostMinor: null,
});

const roster = {
  canManage: true,
  myRole: "owner",
  activeMembers: [
    member("acc-ana", "ana@x.test", "owner", "Ana Ñ"),
    member("acc-ben", "ben@x.test"),
    member("acc-cleo", "cleo@x.test"),
    member("acc-dan", "dan@x.test"),
  ],
  pending: [{ id: "inv-1", email: "eve@x.test", role: "member", permissions: null, invitedAt: 5 }],
  inactive: [],
};

const officeHours = (tz: string) => ({ tz, workStart: "09:00", workEnd: "17:00", workDays: [1, 2, 3, 4, 5] });

// Ana works in Berlin, Ben in New York; Cleo shared no hours; Dan's zone is unknown.
const people = [
  { accountId: "acc-ana", availability: officeHours("Europe/Berlin"), busy: [[at("2027-01-25T08:00:00Z"), at("2027-01-25T10:00:00Z")]] },
  { accountId: "acc-ben", availability: officeHours("America/New_York"), busy: [] },
  { accountId: "acc-dan", availability: officeHours("Nowhere/Else"), busy: [] },
];

const rowTexts = () =>
  within(screen.getByRole("table"))
    .getAllByRole("row")
    .slice(1)
    .map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent));

beforeEach(() => {
  // The viewer is in Berlin; Sunday 24 January 2027 23:30 UTC is already Monday 00:30 there.
  vi.stubEnv("TZ", "Europe/Berlin");
  vi.spyOn(Date, "now").mockReturnValue(at("2027-01-24T23:30:00Z") * 1000);
});

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
});

describe("CapacityView", () => {
  it("shows each active member's week on the viewer's clocks, most free first, filtered by job role", async () => {
    let roles = [
      { accountId: "acc-ana", role: "Designer" },
      { accountId: "acc-ben", role: "Développeur" },
      { accountId: "acc-cleo", role: "Designer" },
    ];
    const fake = installFakeShell({
      team_roster: () => roster,
      member_roles_list: () => roles,
      team_freebusy: () => ({ people }),
    });
    render(<CapacityView workspaceId="ws-1" />);
    await waitFor(() => expect(screen.getAllByRole("row")).toHaveLength(5));
    // Berlin's week runs from Monday 25 January 00:00 (23:00 UTC the day before) to Monday 1 February
    // 00:00 (31 January 23:00 UTC); the invitee is not asked about.
    expect(fake.calls.find((c) => c.cmd === "team_freebusy")?.args).toEqual({
      workspaceId: "ws-1",
      accountIds: ["acc-ana", "acc-ben", "acc-cleo", "acc-dan"],
      fromUnix: at("2027-01-24T23:00:00Z"),
      toUnix: at("2027-01-31T23:00:00Z"),
    });
    expect(screen.getByLabelText("Week").textContent).toMatch(/25.*31/);
    // Both work 5 × 8 h = 40 h in their own zones. Ben's New York days (14:00-22:00 UTC) all fall
    // inside Berlin's week: 40 h free. Ana is busy 09:00-11:00 on Monday: 2 h, 38 h free. Cleo and
    // Dan have no capacity to count and come last, by name.
    expect(rowTexts()).toEqual([
      ["ben@x.testWorks on America/New_York time", "Développeur", "40 h", "0 h", "40 h"],
      ["Ana Ñ", "Designer", "40 h", "2 h", "38 h"],
      ["cleo@x.test", "Designer", "No working hours shared"],
      ["dan@x.testWorks on Nowhere/Else time", "Not set", "Working hours cannot be read"],
    ]);

    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Job role" }), "Designer");
    expect(rowTexts().map((r) => r[0])).toEqual(["Ana Ñ", "cleo@x.test"]);

    // Nobody holds the chosen role once it changes elsewhere: the filter lets everyone through again.
    roles = [{ accountId: "acc-ana", role: "Lead" }];
    fake.fire("member-roles-changed", "ws-other");
    fake.fire("member-roles-changed", "ws-1");
    await waitFor(() => expect(rowTexts()).toHaveLength(4));
    expect(within(screen.getByRole("combobox", { name: "Job role" })).getAllByRole("option").map((o) => o.textContent)).toEqual(["All job roles", "Lead"]);
    expect(fake.calls.filter((c) => c.cmd === "member_roles_list")).toHaveLength(2);
  });

  it("moves a week back and forth, and drops an answer for a week already left", async () => {
    const pending: Array<{ from: number; resolve: (value: unknown) => void }> = [];
    const fake = installFakeShell({
      team_roster: () => ({ ...roster, activeMembers: [roster.activeMembers[1]!] }),
      member_roles_list: () => [],
      team_freebusy: (args) => new Promise((resolve) => pending.push({ from: args.fromUnix as number, resolve })),
    });
    render(<CapacityView workspaceId="ws-1" />);
    await waitFor(() => expect(pending).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Next week" }));
    await waitFor(() => expect(pending).toHaveLength(2));
    // Monday 1 February to Monday 8 February on Berlin's clocks (UTC+1).
    expect(fake.calls.filter((c) => c.cmd === "team_freebusy").map((c) => [c.args.fromUnix, c.args.toUnix])).toEqual([
      [at("2027-01-24T23:00:00Z"), at("2027-01-31T23:00:00Z")],
      [at("2027-01-31T23:00:00Z"), at("2027-02-07T23:00:00Z")],
    ]);
    // The week of 1 February: Ben's Monday 9:00-17:00 in New York is 14:00-22:00 UTC, busy
    // 14:00-18:00 UTC of it: 4 h busy, 36 h free. The late answer for the week before says
    // nothing busy and must not replace it.
    pending[1]!.resolve({ people: [{ ...people[1], busy: [[at("2027-02-01T14:00:00Z"), at("2027-02-01T18:00:00Z")]] }] });
    await waitFor(() => expect(rowTexts()).toEqual([["ben@x.testWorks on America/New_York time", "Not set", "40 h", "4 h", "36 h"]]));
    // The fake shell answers with promises alone, so one turn of the event loop settles the late one.
    await act(async () => {
      pending[0]!.resolve({ people: [people[1]] });
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(rowTexts()[0]).toEqual(["ben@x.testWorks on America/New_York time", "Not set", "40 h", "4 h", "36 h"]);

    await userEvent.click(screen.getByRole("button", { name: "Previous week" }));
    await userEvent.click(screen.getByRole("button", { name: "Previous week" }));
    await waitFor(() => expect(pending).toHaveLength(4));
    // Two weeks back from 1 February: Monday 18 January to Monday 25 January.
    expect(fake.calls.filter((c) => c.cmd === "team_freebusy").at(-1)?.args).toMatchObject({ fromUnix: at("2027-01-17T23:00:00Z"), toUnix: at("2027-01-24T23:00:00Z") });
  });

  it("shows the refusal's sentence when the hours cannot be loaded", async () => {
    installFakeShell({
      team_roster: () => roster,
      member_roles_list: () => [],
      team_freebusy: () => {
        throw "Couldn't load availability (403 Forbidden)";
      },
    });
    render(<CapacityView workspaceId="ws-1" />);
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't load availability (403 Forbidden)");
    expect(screen.queryByRole("table")).toBeNull();
  });
});
