import { describe, expect, it } from "vitest";
import { baseOf, changedFields, consentLines, needsConsent, type ConsentEntry } from "./writebackConsent";

const imported: ConsentEntry = {
  title: "Planning",
  startUnix: 1_800_000_000,
  endUnix: 1_800_003_600,
  allDay: false,
  notes: null,
  externalProvider: "google",
  externalOrigin: "provider",
  attendeeEmails: [],
  isOrganizer: null,
};

describe("needsConsent", () => {
  it.each([
    ["a pulled event", {}, true],
    ["a pulled event without an origin", { externalOrigin: null }, true],
    ["an entry made here and exported", { externalOrigin: "local" }, false],
    ["an export that gained guests", { externalOrigin: "local", attendeeEmails: ["a@b.example"] }, true],
    ["an entry never linked", { externalProvider: null }, false],
    ["someone else's event", { isOrganizer: false }, false],
  ])("%s", (_name, change, expected) => {
    expect(needsConsent({ ...imported, ...change })).toBe(expected);
  });
});

describe("changedFields", () => {
  it.each([
    ["nothing", {}, []],
    ["the title", { title: "Planning (room 4)" }, ["title"]],
    ["a move keeps the length", { startUnix: 1_800_000_600, endUnix: 1_800_004_200 }, ["start", "end"]],
    ["a whole day", { allDay: true }, ["all_day"]],
    ["notes written where there were none", { notes: "Bring the keys" }, ["notes"]],
    ["empty notes are no notes", { notes: "" }, []],
  ])("%s", (_name, change, expected) => {
    expect(changedFields(imported, { ...imported, ...change })).toEqual(expected);
  });
});

describe("consent lines", () => {
  it("says what goes in place of what, text as typed", () => {
    const after = { ...imported, title: "Café ☕ 会議", notes: "Zimmer 4" };
    expect(consentLines(imported, after, ["title", "notes"])).toEqual([
      { label: "Title", from: "Planning", to: "Café ☕ 会議" },
      { label: "Notes", from: "", to: "Zimmer 4" },
    ]);
  });

  it("records the values before the edit as the base", () => {
    expect(baseOf(imported)).toEqual({ title: "Planning", startUnix: 1_800_000_000, endUnix: 1_800_003_600, allDay: false, notes: null });
  });
});
