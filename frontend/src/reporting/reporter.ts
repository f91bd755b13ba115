import { getAppSettings } from "../ipc/app_settings";
import { platformFacts } from "../ipc/platform";
import { describeException, ReportClient, type Level, type Scope, type Transport } from "./client";
import { BUILD_STAMP, ENVIRONMENT, MAX_BREADCRUMBS, RELEASE } from "./build_info";

const CANCELLED = /canceled by the user|cancelled by the user|os error 1223/i;

/** Drops events whose exception is only the user cancelling something. */
export function isUserCancellation(original: unknown): boolean {
  if (original === undefined || original === null) return false;
  return CANCELLED.test(describeException(original));
}

const LOG_LIMIT = 100_000;
const tail = (text: string, limit: number) => (text.length > limit ? text.slice(text.length - limit) : text);

export interface UserReport {
  text: string;
  kind: string;
  log?: string | null;
  previousLog?: string | null;
  email?: string | null;
}

type Payload = Record<string, unknown>;
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const str = (v: unknown): string => (v === undefined || v === null ? "" : String(v));
const minutesOf = (seconds: unknown) => Math.round(num(seconds) / 60);

const SYSTEM_LIBRARY = /^(ntdll|kernel32|kernelbase|user32|win32u|combase|rpcrt4|ole32|gdi32|msvcrt|ucrtbase|vcruntime\d*|dwmapi)\.dll$/i;
const moduleOf = (frame: string) => frame.split("+")[0]!.trim();

/**
 * The page's error reporting: the client's start and switch, the current
 * user, the reports made from telemetry (with their per-page caps) and the
 * user's own reports. One instance lives as long as the page.
 */
export class Reporter {
  readonly client: ReportClient;
  private stallKeys = new Set<string>();
  private loadstallHosts = new Set<string>();
  private refusedKeys = new Set<string>();
  private calendarErrors = new Set<string>();
  private freezes = 0;
  private updaterReports = 0;
  private outageReported = false;

  /** Whether reports leave the machine at all. */
  readonly delivers: boolean;

  constructor(transport: Transport) {
    this.client = new ReportClient(transport);
    this.delivers = transport.delivers !== false;
  }

  /**
   * Starts the client; `inShell` false (browser mode) leaves it off. With
   * `followSetting` the stored "crash reports" setting may close it again.
   */
  start(inShell: boolean, followSetting = true): void {
    if (!inShell) return;
    this.client.start({
      release: RELEASE,
      environment: ENVIRONMENT,
      maxBreadcrumbs: MAX_BREADCRUMBS,
      beforeSend: (event, original) =>
        !isUserCancellation(event.exception ? original : undefined),
    });
    this.client.setTag("tovelin_build", BUILD_STAMP);
    platformFacts().then(
      (facts) => {
        const os: Record<string, unknown> = { name: facts.os, version: facts.osVersion };
        if (facts.osBuild) os.build = facts.osBuild;
        this.client.setContext("os", os);
        const device: Record<string, unknown> = { arch: facts.arch };
        if (facts.model) device.model = facts.model;
        this.client.setContext("device", device);
        this.client.setTag("os_version", `${facts.os} ${facts.osVersion}`);
        if (facts.osBuild) this.client.setTag("os_build", facts.osBuild);
      },
      () => undefined,
    );
    if (!followSetting) return;
    getAppSettings().then(
      (settings) => {
        if (!settings.crashReportsEnabled) this.client.close();
      },
      () => undefined,
    );
  }

  /**
   * The "Send anonymous crash reports" switch, acting on this page only. The
   * stored setting still holds the old value until the dialog saves, so
   * turning it on must not consult it, or the client would close again at once.
   */
  setEnabled(enabled: boolean, inShell: boolean): void {
    if (enabled) this.start(inShell, false);
    else this.client.close();
  }

  setCurrentUser(accountId: string | null): void {
    if (accountId) {
      this.client.setUser({ id: accountId });
      this.client.setTag("account", accountId);
    } else {
      this.client.setUser(null);
      this.client.setTag("account", "signed-out");
    }
  }

  captureError(error: unknown): void {
    this.client.captureException(error);
  }

  private capture(message: string, level: Level, configure: (scope: Scope) => void): void {
    this.client.captureMessage(message, level, configure);
  }

  stall(p: Payload): void {
    const origin = str(p.origin);
    const rawPath = str(p.path);
    const key = `${origin}|${rawPath}`;
    if (this.stallKeys.has(key) || this.stallKeys.size >= 20) return;
    this.stallKeys.add(key);
    const gone = rawPath.includes("[webview-gone]");
    const kind = gone ? "webview-gone" : "stall";
    const host = origin.replace(/^https?:\/\//, "");
    const recovered = p.recoveredMs !== undefined && p.recoveredMs !== null;
    this.capture(`NAVSTALL ${host}${gone ? " [webview-gone]" : ""}`, "warning", (s) => {
      s.setTag("stall_fuse_s", str(p.fuse));
      if (p.extCount !== undefined || p.extNames !== undefined) {
        s.setTag("stall_ext_count", str(p.extCount));
        s.setTag("stall_ext", Array.isArray(p.extNames) ? p.extNames.join(",") : str(p.extNames));
      }
      if (p.renderCrashes !== undefined && p.renderCrashes !== null) s.setTag("stall_render_crashes", str(p.renderCrashes));
      s.setTag("stall_origin", origin);
      s.setTag("stall_recovered", recovered ? "yes" : "no");
      if (recovered) s.setTag("stall_recovered_ms", str(p.recoveredMs));
      s.setTag("stall_host", host);
      s.setTag("stall_path", rawPath.replace(" [webview-gone]", ""));
      s.setTag("stall_kind", kind);
      s.setFingerprint(["navstall", kind, host]);
    });
  }

  loadStall(p: Payload): void {
    const host = str(p.origin).replace(/^https?:\/\//, "");
    if (!host || this.loadstallHosts.has(host) || this.loadstallHosts.size >= 10) return;
    this.loadstallHosts.add(host);
    const message = `LOADSTALL ${host} ${str(p.pendingCount)} of ${str(p.total)} resources pending`;
    this.capture(message, "info", (s) => {
      s.setTag("loadstall_host", host);
      s.setTag("loadstall_path", str(p.path));
      s.setTag("loadstall_ready", str(p.readyState));
      s.setTag("loadstall_pending", str(p.pendingCount));
      s.setTag("loadstall_total", str(p.total));
      s.setTag("loadstall_google_index", p.googleAccountIndex === null || p.googleAccountIndex === undefined ? "-" : str(p.googleAccountIndex));
      s.setTag("loadstall_google_accounts", str(p.googleAccounts));
      s.setContext("loadstall", { pending: p.pending ?? [] });
      s.setFingerprint(["loadstall", host]);
    });
  }

  timerHealed(p: Payload): void {
    const minutes = minutesOf(p.stoppedSecs);
    this.capture(`TIMER-HEAL resumed after ~${minutes}m stopped`, "warning", (s) => {
      s.setTag("stopped_min", minutes);
      s.setFingerprint(["timer-heal"]);
    });
  }

  timerIntegrity(p: Payload): void {
    const kind = str(p.kind);
    if (kind === "healed" || kind.startsWith("unattended")) return;
    const whole = str(p.cause);
    const cause = whole.split(":")[0]!.trim() || "unknown";
    const minutes = minutesOf(p.seconds);
    const level: Level = kind.startsWith("unrecorded") ? "error" : "warning";
    this.capture(`TIMER-INTEGRITY ${kind} ${minutes}m (${cause})`, level, (s) => {
      s.setTag("integrity_kind", kind);
      s.setTag("integrity_cause", cause);
      s.setTag("unrecorded_min", minutes);
      s.setTag("offered", str(p.offer));
      s.setTag("build", str(p.build));
      s.setExtra("cause", whole);
      s.setFingerprint(["timer-integrity", kind, cause]);
    });
  }

  syncRejected(p: Payload): void {
    const items = Array.isArray(p.items) ? (p.items as Payload[]) : [];
    for (const item of items) {
      const collection = str(item.collection);
      const reason = str(item.reason);
      const key = `${collection}\u0000${reason}`;
      if (this.refusedKeys.has(key)) continue;
      this.refusedKeys.add(key);
      this.capture(`SYNC-REFUSED ${collection} (${reason})`, "info", (s) => {
        s.setTag("refused_collection", collection);
        s.setTag("refused_reason", reason);
        s.setTag("refused_count", str(item.count));
        s.setContext("refused", { ids: Array.isArray(item.ids) ? item.ids : [] });
        s.setFingerprint(["sync-refused", reason, collection]);
      });
    }
  }

  calendarListFailed(workspaceId: string | null, range: string, error: unknown): void {
    const cut = describeException(error).slice(0, 160);
    if (this.calendarErrors.has(cut)) return;
    this.calendarErrors.add(cut);
    this.capture(`CALENDAR-LIST FAILED (${cut})`, "error", (s) => {
      s.setTag("cal_ws", workspaceId ?? "global");
      s.setTag("cal_range", range);
      s.setFingerprint(["calendar-list-failed", cut]);
    });
  }

  watchdog(p: Payload): void {
    const seconds = num(p.seconds);
    if (seconds < 3 || this.freezes >= 8) return;
    this.freezes += 1;
    const kind = str(p.kind);
    const messages = str(p.messages);
    const dbHeld = p.dbHeld === true;
    const stack = str(p.stack).split(" < ").map((f) => f.trim()).filter(Boolean);
    const modules = stack.map(moduleOf);
    const site = modules.find((m) => !SYSTEM_LIBRARY.test(m)) ?? "";
    const top = modules[0] ?? "";
    const third = dbHeld ? "db" : site || (messages.trim().split(/\s+/)[0] ?? "");
    const message = `FREEZE ${kind} ~${seconds}s ${dbHeld ? "(db held)" : ""}[${messages}]`;
    this.capture(message, "warning", (s) => {
      s.setTag("freeze_kind", kind);
      s.setTag("freeze_site", site);
      s.setTag("freeze_top", top);
      s.setTag("freeze_seconds", seconds);
      s.setTag("freeze_pump_rate", str(p.pumpRate));
      s.setTag("freeze_db_held", dbHeld ? "held" : "free");
      s.setContext("freeze", { messages, trail: p.trail ?? "", dbHeld, stack });
      s.setFingerprint(["watchdog", kind, third]);
    });
  }

  invStampHeal(p: Payload): void {
    const lifted = num(p.lifted);
    this.client.addBreadcrumb({
      category: "invoicing",
      level: "info",
      message: `INV-STAMP-HEAL v2 owned ${str(p.owned)} known ${str(p.known)} lifted ${str(p.lifted)}`,
    });
    if (lifted <= 0) return;
    this.capture(`INV-STAMP-HEAL lifted ${lifted} stamp(s) of deleted invoices`, "info", (s) => {
      s.setTag("stamp_lifted", lifted);
    });
  }

  updater(p: Payload): void {
    if (this.updaterReports >= 6) return;
    this.updaterReports += 1;
    const kind = str(p.kind);
    let message: string;
    let level: Level = "info";
    if (kind === "behind") {
      message = `UPDATER behind ${str(p.releases)} release(s) for ${str(p.days)} day(s) (running ${str(p.running)}, feed ${str(p.latest)})`;
    } else if (kind === "later") {
      message = `UPDATER later pressed (offered ${p.latest ? str(p.latest) : "?"})`;
    } else {
      message = `UPDATER ${kind}: ${str(p.detail).slice(0, 200)}`;
      level = "warning";
    }
    this.capture(message, level, (s) => {
      s.setTag("updater_kind", kind);
      if (p.running !== undefined && p.running !== null) s.setTag("updater_running", str(p.running));
      if (p.latest !== undefined && p.latest !== null) s.setTag("updater_latest", str(p.latest));
      s.setContext("updater", { ...p });
    });
  }

  syncOutage(p: Payload): void {
    if (this.outageReported) return;
    this.outageReported = true;
    const minutes = Math.round(num(p.minutes));
    this.capture(`SYNC-OUTAGE recovered after ~${minutes}m (${str(p.failures)} failures)`, "warning", (s) => {
      s.setTag("outage_failures", str(p.failures));
      s.setTag("outage_minutes", minutes);
      s.setFingerprint(["sync-outage"]);
    });
  }

  /** Sends the user's own report and answers its event id. */
  userReport(report: UserReport): string {
    const { text, kind, log, previousLog, email } = report;
    return this.client.captureMessage(`${kind}: ${text.slice(0, 120)}`, "info", (s) => {
      if (email) {
        s.setUser({ email });
      } else {
        s.setUser(null);
        s.setTag("account", "anonymous");
      }
      if (log) {
        s.addAttachment({ filename: "tovelin-debug.log", contentType: "text/plain", data: tail(log, LOG_LIMIT) });
        if (previousLog) {
          s.addAttachment({
            filename: "tovelin-debug.previous.log",
            contentType: "text/plain",
            data: tail(previousLog, LOG_LIMIT),
          });
          s.setTag("report_previous_log", "yes");
        }
      }
      s.setTag("kind", kind);
      s.setExtra("report", text);
    });
  }
}
