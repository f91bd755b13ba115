import { afterEach, describe, expect, it, vi } from "vitest";
import { DATE_AND_TIME, dateTimeText, numberText } from "./intlFormats";

describe("kept formatters", () => {
  afterEach(() => vi.restoreAllMocks());

  it("write what the toLocale calls write, in any locale", () => {
    const when = new Date(2026, 11, 21, 21, 5, 7);
    const cases: [string | undefined, Intl.DateTimeFormatOptions, string][] = [
      [undefined, { day: "2-digit", month: "short", year: "numeric" }, when.toLocaleDateString(undefined, { day: "2-digit", month: "short", year: "numeric" })],
      ["nb-NO", { day: "numeric", month: "short", year: "numeric" }, when.toLocaleDateString("nb-NO", { day: "numeric", month: "short", year: "numeric" })],
      ["en-GB", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }, when.toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" })],
      ["ar-EG", { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }, when.toLocaleString("ar-EG", { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" })],
      ["ja-JP", DATE_AND_TIME, when.toLocaleString("ja-JP")],
      ["en-US", { timeZone: "Asia/Tokyo", weekday: "short", day: "numeric", month: "short" }, when.toLocaleDateString("en-US", { timeZone: "Asia/Tokyo", weekday: "short", day: "numeric", month: "short" })],
    ];
    for (const [locale, options, expected] of cases) {
      expect(dateTimeText(when, locale, options), `${locale} ${JSON.stringify(options)}`).toBe(expected);
      // Again, from the kept formatter, and from a time in milliseconds.
      expect(dateTimeText(when.getTime(), locale, options)).toBe(expected);
    }
    expect(numberText(2913.33, "nb-NO", { minimumFractionDigits: 2 })).toBe((2913.33).toLocaleString("nb-NO", { minimumFractionDigits: 2 }));
    expect(numberText(-1234567, undefined, { maximumFractionDigits: 0 })).toBe((-1234567).toLocaleString(undefined, { maximumFractionDigits: 0 }));
  });

  it("makes one formatter for a list's rows, not one a row", () => {
    const Made = Intl.DateTimeFormat;
    const made = vi.spyOn(Intl, "DateTimeFormat").mockImplementation(function (...args: ConstructorParameters<typeof Made>) {
      return new Made(...args);
    } as unknown as typeof Made);
    const options = { day: "numeric", month: "long", year: "2-digit" } as const;
    const days = Array.from({ length: 500 }, (_, i) => dateTimeText(new Date(2026, 0, 1 + i), "en-GB", options));
    expect(days[0]).toBe(new Date(2026, 0, 1).toLocaleDateString("en-GB", options));
    expect(new Set(days).size).toBe(500);
    expect(made).toHaveBeenCalledTimes(1);
    // Other options are another formatter.
    dateTimeText(new Date(2026, 0, 1), "en-GB", { month: "long" });
    expect(made).toHaveBeenCalledTimes(2);
  });

  it("follows the computer's time zone when it changes", () => {
    const before = process.env.TZ;
    const when = new Date(Date.UTC(2026, 5, 30, 22, 30));
    const options = { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hourCycle: "h23" } as const;
    try {
      for (const zone of ["UTC", "Pacific/Kiritimati", "America/Los_Angeles", "UTC"]) {
        process.env.TZ = zone;
        expect(dateTimeText(when, "en-GB", options), zone).toBe(when.toLocaleString("en-GB", options));
      }
    } finally {
      if (before === undefined) delete process.env.TZ;
      else process.env.TZ = before;
    }
  });

  it("writes an unreadable date and refuses an unreadable locale as the toLocale calls do", () => {
    expect(dateTimeText(new Date(Number.NaN), undefined, { day: "numeric" })).toBe(new Date(Number.NaN).toLocaleDateString(undefined, { day: "numeric" }));
    expect(() => dateTimeText(new Date(), "not a locale!", { day: "numeric" })).toThrow(RangeError);
    expect(() => numberText(1, "not a locale!", {})).toThrow(RangeError);
    // Refused, nothing was kept: a later call is refused again.
    expect(() => dateTimeText(new Date(), "not a locale!", { day: "numeric" })).toThrow(RangeError);
  });
});
