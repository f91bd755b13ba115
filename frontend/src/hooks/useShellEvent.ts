import { useEffect, useRef } from "react";
import { subscribe, type ShellEvent } from "../ipc";

/** Listens to a shell event from mount to unmount; the handler may change between renders. */
export function useShellEvent<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return undefined;
    return subscribe<T>(event, (e) => latest.current(e));
  }, [event, enabled]);
}
