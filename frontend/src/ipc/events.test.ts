import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { listen, payloadSchemaFor, subscribe, type EventName, type ShellEvent } from ".";

afterEach(removeFakeShell);

const TAB = {
  id: "t1",
  workspaceId: "w1",
  url: "https://example.com",
  title: null,
  position: 0,
  isActive: true,
  isPinned: false,
  isFocused: true,
  isMuted: false,
  isIncognito: false,
  isAudible: false,
  isAsleep: false,
};

describe("events checked at the bridge", () => {
  it.each([
    ["update-available", { version: "2.1.13", notes: "" }, { version: 5 }],
    ["update-progress", { downloaded: 10, total: null }, { downloaded: "10" }],
    ["tovelin-chime", "alert", 7],
    ["focus-held-alerts", [{ workspace: null, title: "one", body: "a" }], [{ title: "one" }]],
    ["find-state", { tabId: "t1", count: 3, active: 1 }, { tabId: "t1" }],
    ["stall-telemetry", { workspaceId: "w1", seconds: 9 }, { seconds: 9 }],
    ["tabs-changed-w1", { tabs: [TAB] }, { tabs: [{ id: "t1" }] }],
    ["tab-loading-w1", { tabId: "t1", loading: true }, { tabId: "t1", loading: "yes" }],
  ])("%s: a payload of the right shape reaches the handler as it came, another is dropped", async (event, good, bad) => {
    const shell = installFakeShell({});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const heard: unknown[] = [];
    await listen(event as EventName, (e) => heard.push(e.payload));
    shell.fire(event, bad);
    shell.fire(event, good);
    expect(heard).toEqual([good]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]?.[0])).toMatch(new RegExp(`^event ${event} dropped: `));
  });

  it("passes events whose payload nobody reads as they came", async () => {
    const shell = installFakeShell({});
    const heard: ShellEvent[] = [];
    const release = subscribe("sync-applied", (e) => heard.push(e));
    await vi.waitFor(() => expect(shell.listenerCount("sync-applied")).toBe(1));
    shell.fire("sync-applied", { anything: 1 });
    shell.fire("sync-applied", null);
    expect(heard.map((e) => e.payload)).toEqual([{ anything: 1 }, null]);
    release();
    await vi.waitFor(() => expect(shell.listenerCount("sync-applied")).toBe(0));
  });

  it("knows a window's events by their prefix only when an id follows", () => {
    expect(payloadSchemaFor("tabs-changed-w1")).toBeDefined();
    expect(payloadSchemaFor("tabs-changed-")).toBeUndefined();
    expect(payloadSchemaFor("toString")).toBeUndefined();
    expect(payloadSchemaFor("theme-changed")).toBeUndefined();
  });
});
