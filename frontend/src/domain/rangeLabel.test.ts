import { describe, expect, it } from "vitest";
import { rangeLabel } from "./rangeLabel";

const unix = (y: number, m: number, d: number) => new Date(y, m, d).getTime() / 1000;

describe("period labels", () => {
  const now = new Date(2026, 11, 17, 15, 0);
  it.each([
    ["today", unix(2026, 11, 17), unix(2026, 11, 18), "Today"],
    ["a month of this year", unix(2026, 11, 1), unix(2027, 0, 1), "December"],
    ["a month of another year", unix(2025, 10, 1), unix(2025, 11, 1), "November 2025"],
    ["a week", unix(2026, 11, 14), unix(2026, 11, 21), "14 Dec - 20 Dec"],
    ["a range across new year", unix(2026, 11, 28), unix(2027, 0, 4), "28 Dec 2026 - 3 Jan 2027"],
    ["a range of last year", unix(2025, 2, 15), unix(2025, 3, 15), "15 Mar - 14 Apr 2025"],
  ])("%s", (_, start, end, label) => {
    expect(rangeLabel(start, end, now)).toBe(label);
  });
});
