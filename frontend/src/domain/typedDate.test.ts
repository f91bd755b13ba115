import { describe, expect, it } from "vitest";
import { monthFirst, parseTypedDate, parseTypedTime } from "./typedDate";

describe("typed dates", () => {
  it.each([
    ["2027-01-17", false, "2027-01-17"],
    [" 2027/1/7 ", false, "2027-01-07"],
    ["17/01/2027", false, "2027-01-17"],
    ["17.1.27", false, "2027-01-17"],
    ["17 1 2027", false, "2027-01-17"],
    ["01/17/2027", true, "2027-01-17"],
    ["29/02/2028", false, "2028-02-29"],
    ["", false, null],
  ])("reads %j (month first: %s) as %j", (text, mf, day) => {
    expect(parseTypedDate(text, mf)).toEqual({ ok: true, day });
  });

  it.each([
    ["29/02/2027", "That day does not exist."],
    ["2027-13-01", "That day does not exist."],
    ["17/01", "Type a date such as 2027-01-17 or 17/01/2027."],
    ["next friday", "Type a date such as 2027-01-17 or 17/01/2027."],
    ["17/01/202", "Type a date such as 2027-01-17 or 17/01/2027."],
  ])("refuses %j", (text, error) => {
    expect(parseTypedDate(text)).toEqual({ ok: false, error });
  });

  it("knows which locales write the month first", () => {
    expect(monthFirst("en-US")).toBe(true);
    expect(monthFirst("en-GB")).toBe(false);
    expect(monthFirst("de-DE")).toBe(false);
    expect(monthFirst("c")).toBe(false);
  });
});

describe("typed times", () => {
  it.each([
    ["9:30", "09:30"],
    ["09.30", "09:30"],
    ["0930", "09:30"],
    ["930", "09:30"],
    ["9", "09:00"],
    ["21:05", "21:05"],
    [" 9:30 pm ", "21:30"],
    ["12am", "00:00"],
    ["12 PM", "12:00"],
    ["0:00", "00:00"],
    ["", null],
  ])("%j reads as %j", (text, time) => {
    expect(parseTypedTime(text)).toEqual({ ok: true, time });
  });

  it.each(["24:00", "9:60", "13pm", "0am", "9:3", "nine", "12345", "9:30:15"])("%j is refused with a reason", (text) => {
    const read = parseTypedTime(text);
    expect(read.ok).toBe(false);
    expect(read.ok ? "" : read.error).toMatch(/time/);
  });
});
