import { describe, expect, it } from "vitest";
import { budgetOf, commonFreeSlots, displayName, effectiveAccess, isTeam, offHours, roleLabel, suggestions, wantsSuggestions } from "./teams";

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
