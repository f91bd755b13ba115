import { describe, expect, it } from "vitest";
import { clockText, liveSeconds, moved, stretchText } from "./timerClock";

describe("timer clock arithmetic", () => {
  it.each([
    [0, "0:00:00"],
    [59, "0:00:59"],
    [3725, "1:02:05"],
    [-5, "0:00:00"],
  ])("clockText(%i) = %s", (s, text) => expect(clockText(s)).toBe(text));

  it("counts on from the status only while recording", () => {
    expect(liveSeconds(100, 1_000, 6_500, true)).toBe(105);
    expect(liveSeconds(100, 1_000, 6_500, false)).toBe(100);
    expect(liveSeconds(100, 6_500, 1_000, true)).toBe(100);
  });

  it("names stretches and moves rows within the list", () => {
    expect(stretchText(30)).toBe("1 min");
    expect(stretchText(1500)).toBe("25 min");
    expect(stretchText(3900)).toBe("1 h 5 min");
    expect(moved(["a", "b", "c"], 0, 1)).toEqual(["b", "a", "c"]);
    expect(moved(["a", "b", "c"], 0, -1)).toEqual(["a", "b", "c"]);
    expect(moved(["a", "b", "c"], 2, 1)).toEqual(["a", "b", "c"]);
  });
});
