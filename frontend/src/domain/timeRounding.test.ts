import { describe, expect, it } from "vitest";
import { formatMoney } from "./currency";
import { formatClock } from "./format";
import { billedTime, moneyForSeconds, roundingKind, roundToIncrement } from "./timeRounding";

describe("rounding and money", () => {
  it.each([
    [1, 15, "start", 900],
    [900, 15, "start", 900],
    [901, 15, "start", 1800],
    [899, 15, "end", 0],
    [1799, 15, "end", 900],
    [0, 15, "start", 0],
    [0, 15, "end", 0],
    [61, 1, "start", 120],
    [61, 0, "start", 61],
  ])("%i s at %i min, %s, bills %i s", (seconds, inc, mode, billed) => {
    expect(roundToIncrement(seconds, inc, mode)).toBe(billed);
  });

  it("rounds each entry at six minutes and the total otherwise", () => {
    expect(roundingKind(6)).toBe("perEntry");
    expect(roundingKind(15)).toBe("aggregate");
    expect(billedTime([61, 61], 6, "start")).toBe(720);
    expect(billedTime([61, 61], 15, "start")).toBe(900);
    expect(billedTime([], 15, "start")).toBe(0);
  });

  it.each([
    [10_000, 1800, 5000],
    [1, 1800, 1],
    [1, 1799, 0],
    [9000, 900, 2250],
  ])("%i minor an hour for %i s is %i", (rate, seconds, minor) => {
    expect(moneyForSeconds(rate, seconds)).toBe(minor);
  });

  it("rejects what is not whole minor units or non-negative seconds", () => {
    expect(() => roundToIncrement(-1, 15, "start")).toThrow("workedSeconds must be a non-negative finite number, got -1");
    expect(() => roundToIncrement(Number.NaN, 15, "start")).toThrow(RangeError);
    expect(() => moneyForSeconds(12.5, 60)).toThrow("hourlyRateMinor must be integer minor units, got 12.5");
    expect(() => moneyForSeconds(100, Infinity)).toThrow("seconds must be a non-negative finite number, got Infinity");
  });

  it.each([
    [123_456, "GBP", "£1,234.56"],
    [-5, "USD", "\u2212$0.05"],
    [100, "XYZ", "1.00"],
  ])("shows %i %s as %s", (minor, code, text) => {
    expect(formatMoney(minor, code)).toBe(text);
  });

  it.each([
    [0, "0:00:00"],
    [3661.9, "1:01:01"],
    [-30, "0:00:00"],
    [36_000 * 3 + 5, "30:00:05"],
  ])("shows %f s as %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});
