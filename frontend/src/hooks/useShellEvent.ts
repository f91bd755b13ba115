import { useEffect, useRef } from "react";
import { subscribe, type EventName, type EventPayload } from "../ipc/events";
import type { ShellEvent } from "../ipc/bridge";

/**
 * Listens to a shell event from mount to unmount; the handler may change between renders. The
 * handler sees only payloads that passed the event's schema, typed accordingly.
 */
export function useShellEvent<E extends EventName>(event: E, handler: (e: ShellEvent<EventPayload<E>>) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return undefined;
    return subscribe(event, (e) => latest.current(e));
  }, [event, enabled]);
}
