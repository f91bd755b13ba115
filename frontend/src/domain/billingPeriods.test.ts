import { describe, expect, it } from "vitest";
import {
  customPeriod,
  isoDate,
  lastPeriods,
  parsePeriodRule,
  periodBack,
  periodList,
  periodOf,
  periodResetLabel,
  periodRuleText,
  periodWording,
  PERIOD_RULE_CHOICES,
  toUnix,
  type PeriodRule,
} from "./billingPeriods";

const day = (text: string) => {
  const [y, m, d] = text.split("-").map(Number);
  return new Date(y!, m! - 1, d!, 14, 30);
};
const range = (text: string, rule: PeriodRule) => {
  const r = periodOf(day(text), rule);
  return [isoDate(r.start), isoDate(r.end)];
};

describe("reading a period rule", () => {
  it.each([
    ["  DAY-15 ", "day-15", { kind: "month", day: 15 }],
    ["day-31", "last-day", { kind: "month", day: "last" }],
    ["day-1", "first-of-month", { kind: "month", day: 1 }],
    ["day-0", "first-of-month", { kind: "month", day: 1 }],
    ["day-123", "first-of-month", { kind: "month", day: 1 }],
    ["fortnightly", "first-of-month", { kind: "month", day: 1 }],
    ["", "first-of-month", { kind: "month", day: 1 }],
    ["last-day", "last-day", { kind: "month", day: "last" }],
    ["start_of_every_quarter", "quarterly", { kind: "quarter" }],
    ["weekly-mon", "weekly-mon", { kind: "week", weekday: 1 }],
    ["every_wednesday", "weekly-wed", { kind: "week", weekday: 3 }],
    ["weekly-xyz", "first-of-month", { kind: "month", day: 1 }],
    ["every-2-weeks-from-2026-01-05", "every-2-weeks-from-2026-01-05", { kind: "cycle", weeks: 2, anchor: "2026-01-05" }],
    ["every-53-weeks-from-2026-01-05", "first-of-month", { kind: "month", day: 1 }],
    ["every-2-weeks-from-2026-02-30", "first-of-month", { kind: "month", day: 1 }],
  ] as const)("%j", (text, canonical, rule) => {
    expect(parsePeriodRule(text)).toEqual(rule);
    expect(periodRuleText(parsePeriodRule(text))).toBe(canonical);
  });

  it("reads nothing as the default rule", () => {
    expect(parsePeriodRule(null)).toEqual({ kind: "month", day: 1 });
  });
});

describe("the period that holds a day", () => {
  it.each([
    ["day-30 in March, before the day", "day-30", "2026-03-10", ["2026-02-28", "2026-03-30"]],
    ["day-30 in a leap February", "day-30", "2024-03-10", ["2024-02-29", "2024-03-30"]],
    ["day-30 on the day", "day-30", "2026-03-30", ["2026-03-30", "2026-04-30"]],
    ["last day on 31 January", "last-day", "2026-01-31", ["2026-01-31", "2026-02-28"]],
    ["last day on 30 January", "last-day", "2026-01-30", ["2025-12-31", "2026-01-31"]],
    ["1st of the month", "first-of-month", "2026-12-17", ["2026-12-01", "2027-01-01"]],
    ["weekly on the weekday itself", "weekly-thu", "2026-12-17", ["2026-12-17", "2026-12-24"]],
    ["weekly the day before", "weekly-fri", "2026-12-17", ["2026-12-11", "2026-12-18"]],
    ["quarter", "quarterly", "2026-12-17", ["2026-10-01", "2027-01-01"]],
    ["cycle after its anchor", "every-2-weeks-from-2026-12-01", "2026-12-17", ["2026-12-15", "2026-12-29"]],
    ["cycle anchored in the future", "every-2-weeks-from-2027-01-12", "2026-12-17", ["2026-12-15", "2026-12-29"]],
  ])("%s", (_, text, date, expected) => {
    expect(range(date, parsePeriodRule(text))).toEqual(expected);
  });

  it("steps back by whole periods, clamping the rule's day in short months", () => {
    const back = (text: string, date: string, n: number) => {
      const r = periodBack(day(date), parsePeriodRule(text), n);
      return [isoDate(r.start), isoDate(r.end)];
    };
    expect(back("day-30", "2026-04-10", 1)).toEqual(["2026-02-28", "2026-03-30"]);
    expect(back("day-30", "2026-04-10", 2)).toEqual(["2026-01-30", "2026-02-28"]);
    expect(back("quarterly", "2026-02-10", 1)).toEqual(["2025-10-01", "2026-01-01"]);
    expect(back("weekly-mon", "2026-12-17", 2)).toEqual(["2026-11-30", "2026-12-07"]);
    expect(back("every-4-weeks-from-2026-12-01", "2026-12-17", 1)).toEqual(["2026-11-03", "2026-12-01"]);
  });

  it("lists the last periods oldest first and captions the reset day", () => {
    const rule = parsePeriodRule("first-of-month");
    expect(lastPeriods(3, day("2026-03-05"), rule)).toEqual([
      { startUnix: toUnix(new Date(2026, 0, 1)), endUnix: toUnix(new Date(2026, 1, 1)) },
      { startUnix: toUnix(new Date(2026, 1, 1)), endUnix: toUnix(new Date(2026, 2, 1)) },
      { startUnix: toUnix(new Date(2026, 2, 1)), endUnix: toUnix(new Date(2026, 3, 1)) },
    ]);
    expect(periodResetLabel(day("2026-01-20"), rule)).toBe("1 Feb");
  });
});

describe("the period picker", () => {
  const today = day("2026-02-11");
  const view = (text: string) => periodList(today, 5, parsePeriodRule(text)).map((p) => [p.key, p.label, p.current]);

  it("offers Today, This week and six months for a monthly rule", () => {
    expect(view("first-of-month")).toEqual([
      ["today", "Today", undefined],
      ["week", "This week", undefined],
      ["month-2026-1", "February", true],
      ["month-2026-0", "January", false],
      ["month-2025-11", "December 2025", false],
      ["month-2025-10", "November 2025", false],
      ["month-2025-9", "October 2025", false],
      ["month-2025-8", "September 2025", false],
    ]);
    const [todayEntry, week] = periodList(today, 5, parsePeriodRule(""));
    expect(todayEntry!.endUnix - todayEntry!.startUnix).toBeGreaterThanOrEqual(23 * 3600);
    expect(week!.startUnix).toBe(toUnix(new Date(2026, 1, 9)));
  });

  it("has no This week for weekly rules and labels by days", () => {
    expect(view("weekly-mon").slice(0, 3)).toEqual([
      ["today", "Today", undefined],
      ["week-2026-02-09", "9 Feb - 15 Feb", true],
      ["week-2026-02-02", "2 Feb - 8 Feb", false],
    ]);
    expect(view("every-1-weeks-from-2026-01-01").map((r) => r[0])).not.toContain("week");
    expect(view("weekly-mon").at(-1)).toEqual(["week-2026-01-05", "5 Jan - 11 Jan", false]);
  });

  it.each([
    ["day-15", 3, ["month-2025-11", "15 Dec 2025 - 14 Jan 2026"]],
    ["day-15", 2, ["month-2026-0", "15 Jan - 14 Feb"]],
    ["quarterly", 2, ["quarter-2026-1", "Jan - Mar"]],
    ["quarterly", 3, ["quarter-2025-4", "Oct - Dec 2025"]],
    ["every-2-weeks-from-2026-01-05", 2, ["cycle-2026-02-02", "2 Feb - 15 Feb"]],
  ])("labels %s entry %i", (text, index, expected) => {
    expect(view(text)[index]!.slice(0, 2)).toEqual(expected);
  });
});

describe("custom ranges", () => {
  it("covers both days", () => {
    expect(customPeriod("2026-03-01", "2026-03-31")).toEqual({
      key: "custom-2026-03-01-2026-03-31",
      label: "1 Mar - 31 Mar 2026",
      startUnix: toUnix(new Date(2026, 2, 1)),
      endUnix: toUnix(new Date(2026, 3, 1)),
    });
    expect(customPeriod("2025-12-20", "2026-01-02")!.label).toBe("20 Dec 2025 - 2 Jan 2026");
    expect(customPeriod("2026-03-05", "2026-03-05")!.endUnix).toBe(toUnix(new Date(2026, 2, 6)));
  });

  it.each([
    ["2026-03-31", "2026-03-01"],
    ["2026-02-30", "2026-03-01"],
    ["", "2026-03-01"],
    ["2026-03-01", "next week"],
  ])("offers nothing from %j to %j", (from, to) => {
    expect(customPeriod(from, to)).toBeNull();
  });
});

describe("wording and choices", () => {
  it.each([
    ["weekly-mon", "Weekly", "week", "wk"],
    ["quarterly", "Quarterly", "quarter", "qtr"],
    ["every-1-weeks-from-2026-01-01", "Weekly", "week", "wk"],
    ["every-2-weeks-from-2026-01-01", "Fortnightly", "fortnight", "2 wks"],
    ["every-4-weeks-from-2026-01-01", "Four-weekly", "four weeks", "4 wks"],
    ["every-3-weeks-from-2026-01-01", "3-weekly", "3 weeks", "3 wks"],
    ["day-12", "Monthly", "month", "mo"],
  ])("%s", (text, adjective, noun, abbreviation) => {
    expect(periodWording(parsePeriodRule(text))).toEqual({ adjective, noun, abbreviation });
  });

  it("offers the monthly days with English ordinals, the weekdays from Monday and the quarter", () => {
    const [monthly, weekly, quarterly] = PERIOD_RULE_CHOICES;
    const label = (value: string) => monthly!.choices.find((c) => c.value === value)?.label;
    expect(monthly!.choices).toHaveLength(31);
    expect([label("first-of-month"), label("day-2"), label("day-3"), label("day-11"), label("day-13"), label("day-21"), label("day-22"), label("day-23")]).toEqual([
      "1st of the month",
      "2nd of the month",
      "3rd of the month",
      "11th of the month",
      "13th of the month",
      "21st of the month",
      "22nd of the month",
      "23rd of the month",
    ]);
    expect(weekly!.choices.map((c) => c.value)).toEqual(["weekly-mon", "weekly-tue", "weekly-wed", "weekly-thu", "weekly-fri", "weekly-sat", "weekly-sun"]);
    expect(weekly!.choices[6]!.label).toBe("Every Sunday");
    expect(quarterly!.choices).toEqual([{ value: "quarterly", label: "Every quarter (1 Jan, 1 Apr, 1 Jul, 1 Oct)" }]);
  });
});
