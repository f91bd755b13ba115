import type { ShellEvent, ShellInterface } from "../ipc/bridge";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  /** Every command call, in order. */
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Events the page emitted. */
  emitted: Array<{ event: string; payload: unknown }>;
  /** Delivers an event from the back end to the page's listeners. */
  fire(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  commands(): string[];
  /** The calls a screen made itself: every call but the pomodoro's, which the pill on the screen makes. */
  screenCalls(): Array<{ cmd: string; args: Record<string, unknown> }>;
}

/**
 * Installs a stand-in for the shell's script interface. A command answers its
 * handler's value (a thrown string becomes the rejection), and a command with
 * no handler rejects the way the dispatcher does.
 */
export function installFakeShell(handlers: Record<string, Handler> = {}, label = "main"): FakeShell {
  const listeners = new Map<string, Set<(e: ShellEvent) => void>>();
  let nextId = 1;
  const fake: FakeShell = {
    calls: [],
    emitted: [],
    fire(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, id: nextId++, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    commands: () => fake.calls.map((c) => c.cmd),
    screenCalls: () => fake.calls.filter((c) => !c.cmd.startsWith("pomodoro_")),
  };
  const shell: ShellInterface = {
    label,
    async invoke(cmd, args) {
      fake.calls.push({ cmd, args: args as Record<string, unknown> });
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args as Record<string, unknown>);
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    async emit(event, payload) {
      fake.emitted.push({ event, payload });
    },
    async close() {},
  };
  window.__TOVELIN__ = shell;
  return fake;
}

export function removeFakeShell(): void {
  delete window.__TOVELIN__;
}

/** A transport that keeps what would have been sent. */
export function recordingTransport() {
  const sent: import("../reporting/client").ReportEvent[] = [];
  return { sent, transport: { send: (e: import("../reporting/client").ReportEvent) => void sent.push(e) } };
}
