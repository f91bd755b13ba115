// The events the back end sends, checked here before any screen sees them: an event whose payload
// does not have the shape its listeners rely on is dropped (and noted in the console), never handed
// on half-read. Every event a screen listens to is named in one of the tables
// below, so a listener for a misspelt or unknown event does not compile.
import { z, type ZodMiniType as ZodType } from "zod/mini";
import { listenRaw, releaseListener, type ShellEvent, type Unlisten } from "./bridge";
import { HeldAlertListSchema } from "./alerts";
import { CaptureSchema } from "./home";
import { PermissionRequestSchema } from "./permissions";
import { PauseNudgeSchema, PauseRecoverSchema, PomodoroSchema } from "./pomodoro";
import { CtxActionSchema, TabLoadingSchema, TabsChangedSchema } from "./tab_chrome";
import { TimerStatusSchema, TodayChangedSchema } from "./timer";
import { StagedUpdateSchema, UpdateProgressSchema } from "./updater";
import { FindStateSchema } from "./workspace_chrome";

// A stall report names its workspace; the rest of it goes to error reporting as it came.
const StallReportSchema = z.looseObject({ workspaceId: z.string() });

/** A tab whose navigation is slow or stalled, and the address it waits for. */
export const TabStallSchema = z.object({ tabId: z.string(), url: z.string() });
/** A tab that loads again. */
export const TabStallClearSchema = z.object({ tabId: z.string() });

/** The calendar items that fell due this minute, in the order the back end found them. */
export const CalendarDueSchema = z.array(z.object({ title: z.string(), workspaceId: z.nullable(z.string()), type: z.string() }));

// Telemetry goes to error reporting whole; these are the fields the reports are built from.
const TimerHealedSchema = z.looseObject({ stoppedSecs: z.number() });
const TimerIntegritySchema = z.looseObject({ id: z.string(), kind: z.string(), cause: z.string() });
const SyncRejectedSchema = z.looseObject({
  items: z.array(z.looseObject({ collection: z.string(), count: z.number(), reason: z.string() })),
});
/** Records pulled from another device that this one did not take: "{collection} {id}: {why}" each. */
export const SyncRefusedSchema = z.object({ title: z.string(), records: z.array(z.string()) });
const SyncOutageSchema = z.looseObject({ failures: z.number(), minutes: z.number() });
const WatchdogSchema = z.looseObject({ kind: z.string(), seconds: z.number() });
const InvStampHealSchema = z.looseObject({ owned: z.number(), known: z.number(), lifted: z.number() });
const UpdaterTelemetrySchema = z.looseObject({ kind: z.string(), running: z.string() });

/** Payload schemas by exact event name. */
const CHECKED = {
  "update-available": StagedUpdateSchema,
  "update-progress": UpdateProgressSchema,
  "tovelin-chime": z.string(),
  "focus-held-alerts": HeldAlertListSchema,
  "find-state": FindStateSchema,
  "media-capture-changed": z.array(CaptureSchema),
  "stall-telemetry": StallReportSchema,
  "loadstall-telemetry": StallReportSchema,
  "broker-callback-landed": z.string(),
  "invoices-reset": z.object({ workspaceId: z.string() }),
  "sync-refused": SyncRefusedSchema,
  "cfm-reset": z.object({ workspaceId: z.string() }),
  "open-workspaces-changed": z.array(z.string()),
  "audio-workspaces-changed": z.array(z.string()),
  "time-today-changed": TodayChangedSchema,
  "calendar-due": CalendarDueSchema,
  "workspace-repair-reopen": z.string(),
  "tab-stall-waiting": TabStallSchema,
  "tab-stalled": TabStallSchema,
  "tab-stall-clear": TabStallClearSchema,
  // A new-password field took the focus in a tab: the chrome may offer a generated password.
  "pwgen-offer": z.object({ workspaceId: z.string(), tabId: z.string() }),
  "timer-status": TimerStatusSchema,
  "timer-pause-nudge": PauseNudgeSchema,
  "timer-pause-recover": PauseRecoverSchema,
  pomodoro: PomodoroSchema,
  "timer-healed": TimerHealedSchema,
  "timer-integrity": TimerIntegritySchema,
  "sync-rejected-telemetry": SyncRejectedSchema,
  "sync-outage-telemetry": SyncOutageSchema,
  "watchdog-telemetry": WatchdogSchema,
  "inv-stamp-heal-telemetry": InvStampHealSchema,
  "updater-telemetry": UpdaterTelemetrySchema,
  // The number of vault rows a sync page changed.
  "vault-changed": z.int().check(z.nonnegative()),
  // The vault dropped its keys (a lock here or in another window, the auto-lock, signing out).
  "vault-locked": z.null(),
  // The number of revocation checklists a sharing run stored; a change of who holds shared passwords.
  "pwshare-cards-changed": z.int().check(z.nonnegative()),
  "pwshare-status-changed": z.null(),
  // A calendar link's new status ("none" once removed).
  "extcal-status-changed": z.object({ workspaceId: z.string(), status: z.string() }),
  "cfm://upload-progress": z.object({ id: z.string(), pct: z.number(), sent: z.number(), total: z.number() }),
  "cfm://download-progress": z.object({ id: z.string(), pct: z.number() }),
} as const satisfies Record<string, ZodType>;

/** Payload schemas of the events whose name ends in a window's (or workspace's) id. */
const CHECKED_BY_PREFIX = {
  "tabs-changed-": TabsChangedSchema,
  "tab-loading-": TabLoadingSchema,
  "url-changed-": z.string(),
  "shortcut-": z.string(),
  "zoom-changed-": z.number(),
  "ctx-action-": CtxActionSchema,
  "permission-request-": PermissionRequestSchema,
  // A calendar sign-in that failed, with the message to show.
  "extcal-error-": z.string(),
  // The end of a workspace's waiting capture; before the capture itself, whose prefix it starts with.
  "password-capture-resolved-": z.null(),
  // A signed-in password waits to be saved: its site and user name, never the password.
  "password-capture-": z.object({ origin: z.string(), username: z.string() }),
} as const satisfies Record<string, ZodType>;

/**
 * Events whose payload passes as it came. Most are signals to read something again, whose payload
 * no listener reads (a changed field there must not cost a refresh); "theme-changed" is read the
 * way the back end reads it: `true` is dark, anything else light.
 */
const UNCHECKED = [
  "sync-applied",
  "sync-pulling",
  "sync-first-round",
  "workspaces-changed",
  "calendar-changed",
  "calendar-tags-changed",
  "calendar-invites-changed",
  "member-roles-changed",
  "categories-changed",
  "account-prefs-changed",
  "force-signed-out",
  "upgrade-required",
  "open-report-problem",
  "pomodoro-complete",
  "timer-integrity-answered",
  "chat-updates",
  "chat-read",
  "mail-unread-changed",
  "contact-emails-changed",
  "renderer-burst-telemetry",
  "theme-changed",
] as const;

/** Signals whose name ends in a window's or workspace's id; their payload is not read. */
const UNCHECKED_BY_PREFIX = [
  "stickies-changed-",
  "bookmarks-changed-",
  "downloads-changed-",
  "find-open-",
  "contacts-changed-",
  "deals-changed-",
  "extcal-connected-",
  "extcal-flow-ended-",
  "calendar-changed-",
] as const;

type CheckedName = keyof typeof CHECKED;
type CheckedPrefix = keyof typeof CHECKED_BY_PREFIX;
type UncheckedName = (typeof UNCHECKED)[number];
type UncheckedPrefix = (typeof UNCHECKED_BY_PREFIX)[number];

/** Every event a screen may listen to. */
export type EventName = CheckedName | UncheckedName | `${CheckedPrefix}${string}` | `${UncheckedPrefix}${string}`;

/** What a listener of `E` receives as payload once the event passed its check. */
export type EventPayload<E extends EventName> = E extends CheckedName
  ? z.output<(typeof CHECKED)[E]>
  : E extends UncheckedName
    ? unknown
    : { [P in CheckedPrefix]: E extends `${P}${string}` ? z.output<(typeof CHECKED_BY_PREFIX)[P]> : never }[CheckedPrefix] extends infer Found
      ? [Found] extends [never]
        ? unknown
        : Found
      : never;

const UNCHECKED_NAMES: ReadonlySet<string> = new Set(UNCHECKED);

/** The names and prefixes of the tables, for the tests that hold every entry to a case. */
export const EVENT_TABLES = {
  checked: Object.keys(CHECKED),
  checkedByPrefix: Object.keys(CHECKED_BY_PREFIX),
  unchecked: [...UNCHECKED],
  uncheckedByPrefix: [...UNCHECKED_BY_PREFIX],
} as const;

function withId(event: string, prefix: string): boolean {
  return event.startsWith(prefix) && event.length > prefix.length;
}

/** The schema an event's payload must meet; none for an event whose payload passes as it came. */
export function payloadSchemaFor(event: string): ZodType | undefined {
  if (Object.hasOwn(CHECKED, event)) return CHECKED[event as CheckedName];
  return Object.entries(CHECKED_BY_PREFIX).find(([prefix]) => withId(event, prefix))?.[1];
}

/** True for every event named in the tables above. */
export function isKnownEvent(event: string): boolean {
  return (
    payloadSchemaFor(event) !== undefined || UNCHECKED_NAMES.has(event) || UNCHECKED_BY_PREFIX.some((prefix) => withId(event, prefix))
  );
}

/**
 * Notes a dropped event in the page's console. Not in the debug log: a note there is a command
 * call of its own, and a screen's calls are what its owner asked for, nothing more.
 */
function reportDropped(event: string, reason: string): void {
  console.warn(`event ${event} dropped: ${reason}`);
}

/**
 * Listens to a shell event. The payload is checked against the event's schema first: one that
 * does not fit is reported and never reaches `handler`. An event missing from the tables is
 * refused, so nothing is listened to unchecked by accident.
 */
export async function listen<E extends EventName>(event: E, handler: (e: ShellEvent<EventPayload<E>>) => void): Promise<Unlisten> {
  if (!isKnownEvent(event)) throw `no schema for event ${event}`;
  const schema = payloadSchemaFor(event);
  if (!schema) return listenRaw<EventPayload<E>>(event, handler);
  return listenRaw<unknown>(event, (e) => {
    const parsed = schema.safeParse(e.payload);
    if (!parsed.success) {
      reportDropped(event, parsed.error.issues[0]?.message ?? "invalid payload");
      return;
    }
    handler({ ...e, payload: parsed.data as EventPayload<E> });
  });
}

/** Registers a listener and answers the function that releases it. */
export function subscribe<E extends EventName>(event: E, handler: (e: ShellEvent<EventPayload<E>>) => void): () => void {
  if (!isKnownEvent(event)) console.warn(`no schema for event ${event}: not listened to`);
  const registration = listen(event, handler);
  registration.catch(() => undefined);
  return () => releaseListener(registration);
}
