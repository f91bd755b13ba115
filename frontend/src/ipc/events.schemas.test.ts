// Each listened event's payload as the back end builds it, next to near misses that must be dropped.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { EVENT_TABLES, isKnownEvent, listen, subscribe, type EventName } from ".";

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const TAB = {
  id: "t1",
  workspaceId: "w1",
  url: "https://example.com",
  title: "Ça va · 東京",
  position: 0,
  isActive: true,
  isPinned: false,
  isFocused: true,
  isMuted: false,
  isIncognito: false,
  isAudible: false,
  isAsleep: false,
};
const STATUS = {
  tracking: true,
  paused: false,
  workspaceId: "w1",
  categoryId: "c1",
  projectId: null,
  todaySeconds: 120,
  atMs: 1_700_000_000_000,
  dayStart: 1_699_999_200,
  todayError: false,
};
const POMODORO = {
  focusMin: 25,
  breakMin: 5,
  reps: 4,
  running: true,
  paused: false,
  phase: "focus",
  currentRep: 1,
  endsAtMs: 1_700_000_000_000,
  remainingSec: 1500,
  breakPrompt: "",
};

type Row = readonly [family: string, event: string, good: unknown, bad: readonly unknown[]];

// The bad payloads are the mistakes a changed back end would make: a field missing, renamed or of
// another type, a list where an object belongs, or nothing at all.
const ROWS: readonly Row[] = [
  ["updates", "update-available", { version: "2.1.13", notes: "fixes" }, [{ version: 5 }, null]],
  ["updates", "update-progress", { downloaded: 10, total: null }, [{ downloaded: "10" }, {}]],
  ["alerts", "tovelin-chime", "alert", [7, null]],
  ["alerts", "focus-held-alerts", [{ workspace: null, title: "one", body: "ß ∑ €" }], [[{ title: "one" }], { title: "one" }]],
  ["window chrome", "find-state", { tabId: "t1", count: 3, active: 1 }, [{ tabId: "t1" }, { tabId: 1, count: 3, active: 1 }]],
  [
    "window chrome",
    "media-capture-changed",
    [{ tabId: "t1", group: "w1", workspaceId: "w1", cam: true, mic: false, since: 1_700_000_000 }],
    [[{ tabId: "t1", workspaceId: "w1" }], { tabId: "t1" }],
  ],
  ["window chrome", "tabs-changed-w1", { tabs: [TAB] }, [{ tabs: [{ id: "t1" }] }, [TAB]]],
  ["window chrome", "tab-loading-w1", { tabId: "t1", loading: true }, [{ tabId: "t1", loading: "yes" }, { loading: true }]],
  ["window chrome", "url-changed-w1", "https://example.com/ü", [{ url: "https://example.com" }, null]],
  ["window chrome", "shortcut-w1", "find", [1, null]],
  ["window chrome", "zoom-changed-w1", 1.25, ["1.25", null]],
  ["passwords", "pwgen-offer", { workspaceId: "w1", tabId: "t1" }, [{ workspaceId: "w1" }, { workspaceId: "w1", tabId: 1 }]],
  ["passwords", "password-capture-w1", { origin: "https://login.example.com", username: "Zoë ünïcødé" }, [{ origin: "https://a.example" }, null]],
  ["passwords", "password-capture-resolved-w1", null, [{ origin: "https://a.example", username: "u" }, "w1"]],
  ["calendar link", "extcal-error-w1", "Sign-in refused: access_denied – ünïcødé", [null, { message: "x" }]],
  [
    "window chrome",
    "ctx-action-w1",
    { action: "bookmark", ws: "w1", url: "https://example.com", title: "Ça" },
    [{ action: "bookmark", ws: "w1", url: "https://example.com" }, "bookmark"],
  ],
  [
    "window chrome",
    "permission-request-w1",
    { id: 4, origin: "https://meet.example", kind: "camera+microphone" },
    [{ id: "4", origin: "https://meet.example", kind: "camera" }, { id: 4, origin: "https://meet.example", kind: "screen" }],
  ],
  ["window chrome", "tab-stall-waiting", { tabId: "t1", url: "https://example.com" }, [{ tabId: "t1" }, { url: "https://example.com" }]],
  ["window chrome", "tab-stalled", { tabId: "t1", url: "https://example.com" }, [{ tabId: 1, url: "https://example.com" }, null]],
  ["window chrome", "tab-stall-clear", { tabId: "t1" }, [{}, "t1"]],
  ["home", "broker-callback-landed", "xero", [{ provider: "xero" }, null]],
  ["home", "invoices-reset", { workspaceId: "w1" }, [{}, { workspaceId: 1 }]],
  ["home", "sync-refused", { title: "A change from another device was not taken", records: ["tabs t1: Tab address is too long"] }, [{ title: "x" }, { title: "x", records: [1] }]],
  ["files", "cfm://upload-progress", { id: "p1", pct: 25, sent: 262144, total: 1048576 }, [{ id: "p1", pct: "25" }, { pct: 25, sent: 1, total: 4 }]],
  ["files", "cfm://download-progress", { id: "p1", pct: 100 }, [{ id: 1, pct: 100 }, { pct: 5 }]],
  ["files", "cfm-reset", { workspaceId: "w1" }, [{}, { workspaceId: 7 }]],
  ["home", "open-workspaces-changed", ["w1", "w2"], [[1], "w1"]],
  ["home", "audio-workspaces-changed", [], [[null], {}]],
  ["home", "time-today-changed", { atMs: 1, dayStart: 2, seconds: 60, workspaceId: "w1" }, [{ seconds: 60 }, { workspaceId: "w1", seconds: "60" }]],
  [
    "home",
    "calendar-due",
    [{ title: "Call Zoë", workspaceId: null, type: "task" }],
    [[{ title: "Call Zoë" }], { title: "Call Zoë", workspaceId: null, type: "task" }],
  ],
  ["home", "workspace-repair-reopen", "w1", [["w1"], null]],
  ["timer", "timer-status", STATUS, [{ ...STATUS, paused: "no" }, { tracking: true }]],
  ["timer", "timer-pause-nudge", { workspaceId: "w1", pausedMinutes: 10 }, [{ workspaceId: "w1" }, { pausedMinutes: 10 }]],
  [
    "timer",
    "timer-pause-recover",
    { categoryId: null, fromUnix: 1000, pausedSeconds: 5400, presentSeconds: 5000, toUnix: 6400, workspaceId: "w1" },
    [{ workspaceId: "w1", fromUnix: 1000 }, { fromUnix: 1000, toUnix: 6400, pausedSeconds: 5400 }],
  ],
  ["timer", "pomodoro", POMODORO, [{ ...POMODORO, endsAtMs: "soon" }, { running: true }]],
  [
    "telemetry",
    "stall-telemetry",
    { workspaceId: "w1", origin: "https://a.example", path: "/", fuse: 7, recoveredMs: null, extCount: 0, extNames: [], renderCrashes: 0 },
    [{ origin: "https://a.example" }, null],
  ],
  ["telemetry", "loadstall-telemetry", { workspaceId: "w1", origin: "https://a.example", pendingCount: 1, total: 3 }, [{ total: 3 }, "w1"]],
  ["telemetry", "timer-healed", { workspaceId: "w1", stoppedSecs: 600 }, [{ workspaceId: "w1" }, null]],
  [
    "telemetry",
    "timer-integrity",
    { id: "e1", kind: "unrecorded-gap", cause: "sleep: lid closed", workspaceId: "w1", fromUnix: 1, toUnix: 2, offer: false },
    [{ kind: "unrecorded-gap" }, null],
  ],
  [
    "telemetry",
    "sync-rejected-telemetry",
    { items: [{ collection: "billing_rates", count: 2, ids: [{ id: "r1" }], reason: "stale" }] },
    [{ items: [{ collection: "billing_rates" }] }, { items: "none" }],
  ],
  ["telemetry", "sync-outage-telemetry", { failures: 4, minutes: 12 }, [{ failures: 4 }, null]],
  [
    "telemetry",
    "watchdog-telemetry",
    { kind: "freeze", seconds: 6, pumpRate: 0, messages: "m", dbHeld: false, trail: "", stack: "" },
    [{ kind: "freeze" }, { kind: "freeze", seconds: "6" }],
  ],
  ["telemetry", "inv-stamp-heal-telemetry", { known: 3, lifted: 1, owned: 2 }, [{ known: 3, owned: 2 }, null]],
  ["telemetry", "updater-telemetry", { detail: "disk full", kind: "install-failed", running: "2.1.12" }, [{ kind: "behind" }, null]],
  ["vault", "vault-changed", 3, ["3", -1, 1.5, null]],
  ["vault", "vault-locked", null, [0, "", {}]],
  ["vault", "pwshare-cards-changed", 1, ["1", -1, 0.5, null]],
  ["vault", "pwshare-status-changed", null, [0, "", {}]],
  ["calendar", "extcal-status-changed", { workspaceId: "w1", status: "none" }, [{ workspaceId: "w1" }, { workspaceId: 1, status: "connected" }, null]],
];

describe("the payload of every checked event", () => {
  it.each(ROWS)("%s: %s reaches the handler when it has the back end's shape, and never otherwise", async (_family, event, good, bad) => {
    const shell = installFakeShell({});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const handler = vi.fn();
    await listen(event as EventName, handler);
    for (const payload of bad) shell.fire(event, payload);
    expect(handler).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledTimes(bad.length);
    shell.fire(event, good);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0]?.[0].payload).toEqual(good);
  });

  it("has a case for every event and window event the table checks", () => {
    const covered = new Set(ROWS.map(([, event]) => event));
    for (const event of EVENT_TABLES.checked) expect(covered, event).toContain(event);
    for (const prefix of EVENT_TABLES.checkedByPrefix) expect(covered, prefix).toContain(`${prefix}w1`);
  });
});

describe("events outside the checks", () => {
  it.each([...EVENT_TABLES.unchecked, ...EVENT_TABLES.uncheckedByPrefix.map((prefix) => `${prefix}w1`)])(
    "%s passes whatever payload it carries",
    async (event) => {
      const shell = installFakeShell({});
      const heard: unknown[] = [];
      await listen(event as EventName, (e) => heard.push(e.payload));
      shell.fire(event, null);
      shell.fire(event, 3);
      expect(heard).toEqual([null, 3]);
    },
  );

  it("refuses to listen to an event no table names, and says so", async () => {
    const shell = installFakeShell({});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(isKnownEvent("sync-aplied")).toBe(false);
    await expect(listen("sync-aplied" as EventName, () => undefined)).rejects.toBe("no schema for event sync-aplied");
    const release = subscribe("tabs-changed-" as EventName, () => undefined);
    expect(String(warn.mock.calls[0]?.[0])).toBe("no schema for event tabs-changed-: not listened to");
    release();
    expect(shell.listenerCount("sync-aplied")).toBe(0);
    expect(shell.listenerCount("tabs-changed-")).toBe(0);
  });
});
