import { describe, expect, it } from "vitest";
import type { TimeEntry } from "../ipc/timesheet";
import { entryDay, entrySpan, newEntrySpan, newestFirst } from "./timeEntries";

const at = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m).getTime() / 1000;
const entry = (id: string, startedAtUnix: number): TimeEntry => ({
  id,
  categoryId: "g",
  categoryName: "General",
  chargeable: true,
  startedAtUnix,
  durationSeconds: 60,
  closed: true,
  note: null,
  account: null,
  invoiceId: null,
  projectId: null,
});

describe("time entry rows", () => {
  it("puts the latest start first and keeps equal starts in the order they came", () => {
    const list = [entry("a", at(14, 9)), entry("b", at(15, 9)), entry("c", at(14, 9)), entry("d", at(16, 8))];
    expect(newestFirst(list).map((e) => e.id)).toEqual(["d", "b", "a", "c"]);
  });

  it("writes the day and the local span of an entry", () => {
    expect(entryDay(at(17, 9))).toBe("Thu 17 Dec");
    expect(entrySpan(at(17, 9, 5), 5400)).toBe("09:05\u201310:35");
    expect(entrySpan(at(17, 23, 30), 3600)).toBe("23:30\u201300:30");
  });

  it("offers the hour up to now, or the last hour of a period that is over", () => {
    const now = at(17, 15, 42) + 17;
    expect(newEntrySpan(at(1, 0), at(32, 0), now)).toEqual({ from: at(17, 14, 42), to: at(17, 15, 42) });
    expect(newEntrySpan(at(7, 0), at(14, 0), now)).toEqual({ from: at(13, 22, 59), to: at(13, 23, 59) });
    expect(newEntrySpan(at(17, 0), at(18, 0), at(17, 0, 20))).toEqual({ from: at(17, 0), to: at(17, 0, 20) });
  });
});
