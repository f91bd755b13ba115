import { describe, expect, it } from "vitest";
import { calendarChoiceLabel, calendarConnection } from "./calendarLink";
import type { ExtCalStatus } from "../ipc/extcal";

const status = (fields: Partial<ExtCalStatus>): ExtCalStatus => ({
  provider: null,
  status: null,
  accountEmail: null,
  calendarId: null,
  calendarName: null,
  writeback: "ask",
  exportLocal: true,
  ...fields,
});

describe("the calendar connection panel", () => {
  it.each([
    ["no answer", null, { kind: "none" }],
    ["no link", status({}), { kind: "none" }],
    ["a status the panel does not know", status({ provider: "google", status: "paused" }), { kind: "none" }],
    ["signing in at Google", status({ provider: "google", status: "connecting" }), { kind: "connecting", providerName: "Google Calendar" }],
    [
      "signed in, no calendar yet",
      status({ provider: "ms", status: "choose_calendar", accountEmail: "zoë@example.com" }),
      { kind: "choose", providerName: "Outlook", accountEmail: "zoë@example.com" },
    ],
    [
      "connected without a stored name",
      status({ status: "connected", calendarName: "" }),
      { kind: "connected", providerName: "Google Calendar", calendarName: "your calendar", accountEmail: null, readOnlyRefused: null },
    ],
    [
      "connected to a calendar that refused writes",
      status({ provider: "google", status: "connected", calendarName: "Équipe 東京", readOnlyRefused: "Équipe 東京" }),
      { kind: "connected", providerName: "Google Calendar", calendarName: "Équipe 東京", accountEmail: null, readOnlyRefused: "Équipe 東京" },
    ],
    [
      "an Outlook link that needs reconnecting",
      status({ provider: "ms", status: "needs_reauth", calendarName: "Work" }),
      { kind: "reconnect", providerName: "Outlook", provider: "ms", calendarName: "Work" },
    ],
  ])("%s", (_label, given, expected) => {
    expect(calendarConnection(given)).toEqual(expected);
  });

  it.each([
    [{ id: "a", name: "Work", primary: true, readOnly: false }, "Work (primary)"],
    [{ id: "b", name: "Team holidays", primary: false, readOnly: true }, "Team holidays (read-only)"],
    [{ id: "c", name: "Both", primary: true, readOnly: true }, "Both (primary, read-only)"],
    [{ id: "d", name: "(unnamed)", primary: false, readOnly: false }, "(unnamed)"],
  ])("offers %o as %s", (calendar, label) => {
    expect(calendarChoiceLabel(calendar)).toBe(label);
  });
});
