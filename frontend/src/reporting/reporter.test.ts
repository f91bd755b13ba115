import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, recordingTransport, removeFakeShell } from "../test/fakeShell";
import { DEFAULT_APP_SETTINGS } from "../ipc";
import { Reporter } from "./reporter";

const FACTS = { arch: "x86_64", model: null, os: "linux", osBuild: "6.1.0", osVersion: "12" };

function started(settings = DEFAULT_APP_SETTINGS) {
  installFakeShell({ platform_facts: () => FACTS, get_app_settings: () => settings });
  const { sent, transport } = recordingTransport();
  const reporter = new Reporter(transport);
  reporter.start(true);
  return { reporter, sent };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(removeFakeShell);

describe("reporter start", () => {
  it("sends nothing in browser mode", () => {
    const { sent, transport } = recordingTransport();
    const reporter = new Reporter(transport);
    reporter.start(false);
    reporter.syncOutage({ failures: 3, minutes: 12 });
    expect(sent).toHaveLength(0);
  });

  it("tags the build and the platform facts", async () => {
    const { reporter, sent } = started();
    await flush();
    reporter.setCurrentUser(null);
    reporter.syncOutage({ failures: 3, minutes: 12.4 });
    const [event] = sent;
    expect(event?.release).toBe("tovelin-desktop@linux-release-1113-1102");
    expect(event?.environment).toBe("beta");
    expect(event?.tags).toMatchObject({
      tovelin_build: "linux-release-1113-1102",
      os_version: "linux 12",
      os_build: "6.1.0",
      account: "signed-out",
    });
    expect(event?.contexts.os).toEqual({ name: "linux", version: "12", build: "6.1.0" });
    expect(event?.contexts.device).toEqual({ arch: "x86_64" });
    expect(event?.message).toBe("SYNC-OUTAGE recovered after ~12m (3 failures)");
  });

  it("closes when crash reports are turned off, so telemetry sends nothing", async () => {
    const { reporter, sent } = started({ ...DEFAULT_APP_SETTINGS, crashReportsEnabled: false });
    await flush();
    reporter.watchdog({ kind: "freeze", seconds: 12, messages: "x", stack: "" });
    reporter.captureError(new Error("boom"));
    expect(sent).toHaveLength(0);
    reporter.setEnabled(true, true);
    await flush();
    reporter.captureError(new Error("boom"));
    expect(sent).toHaveLength(1);
  });

  it.each([
    ["Cancelled by the user", 0],
    [new Error("operation CANCELED BY THE USER"), 0],
    ["os error 1223", 0],
    [new Error("disk full"), 1],
  ])("exception %j sends %d events", (error, count) => {
    const { reporter, sent } = started();
    reporter.captureError(error);
    expect(sent).toHaveLength(count);
  });
});

describe("telemetry caps", () => {
  it("reports a stall once per origin and path, at most 20 per page", () => {
    const { reporter, sent } = started();
    const stall = (i: number) => ({ origin: `https://h${i}.example`, path: "/a/b", fuse: 7, recoveredMs: null });
    reporter.stall(stall(0));
    reporter.stall(stall(0));
    expect(sent).toHaveLength(1);
    for (let i = 1; i < 30; i++) reporter.stall(stall(i));
    expect(sent).toHaveLength(20);
  });

  it("builds the stall report of a gone web view", () => {
    const { reporter, sent } = started();
    reporter.stall({ origin: "https://mail.example", path: "/u/0 [webview-gone]", fuse: 20, recoveredMs: 850, renderCrashes: 2, extCount: 0, extNames: [] });
    const e = sent[0]!;
    expect(e.message).toBe("NAVSTALL mail.example [webview-gone]");
    expect(e.level).toBe("warning");
    expect(e.fingerprint).toEqual(["navstall", "webview-gone", "mail.example"]);
    expect(e.tags).toMatchObject({
      stall_fuse_s: "20",
      stall_host: "mail.example",
      stall_path: "/u/0",
      stall_kind: "webview-gone",
      stall_recovered: "yes",
      stall_recovered_ms: "850",
      stall_render_crashes: "2",
      stall_ext_count: "0",
    });
  });

  it("reports load stalls once per host, at most 10 hosts, none without a host", () => {
    const { reporter, sent } = started();
    reporter.loadStall({ origin: "", path: "/", pendingCount: 1, total: 2 });
    expect(sent).toHaveLength(0);
    for (let i = 0; i < 12; i++) {
      reporter.loadStall({ origin: `https://h${i}.example`, path: "/", readyState: "complete", pendingCount: 2, total: 9, googleAccountIndex: null, pending: ["a.js"] });
      reporter.loadStall({ origin: `https://h${i}.example`, path: "/other", pendingCount: 1, total: 9 });
    }
    expect(sent).toHaveLength(10);
    expect(sent[0]!.message).toBe("LOADSTALL h0.example 2 of 9 resources pending");
    expect(sent[0]!.tags.loadstall_google_index).toBe("-");
  });

  it("ignores short freezes and stops after eight", () => {
    const { reporter, sent } = started();
    reporter.watchdog({ kind: "freeze", seconds: 2, messages: "x" });
    expect(sent).toHaveLength(0);
    for (let i = 0; i < 9; i++) reporter.watchdog({ kind: "freeze", seconds: 3, messages: "db mutex free" });
    expect(sent).toHaveLength(8);
  });

  it("names the freeze site after skipping system libraries", () => {
    const { reporter, sent } = started();
    reporter.watchdog({
      kind: "freeze",
      seconds: 12,
      pumpRate: 0,
      dbHeld: false,
      messages: "waiting on disk",
      trail: "t",
      stack: "ntdll.dll+0x10 < vcruntime140.dll+0x2 < tovelin+0x99 < kernel32.dll+0x1",
    });
    reporter.watchdog({ kind: "freeze", seconds: 5, dbHeld: true, messages: "HELD by x", stack: "" });
    expect(sent[0]!.message).toBe("FREEZE freeze ~12s [waiting on disk]");
    expect(sent[0]!.tags).toMatchObject({ freeze_site: "tovelin", freeze_top: "ntdll.dll", freeze_db_held: "free" });
    expect(sent[0]!.fingerprint).toEqual(["watchdog", "freeze", "tovelin"]);
    expect(sent[1]!.message).toBe("FREEZE freeze ~5s (db held)[HELD by x]");
    expect(sent[1]!.fingerprint).toEqual(["watchdog", "freeze", "db"]);
  });

  it("words updater reports and stops after six", () => {
    const { reporter, sent } = started();
    reporter.updater({ kind: "behind", releases: 3, days: 7, running: "2.1.12", latest: "2.1.15" });
    reporter.updater({ kind: "later", latest: "2.1.13" });
    reporter.updater({ kind: "later" });
    reporter.updater({ kind: "install-failed", detail: "x".repeat(300), running: "2.1.12" });
    expect(sent.map((e) => [e.message, e.level])).toEqual([
      ["UPDATER behind 3 release(s) for 7 day(s) (running 2.1.12, feed 2.1.15)", "info"],
      ["UPDATER later pressed (offered 2.1.13)", "info"],
      ["UPDATER later pressed (offered ?)", "info"],
      ["UPDATER install-failed: " + "x".repeat(200), "warning"],
    ]);
    expect(sent[0]!.tags).toMatchObject({ updater_kind: "behind", updater_running: "2.1.12", updater_latest: "2.1.15" });
    for (let i = 0; i < 5; i++) reporter.updater({ kind: "later", latest: "2.1.13" });
    expect(sent).toHaveLength(6);
  });

  it("filters timer-integrity kinds and de-duplicates refused rows", () => {
    const { reporter, sent } = started();
    reporter.timerIntegrity({ kind: "healed", seconds: 600 });
    reporter.timerIntegrity({ kind: "unattended-gap", seconds: 600 });
    reporter.timerIntegrity({ kind: "unrecorded-gap", seconds: 610, cause: " sleep: lid closed", offer: true, build: "b" });
    reporter.syncRejected({ items: [{ collection: "tasks", reason: "schema", count: 2 }, { collection: "tasks", reason: "schema", count: 5 }] });
    reporter.syncRejected({ items: [{ collection: "tasks", reason: "size", count: 1, ids: ["a"] }] });
    expect(sent.map((e) => e.message)).toEqual([
      "TIMER-INTEGRITY unrecorded-gap 10m (sleep)",
      "SYNC-REFUSED tasks (schema)",
      "SYNC-REFUSED tasks (size)",
    ]);
    expect(sent[0]!.level).toBe("error");
    expect(sent[0]!.extra.cause).toBe(" sleep: lid closed");
    expect(sent[1]!.contexts.refused).toEqual({ ids: [] });
  });

  it("always leaves a breadcrumb for the stamp repair but reports only lifted stamps", () => {
    const { reporter, sent } = started();
    reporter.invStampHeal({ owned: 4, known: 4, lifted: 0 });
    expect(sent).toHaveLength(0);
    reporter.invStampHeal({ owned: 4, known: 3, lifted: 1 });
    expect(sent[0]!.message).toBe("INV-STAMP-HEAL lifted 1 stamp(s) of deleted invoices");
    expect(sent[0]!.breadcrumbs.map((b) => b.message)).toEqual([
      "INV-STAMP-HEAL v2 owned 4 known 4 lifted 0",
      "INV-STAMP-HEAL v2 owned 4 known 3 lifted 1",
    ]);
  });
});

describe("user report", () => {
  it("attaches the last 100,000 characters of each log and keeps its scope to itself", () => {
    const { reporter, sent } = started();
    reporter.setCurrentUser("acc1");
    const log = "a".repeat(150_000) + "b".repeat(100_000);
    const id = reporter.userReport({ text: "t".repeat(200), kind: "user-report", log, previousLog: "prev", email: "me@example.com" });
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    const e = sent[0]!;
    expect(e.eventId).toBe(id);
    expect(e.message).toBe("user-report: " + "t".repeat(120));
    expect(e.user).toEqual({ email: "me@example.com" });
    expect(e.attachments.map((a) => [a.filename, a.data.length])).toEqual([
      ["tovelin-debug.log", 100_000],
      ["tovelin-debug.previous.log", 4],
    ]);
    expect(e.attachments[0]!.data).toBe("b".repeat(100_000));
    expect(e.tags).toMatchObject({ kind: "user-report", report_previous_log: "yes", account: "acc1" });

    reporter.syncOutage({ failures: 1, minutes: 1 });
    expect(sent[1]!.tags.kind).toBeUndefined();
    expect(sent[1]!.user).toEqual({ id: "acc1" });
  });

  it("is anonymous without an address and attaches no previous log without a current one", () => {
    const { reporter, sent } = started();
    reporter.setCurrentUser("acc1");
    reporter.userReport({ text: "idea", kind: "user-feature", log: null, previousLog: "old" });
    expect(sent[0]!.user).toBeNull();
    expect(sent[0]!.tags.account).toBe("anonymous");
    expect(sent[0]!.attachments).toEqual([]);
    expect(sent[0]!.tags.report_previous_log).toBeUndefined();
  });
});
