import { describe, expect, it } from "vitest";
import { chimeTones } from "./chime";
import { installLabel, parseNotes, progressPercent } from "./update";

describe("update progress", () => {
  it.each([
    [999, 1000, 99],
    [1000, 1000, 99],
    [5, 1000, 1],
    [4, 1000, 0],
    [10, 0, null],
    [10, null, null],
  ])("%d of %s → %s", (downloaded, total, expected) => {
    expect(progressPercent(downloaded, total)).toBe(expected);
  });

  it("labels the install button", () => {
    expect([installLabel(false, 40), installLabel(true, 40), installLabel(true, null)]).toEqual([
      "Update & restart",
      "Downloading… 40%",
      "Updating…",
    ]);
  });

  it("splits notes into headings and bullets", () => {
    expect(parseNotes("Fixes\r\n- a\n\n* b\n  New  \n-c")).toEqual([
      { kind: "heading", text: "Fixes", first: true },
      { kind: "bullet", text: "a" },
      { kind: "bullet", text: "b" },
      { kind: "heading", text: "New", first: false },
      { kind: "heading", text: "-c", first: false },
    ]);
  });

  it.each([
    ["complete", [660, 880, 1174]],
    ["focus", [660, 880]],
    ["break", [880, 660]],
    ["alert", [880, 1174]],
    ["toString", [880, 1174]],
    ["whatever", [880, 1174]],
  ])("chime %s", (name, tones) => expect(chimeTones(name)).toEqual(tones));
});
