import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import {
  coreVersion,
  debugNote,
  DEFAULT_APP_SETTINGS,
  getAppSettings,
  invokeRaw,
  listen,
  openExternal,
  releaseListener,
  syncSession,
  syncSignOut,
  updateStatus,
} from ".";

afterEach(removeFakeShell);

describe("command wrappers in the shell", () => {
  it.each([
    ["HTTPS://www.Example.com/path?q=1", undefined, "example.com"],
    ["http://app.example.org", undefined, "app.example.org"],
    ["https://www.example.net:8443/x", undefined, "example.net:8443"],
    ["https://", undefined, "the page"],
    ["https://x.example/", "Xero sign-in", "Xero sign-in"],
  ])("opens %s in the connection window as %j", async (url, title, label) => {
    const shell = installFakeShell({ billing_open_window: () => null });
    await openExternal(url, title);
    expect(shell.calls).toEqual([{ cmd: "billing_open_window", args: { url, title: label, wide: true, note: label } }]);
  });

  it("hands other schemes to the system opener", async () => {
    const shell = installFakeShell({ open_external: () => null });
    await openExternal("mailto:someone@example.com");
    expect(shell.calls).toEqual([{ cmd: "open_external", args: { url: "mailto:someone@example.com" } }]);
  });

  it("rejects with the back end's plain message", async () => {
    installFakeShell({
      get_app_settings: () => {
        throw "poisoned lock: another task failed inside";
      },
    });
    await expect(getAppSettings()).rejects.toBe("poisoned lock: another task failed inside");
    await expect(invokeRaw("create_tab", {})).rejects.toBe("Command create_tab not found");
  });

  it("takes only names of the back end's command table", async () => {
    installFakeShell({});
    // @ts-expect-error a misspelt command name fails the type check (npm run typecheck)
    await expect(invokeRaw("core_verison", {})).rejects.toBeTypeOf("string");
  });

  it("rejects an answer of the wrong shape with a text naming the command", async () => {
    installFakeShell({ updater_status: () => ({ version: 5 }), core_version: () => "2.1.12 · linux-release-1113-1102" });
    await expect(updateStatus()).rejects.toMatch(/^unexpected answer from updater_status/);
    await expect(coreVersion()).resolves.toBe("2.1.12 · linux-release-1113-1102");
  });

  it("never fails a debug note", async () => {
    const shell = installFakeShell({});
    await expect(debugNote("hello")).resolves.toBeUndefined();
    expect(shell.calls).toEqual([{ cmd: "debug_note", args: { line: "hello" } }]);
  });

  it("releases a listener even when released before registration finished", async () => {
    const shell = installFakeShell({});
    const registration = listen("theme-changed", () => undefined);
    releaseListener(registration);
    await registration;
    await Promise.resolve();
    expect(shell.listenerCount("theme-changed")).toBe(0);
  });
});

describe("browser mode", () => {
  it("answers substitutes where screens need them and fails elsewhere", async () => {
    await expect(getAppSettings()).resolves.toEqual(DEFAULT_APP_SETTINGS);
    await expect(syncSession()).resolves.toBeNull();
    await expect(syncSignOut()).resolves.toBeUndefined();
    await expect(coreVersion()).resolves.toBe("");
    await expect(invokeRaw("create_tab", {})).rejects.toBeTypeOf("string");
  });
});
