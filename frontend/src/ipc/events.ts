// The events the back end sends, checked here before any screen sees them: an event whose payload
// does not have the shape its listeners rely on is dropped (and noted in the console), never
// handed on half-read.
import { z, type ZodType } from "zod";
import { listenRaw, releaseListener, type ShellEvent, type Unlisten } from "./bridge";
import { HeldAlertListSchema } from "./alerts";
import { MediaEntrySchema, TabLoadingSchema, TabsChangedSchema } from "./tab_chrome";
import { StagedUpdateSchema, UpdateProgressSchema } from "./updater";
import { FindStateSchema } from "./workspace_chrome";

// A stall report names its workspace; the rest of it goes to error reporting as it came.
const StallReportSchema = z.looseObject({ workspaceId: z.string() });

/** Payload schemas by exact event name. */
const BY_NAME: Readonly<Record<string, ZodType>> = {
  "update-available": StagedUpdateSchema,
  "update-progress": UpdateProgressSchema,
  "tovelin-chime": z.string(),
  "focus-held-alerts": HeldAlertListSchema,
  "find-state": FindStateSchema,
  "media-capture-changed": z.array(MediaEntrySchema),
  "stall-telemetry": StallReportSchema,
  "loadstall-telemetry": StallReportSchema,
  "broker-callback-landed": z.string(),
};

/** Payload schemas of the events whose name ends in a window's id. */
const BY_PREFIX: ReadonlyArray<readonly [string, ZodType]> = [
  ["tabs-changed-", TabsChangedSchema],
  ["tab-loading-", TabLoadingSchema],
];

/** The schema an event's payload must meet; none for an event whose payload nobody reads. */
export function payloadSchemaFor(event: string): ZodType | undefined {
  if (Object.hasOwn(BY_NAME, event)) return BY_NAME[event];
  return BY_PREFIX.find(([prefix]) => event.startsWith(prefix) && event.length > prefix.length)?.[1];
}

/** Listens to a shell event; a payload that fails the event's schema never reaches `handler`. */
export async function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<Unlisten> {
  const schema = payloadSchemaFor(event);
  if (!schema) return listenRaw<T>(event, handler);
  return listenRaw<T>(event, (e) => {
    const parsed = schema.safeParse(e.payload);
    if (!parsed.success) {
      console.warn(`event ${event} dropped: ${parsed.error.issues[0]?.message ?? "invalid payload"}`);
      return;
    }
    handler(e);
  });
}

/** Registers a listener and answers the function that releases it. */
export function subscribe<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): () => void {
  const registration = listen<T>(event, handler);
  registration.catch(() => undefined);
  return () => releaseListener(registration);
}
