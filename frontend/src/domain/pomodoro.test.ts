import { describe, expect, it } from "vitest";
import type { Pomodoro } from "../ipc/pomodoro";
import { STEPPERS, nudgeText, pausedText, progress, remainingSeconds, runTotalText, stepped, timeText } from "./pomodoro";

const record = (over: Partial<Pomodoro> = {}): Pomodoro => ({
  focusMin: 20,
  breakMin: 5,
  reps: 3,
  running: true,
  paused: false,
  phase: "focus",
  currentRep: 1,
  endsAtMs: 100_000,
  remainingSec: 1200,
  breakPrompt: "",
  ...over,
});

describe("pomodoro arithmetic", () => {
  it("totals a run in hours and minutes from an hour on", () => {
    expect(runTotalText(25, 5, 4)).toBe("1h 55m total");
    expect(runTotalText(20, 5, 1)).toBe("20m total");
    expect(runTotalText(30, 30, 2)).toBe("1h 30m total");
  });

  it("words a paused stretch and the nudge", () => {
    const cases: Array<[number, string]> = [
      [3540, "59m"],
      [3600, "1h"],
      [5400, "1h 30m"],
      [20, "1m"],
    ];
    for (const [seconds, text] of cases) expect(pausedText(seconds)).toBe(text);
    expect(nudgeText(1)).toBe("Timer has been paused for 1 minute.");
    expect(nudgeText(10)).toBe("Timer has been paused for 10 minutes.");
  });

  it("counts down from the end while running and freezes while paused", () => {
    expect(remainingSeconds(record(), 10_500)).toBe(90);
    expect(remainingSeconds(record(), 200_000)).toBe(0);
    expect(remainingSeconds(record({ paused: true, endsAtMs: null, remainingSec: 91 }), 999_999)).toBe(91);
    expect(remainingSeconds(null, 0)).toBe(0);
    expect(timeText(91)).toBe("1:31");
    expect(timeText(-4)).toBe("0:00");
    expect(progress(record({ phase: "break", breakMin: 5, endsAtMs: 150_000 }), 0)).toBeCloseTo(0.5);
    expect(progress(null, 0)).toBe(1);
  });

  it("keeps every stepper inside its range", () => {
    const [focus, , stints] = STEPPERS;
    expect(stepped(focus!, 90, 1)).toBe(90);
    expect(stepped(focus!, 85, 1)).toBe(90);
    expect(stepped(stints!, 1, -1)).toBe(1);
    expect(stints!.show(3)).toBe("x 3");
  });
});
