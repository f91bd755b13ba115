import { describe, expect, it } from "vitest";
import { toUnix } from "../../domain/billingPeriods";
import { periodText, shortDate } from "./parts";

describe("period text", () => {
  it("shows a period's last day, not the midnight after it", () => {
    // November 2026 is stored as [1 Nov 00:00, 1 Dec 00:00) local time: it reads 1 Nov – 30 Nov.
    const text = periodText({ periodStart: toUnix(new Date(2026, 10, 1)), periodEnd: toUnix(new Date(2026, 11, 1)) });
    expect(text).toBe(`${shortDate(toUnix(new Date(2026, 10, 1, 12)))} – ${shortDate(toUnix(new Date(2026, 10, 30, 12)))}`);
  });

  it("keeps the dash for a missing end and says so when there is no period", () => {
    expect(periodText({ periodStart: toUnix(new Date(2026, 10, 1)), periodEnd: null }).endsWith("– -")).toBe(true);
    expect(periodText({ periodStart: null, periodEnd: null })).toBe("No period");
  });
});
