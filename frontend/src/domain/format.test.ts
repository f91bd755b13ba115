import { describe, expect, it } from "vitest";
import { attachmentsOf, clockText, dayText, errorText, formatClock, formatTimeToday, initialsOf } from "./format";

describe("display helpers", () => {
  it.each([
    [3725.9, "1:02:05"],
    [0, "0:00:00"],
    [-30, "0:00:00"],
    [59.99, "0:00:59"],
    [36000, "10:00:00"],
  ])("formatClock(%d) = %s", (s, expected) => expect(formatClock(s)).toBe(expected));

  it.each([
    [0, "Not opened today"],
    [-5, "Not opened today"],
    [59, "0m today"],
    [3540, "59m today"],
    [3600, "1h 00m today"],
    [3660, "1h 01m today"],
    [45000, "12h 30m today"],
  ])("formatTimeToday(%d) = %s", (s, expected) => expect(formatTimeToday(s)).toBe(expected));

  it.each([
    ["", "?"],
    ["   ", "?"],
    ["ada", "AD"],
    ["Ada Lovelace", "AL"],
    ["  grace  brewster murray ", "GB"],
    ["x", "X"],
  ])("initialsOf(%j) = %s", (name, expected) => expect(initialsOf(name)).toBe(expected));

  it("keeps only attachments with both a file id and a name", () => {
    const text = JSON.stringify([{ fileId: "f1", name: "a.pdf", size: 3 }, { fileId: "f2" }, { name: "b" }, null, 7]);
    expect(attachmentsOf(text)).toEqual([{ fileId: "f1", name: "a.pdf", size: 3 }]);
    expect([attachmentsOf(null), attachmentsOf("not json"), attachmentsOf('{"fileId":"x","name":"y"}')]).toEqual([[], [], []]);
  });

  it.each([
    ["Error: disk full", "disk full"],
    ["Error:    spaced", "spaced"],
    ["plain message", "plain message"],
    ["error: lower case stays", "error: lower case stays"],
    [new Error("Error: from an object"), "from an object"],
  ])("errorText(%j)", (input, expected) => expect(errorText(input)).toBe(expected));
});

describe("days as the screens write them", () => {
  it.each([
    ["en-GB", "5 Mar 2026"],
    ["en-US", "Mar 5, 2026"],
    ["de-DE", "5. März 2026"],
  ])("in %s: %s", (locale, text) => {
    expect(dayText(new Date(2026, 2, 5, 12), locale)).toBe(text);
  });
});

describe("times of day as the screens write them", () => {
  it.each([
    ["en-US", 16, 5, "16:05"],
    ["en-GB", 16, 5, "16:05"],
    ["de-DE", 9, 30, "09:30"],
    ["en-US", 0, 10, "00:10"],
    ["en-GB", 0, 10, "00:10"],
  ])("in %s at %i:%i: %s", (locale, hour, minute, text) => {
    expect(clockText(new Date(2026, 2, 5, hour, minute), locale)).toBe(text);
  });

  it("takes the same rule for Unix milliseconds and for the reader's own locale", () => {
    const at = new Date(2026, 2, 5, 17, 0);
    expect(clockText(at.getTime())).toBe(clockText(at));
    expect(clockText(at)).toMatch(/^17\D00$/);
  });
});
