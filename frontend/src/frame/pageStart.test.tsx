import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../ipc";
import { installFakeShell, recordingTransport, removeFakeShell } from "../test/fakeShell";
import { startPage } from "./pageStart";

beforeEach(() => {
  document.documentElement.className = "";
  localStorage.clear();
});
afterEach(removeFakeShell);

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("page start", () => {
  it.each([
    ["1", true],
    ["true", false],
    [null, false],
  ])("remembered flag %j paints dark: %s before the settings answer", (flag, dark) => {
    if (flag !== null) localStorage.setItem("tovelin.dark", flag);
    startPage(null, recordingTransport().transport);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });

  it("names the signed-in account in reports", async () => {
    installFakeShell({
      sync_session: () => ({ accountId: "acc7", email: "x@example.com" }),
      platform_facts: () => ({ arch: "x86_64", model: null, os: "linux", osBuild: null, osVersion: "12" }),
      get_app_settings: () => DEFAULT_APP_SETTINGS,
    });
    const { sent, transport } = recordingTransport();
    const reporter = startPage(null, transport);
    await settle();
    reporter.syncOutage({ failures: 1, minutes: 2 });
    expect(sent[0]!.user).toEqual({ id: "acc7" });
    expect(sent[0]!.tags).toMatchObject({ account: "acc7", os_version: "linux 12" });
    expect(sent[0]!.tags.os_build).toBeUndefined();
  });

  it("sends nothing in an ordinary browser", async () => {
    const { sent, transport } = recordingTransport();
    const reporter = startPage(null, transport);
    await settle();
    reporter.captureError(new Error("boom"));
    expect(sent).toEqual([]);
  });
});
