import { describe, expect, it } from "vitest";
import { NEW_CLOCK, REPORT_EVERY_MS, arrive, setTo, statusSeen, tick } from "./driftClock";

const DAY = 1_800_000_000;

function runningClock(shown: number, now: number) {
  let clock = setTo(statusSeen(NEW_CLOCK, now), { seconds: shown, atMs: now, dayStart: DAY }, now);
  clock = statusSeen(clock, now);
  return clock;
}

describe("the toolbar's drift clock", () => {
  it("ticks only while recording and while the last status is fresh", () => {
    const clock = runningClock(100, 0);
    expect(tick(clock, 1000, true).shown).toBe(101);
    expect(tick(clock, 1000, false).shown).toBe(100);
    expect(tick(clock, 45_000, true).shown).toBe(100);
    expect(tick(tick(clock, 1000, true), 2000, true).ticked).toBe(2);
  });

  it("reports a figure more than 20 s below the clock of the same day, then sets the clock", () => {
    let clock = runningClock(100, 0);
    for (let i = 1; i <= 30; i++) clock = tick(clock, i * 1000, true);
    const { clock: next, report } = arrive(clock, { seconds: 109, atMs: 30_000, dayStart: DAY }, "status", 30_500);
    expect(report).toEqual({
      shownSeconds: 130,
      recordedSeconds: 109,
      context: { via: "status", ageMs: 500, prev: 100, ticked: 30, sinceSetMs: 30_500, sinceStatusMs: 0, dayStart: DAY },
    });
    expect(next).toMatchObject({ shown: 109, prev: 109, ticked: 0, setAtMs: 30_500 });
    // 20 s below, another day, or an unknown day: no report.
    expect(arrive(clock, { seconds: 110, atMs: 30_000, dayStart: DAY }, "status", 30_500).report).toBeNull();
    expect(arrive(clock, { seconds: 0, atMs: 30_000, dayStart: DAY + 86_400 }, "status", 30_500).report).toBeNull();
    expect(arrive(clock, { seconds: 0, atMs: null, dayStart: null }, "settle", 30_500).report).toBeNull();
  });

  it("sends each class at most once an hour: a second late figure waits, an ordinary one goes", () => {
    let clock = runningClock(500, 0);
    const late = arrive(clock, { seconds: 100, atMs: 0, dayStart: DAY }, "reply", 20_000);
    expect(late.report?.context.ageMs).toBe(20_000);
    clock = { ...late.clock, shown: 500 };
    expect(arrive(clock, { seconds: 100, atMs: 20_000, dayStart: DAY }, "reply", 40_000).report).toBeNull();
    const ordinary = arrive(clock, { seconds: 100, atMs: 39_000, dayStart: DAY }, "status", 40_000);
    expect(ordinary.report).not.toBeNull();
    clock = { ...ordinary.clock, shown: 500 };
    expect(arrive(clock, { seconds: 100, atMs: 0, dayStart: DAY }, "reply", 20_000 + REPORT_EVERY_MS).report).not.toBeNull();
  });
});
