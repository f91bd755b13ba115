import { describe, expect, it } from "vitest";
import { budgetOf, byMostFree, capacityOf, commonFreeSlots, displayName, effectiveAccess, hoursText, isTeam, offHours, roleLabel, suggestions, wantsSuggestions, weekOf } from "./teams";

describe("effectiveAccess", () => {
  it.each([
    ["owner", null, { contacts: true, files: "rw", projects: "create", calendar: "rw" }],
    ["reporting_only", undefined, { kpi: true, contacts: false, files: "none", calendar: "none", projects: "none" }],
    ["member", {}, { kpi: false, contacts: false, files: "rw", projects: "rw" }],
    ["designer", "not an object", { kpi: false, files: "rw" }],
    ["member", { contacts: true, calendar: "read", files: "none" }, { contacts: true, calendar: "read", files: "none", funnel: false }],
    // A grant of the wrong type keeps the role's default.
    ["member", { contacts: "true", projects: 3, shareCreds: 1 }, { contacts: false, projects: "rw", shareCreds: false }],
    ["reporting_only", { calendar: "rw", defaultCategoryId: "cat-1" }, { calendar: "rw", kpi: true, defaultCategoryId: "cat-1" }],
  ])("%s with %j", (role, stored, expected) => {
    expect(effectiveAccess(role, stored)).toMatchObject(expected);
  });
});

describe("budgetOf", () => {
  it.each([
    [{ budgetCostMinor: 0, budgetHours: 10 }, { kind: "money", minor: 0 }],
    [{ budgetCostMinor: null, budgetHours: 10 }, { kind: "hours", hours: 10 }],
    [{ budgetHours: 0 }, { kind: "hours", hours: 0 }],
    [{ budgetCostMinor: null, budgetHours: null }, { kind: "none" }],
  ])("%j", (member, expected) => expect(budgetOf(member)).toEqual(expected));
});

describe("people and teams", () => {
  it("names a person by name, else address, and labels the roles", () => {
    expect(displayName({ name: "Zoë Ñ", email: "z@x.test" })).toBe("Zoë Ñ");
    expect(displayName({ name: "  ", email: "z@x.test" })).toBe("z@x.test");
    expect(displayName({ name: null, email: "z@x.test" })).toBe("z@x.test");
    expect(["owner", "admin", "member", "reporting_only", "guest"].map(roleLabel)).toEqual(["Owner", "Admin", "Member", "Reporting Only", "guest"]);
  });
  it.each([
    [{ memberCount: 1, pendingCount: 0 }, false],
    [{ memberCount: 2, pendingCount: 0 }, true],
    [{ memberCount: 1, pendingCount: 1 }, true],
    [{}, false],
  ])("isTeam %j", (m, expected) => expect(isTeam(m)).toBe(expected));
  it("suggests at most six contacts not on the form yet, once two characters are typed", () => {
    expect(wantsSuggestions(" a ")).toBe(false);
    expect(wantsSuggestions(" ab")).toBe(true);
    const contacts = Array.from({ length: 9 }, (_, i) => ({ email: `p${i}@x.test`, name: null }));
    const picked = suggestions(contacts, [" P0@X.test ", "p3@x.test"]);
    expect(picked.map((c) => c.email)).toEqual(["p1@x.test", "p2@x.test", "p4@x.test", "p5@x.test", "p6@x.test", "p7@x.test"]);
  });
});

describe("commonFreeSlots", () => {
  // A day from 9:00 (32400) to 17:00 (61200) as seconds after midnight.
  it("leaves the gaps between everyone's busy times, clipped to the window", () => {
    const ana: Array<[number, number]> = [[30000, 36000], [50000, 52000]]; // before 9:00 until 10:00; 13:53-14:26
    const ben: Array<[number, number]> = [[35000, 40000], [60000, 70000]]; // 9:43-11:06; from 16:40 past the end
    expect(commonFreeSlots([ana, ben], 32400, 61200)).toEqual([[40000, 50000], [52000, 60000]]);
  });
  it("drops gaps shorter than the minimum and answers the whole window when nobody is busy", () => {
    expect(commonFreeSlots([[[100, 200]], [[210, 300]]], 0, 400, 50)).toEqual([[0, 100], [300, 400]]);
    expect(commonFreeSlots([], 0, 400)).toEqual([[0, 400]]);
    expect(commonFreeSlots([[[0, 400]]], 0, 400)).toEqual([]);
  });
});

describe("offHours", () => {
  const at = (iso: string) => Date.parse(iso) / 1000;
  const nineToFive = (tz: string, workDays: number[]) => ({ tz, workStart: "09:00", workEnd: "17:00", workDays });

  it("leaves each member's working day free, in the member's own zone", () => {
    // Monday 18 January 2027. Berlin is UTC+1 in winter, so 09:00-17:00 there is 08:00-16:00 UTC;
    // New York on 14 March 2027 has just moved to UTC-4, so 09:00-17:00 is 13:00-21:00 UTC.
    const cases: Array<[string, ReturnType<typeof nineToFive>, string, string, Array<[string, string]>]> = [
      ["UTC, a work day", nineToFive("UTC", [1]), "2027-01-18T00:00:00Z", "2027-01-19T00:00:00Z", [["2027-01-18T00:00:00Z", "2027-01-18T09:00:00Z"], ["2027-01-18T17:00:00Z", "2027-01-19T00:00:00Z"]]],
      ["Berlin in winter", nineToFive("Europe/Berlin", [1]), "2027-01-18T00:00:00Z", "2027-01-19T00:00:00Z", [["2027-01-18T00:00:00Z", "2027-01-18T08:00:00Z"], ["2027-01-18T16:00:00Z", "2027-01-19T00:00:00Z"]]],
      ["a day off is off all day", nineToFive("UTC", [2, 3]), "2027-01-18T00:00:00Z", "2027-01-19T00:00:00Z", [["2027-01-18T00:00:00Z", "2027-01-19T00:00:00Z"]]],
      ["New York on the day its clocks go forward", nineToFive("America/New_York", [0]), "2027-03-14T00:00:00Z", "2027-03-15T00:00:00Z", [["2027-03-14T00:00:00Z", "2027-03-14T13:00:00Z"], ["2027-03-14T21:00:00Z", "2027-03-15T00:00:00Z"]]],
    ];
    for (const [name, hours, from, to, expected] of cases)
      expect(offHours(hours, at(from), at(to)), name).toEqual(expected.map(([s, e]) => [at(s), at(e)]));
  });

  it("sets no bounds from a record it cannot read", () => {
    const from = at("2027-01-18T00:00:00Z");
    for (const hours of [nineToFive("Mars/Olympus", [1]), { ...nineToFive("UTC", [1]), workStart: "9am" }, { ...nineToFive("UTC", [1]), workEnd: "08:00" }])
      expect(offHours(hours, from, from + 86_400)).toEqual([]);
  });
});

describe("weekOf", () => {
  const at = (iso: string) => Date.parse(iso) / 1000;
  it("runs from Monday 00:00 to the next Monday 00:00 on the viewer's clocks", () => {
    const cases: Array<[string, string, string, number, string, string]> = [
      // Wednesday 20 January 2027 at noon: that week began on Monday the 18th.
      ["a weekday in UTC", "2027-01-20T12:00:00Z", "UTC", 0, "2027-01-18T00:00:00Z", "2027-01-25T00:00:00Z"],
      ["the week before", "2027-01-20T12:00:00Z", "UTC", -1, "2027-01-11T00:00:00Z", "2027-01-18T00:00:00Z"],
      ["the week after", "2027-01-20T12:00:00Z", "UTC", 1, "2027-01-25T00:00:00Z", "2027-02-01T00:00:00Z"],
      // Sunday 24 January 23:30 UTC is already Monday 00:30 in Berlin (UTC+1 in winter): Berlin's
      // week begins at its midnight, 23:00 UTC the evening before.
      ["Sunday night in UTC is Monday in Berlin", "2027-01-24T23:30:00Z", "Europe/Berlin", 0, "2027-01-24T23:00:00Z", "2027-01-31T23:00:00Z"],
      ["the same moment on UTC's clocks", "2027-01-24T23:30:00Z", "UTC", 0, "2027-01-18T00:00:00Z", "2027-01-25T00:00:00Z"],
      // Thursday 31 December 2026: the week began on Monday 28 December and ends in the next year.
      ["across the new year", "2026-12-31T10:00:00Z", "UTC", 0, "2026-12-28T00:00:00Z", "2027-01-04T00:00:00Z"],
      // Berlin's clocks go forward on Sunday 28 March 2027: Monday the 22nd 00:00 is 23:00 UTC
      // (UTC+1), Monday the 29th 00:00 is 22:00 UTC (UTC+2); the week is 167 hours.
      ["a week in which the clocks go forward", "2027-03-24T12:00:00Z", "Europe/Berlin", 0, "2027-03-21T23:00:00Z", "2027-03-28T22:00:00Z"],
      ["an unknown zone counts as UTC", "2027-01-20T12:00:00Z", "Mars/Olympus", 0, "2027-01-18T00:00:00Z", "2027-01-25T00:00:00Z"],
    ];
    for (const [name, now, tz, shift, from, to] of cases) expect(weekOf(at(now), tz, shift), name).toEqual({ from: at(from), to: at(to) });
    expect(weekOf(at("2027-03-24T12:00:00Z"), "Europe/Berlin").to - weekOf(at("2027-03-24T12:00:00Z"), "Europe/Berlin").from).toBe(167 * 3600);
  });
});

describe("capacityOf", () => {
  const at = (iso: string) => Date.parse(iso) / 1000;
  const h = 3600;
  const span = (s: string, e: string): [number, number] => [at(s), at(e)];
  const hours = (tz: string, workStart: string, workEnd: string, workDays: number[]) => ({ tz, workStart, workEnd, workDays });
  const weekdays = [1, 2, 3, 4, 5];
  // The week of Monday 18 January 2027 on UTC's clocks.
  const from = at("2027-01-18T00:00:00Z");
  const to = at("2027-01-25T00:00:00Z");

  it("counts working, busy and free time of the week", () => {
    const cases: Array<[string, ReturnType<typeof hours>, Array<[number, number]>, number, number, number, number, number]> = [
      // 5 days × 8 h = 40 h; busy Monday 10:00-11:30 (1.5 h), Tuesday 16:00-18:00 of which 16:00-17:00
      // is working time (1 h), Wednesday 09:00-10:00 and 09:30-10:30 overlapping (1.5 h once),
      // Saturday 10:00-12:00 outside working days (0 h): 4 h busy, 40 - 4 = 36 h free.
      [
        "UTC office hours",
        hours("UTC", "09:00", "17:00", weekdays),
        [
          span("2027-01-18T10:00:00Z", "2027-01-18T11:30:00Z"),
          span("2027-01-19T16:00:00Z", "2027-01-19T18:00:00Z"),
          span("2027-01-20T09:00:00Z", "2027-01-20T10:00:00Z"),
          span("2027-01-20T09:30:00Z", "2027-01-20T10:30:00Z"),
          span("2027-01-23T10:00:00Z", "2027-01-23T12:00:00Z"),
        ],
        from,
        to,
        40 * h,
        4 * h,
        36 * h,
      ],
      // Tokyo is UTC+9: 08:00-16:00 there is 23:00-07:00 UTC. Monday the 18th gives 00:00-07:00 UTC
      // inside the week (7 h), Tuesday to Friday 8 h each (32 h), and Monday the 25th starts on
      // Sunday 23:00 UTC, 1 h before the week ends: 7 + 32 + 1 = 40 h. Busy 24 Jan 23:00 to 25 Jan
      // 01:00 UTC is inside the week for 1 h: 39 h free.
      ["a member in Tokyo seen from UTC", hours("Asia/Tokyo", "08:00", "16:00", weekdays), [span("2027-01-24T23:00:00Z", "2027-01-25T01:00:00Z")], from, to, 40 * h, 1 * h, 39 * h],
      // Berlin's clocks go from 02:00 to 03:00 on Sunday 28 March 2027: 01:00-04:00 that night is
      // 00:00-02:00 UTC, 2 h of working time, not 3.
      ["a night shift as the clocks go forward", hours("Europe/Berlin", "01:00", "04:00", [0]), [], at("2027-03-21T23:00:00Z"), at("2027-03-28T22:00:00Z"), 2 * h, 0, 2 * h],
      // They go back from 03:00 to 02:00 on Sunday 31 October 2027: 01:00 (UTC+2) is 23:00 UTC the
      // evening before and 04:00 (UTC+1) is 03:00 UTC, 4 h.
      ["a night shift as the clocks go back", hours("Europe/Berlin", "01:00", "04:00", [0]), [], at("2027-10-24T22:00:00Z"), at("2027-10-31T23:00:00Z"), 4 * h, 0, 4 * h],
      ["no working days", hours("UTC", "09:00", "17:00", []), [span("2027-01-18T10:00:00Z", "2027-01-18T11:00:00Z")], from, to, 0, 0, 0],
      // Busy the whole week: all 40 h busy, none free.
      ["busy throughout", hours("UTC", "09:00", "17:00", weekdays), [[from - h, to + h]], from, to, 40 * h, 40 * h, 0],
    ];
    for (const [name, record, busy, start, end, working, busySeconds, free] of cases)
      expect(capacityOf(record, busy, start, end), name).toEqual({ workingSeconds: working, busySeconds, freeSeconds: free });
  });

  it("leaves the capacity unknown for working hours it cannot read", () => {
    for (const record of [hours("Mars/Olympus", "09:00", "17:00", weekdays), hours("UTC", "9am", "17:00", weekdays), hours("UTC", "17:00", "09:00", weekdays)])
      expect(capacityOf(record, [], from, to)).toBeNull();
  });
});

describe("showing capacity", () => {
  it.each([
    [0, "0 h"],
    [40 * 3600, "40 h"],
    [37 * 3600 + 30 * 60, "37 h 30 min"],
    // 59 min 40 s rounds to the next hour; 29.5 s rounds away.
    [3580, "1 h"],
    [29.5, "0 h"],
    [45 * 60, "0 h 45 min"],
  ])("%d seconds", (seconds, text) => expect(hoursText(seconds)).toBe(text));

  it("puts the people with most free time first, equals by name, unknowns last", () => {
    const cap = (free: number) => ({ workingSeconds: 40, busySeconds: 40 - free, freeSeconds: free });
    const people = [
      { name: "Zoë", capacity: null },
      { name: "Ben", capacity: cap(10) },
      { name: "Ana", capacity: null },
      { name: "Cleo", capacity: cap(30) },
      { name: "Ábel", capacity: cap(10) },
    ];
    expect(byMostFree(people).map((p) => p.name)).toEqual(["Cleo", "Ábel", "Ben", "Ana", "Zoë"]);
  });
});
