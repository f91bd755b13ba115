// The one place that touches the shell's script interface. Everything else in
// the front end goes through the typed wrappers of this folder.
import { config, type ZodMiniType as ZodType } from "zod/mini";
import en from "zod/v4/locales/en.js";
import type { CommandName } from "./generated/commandNames";

export type { CommandName } from "./generated/commandNames";

// The answers' checks say what was wrong in English, the words a refused answer is reported in.
config(en());

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

export interface ShellInterface {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<void>;
  label: string;
  close(): Promise<void>;
}

declare global {
  interface Window {
    __TOVELIN__?: ShellInterface;
  }
}

function shell(): ShellInterface | undefined {
  return typeof window === "undefined" ? undefined : window.__TOVELIN__;
}

/** True when the page runs inside the application, false in an ordinary browser. */
export function inShell(): boolean {
  return shell() !== undefined;
}

/** The current window's label, empty in browser mode. */
export function windowLabel(): string {
  return shell()?.label ?? "";
}

const NO_SHELL = "the application shell is not available";

/**
 * Calls a back-end command. The promise rejects with the back end's message
 * (a plain string), never with an Error object, so screens can show it as is.
 */
export async function invokeRaw(cmd: CommandName, args: object = {}): Promise<unknown> {
  const s = shell();
  if (!s) throw NO_SHELL;
  return s.invoke(cmd, args);
}

/** The text an answer of the wrong shape rejects with: the command and the first problem found. */
export const refusal = (cmd: CommandName, error: { issues: readonly { message: string }[] }) =>
  `unexpected answer from ${cmd}: ${error.issues[0]?.message ?? "invalid"}`;

/**
 * Calls a command and checks its answer against `schema`. An answer of the
 * wrong shape rejects with a text naming the command, like any other failure.
 */
export async function invoke<T>(cmd: CommandName, args: object, schema: ZodType<T>): Promise<T> {
  const raw = await invokeRaw(cmd, args);
  const parsed = schema.safeParse(raw);
  if (!parsed.success) throw refusal(cmd, parsed.error);
  return parsed.data;
}

/**
 * Listens without looking at the payload. Screens listen through `listen` of ./events, which checks
 * the payload of every event it knows before the handler sees it.
 */
export async function listenRaw<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<Unlisten> {
  const s = shell();
  if (!s) throw NO_SHELL;
  return s.listen(event, handler as (e: ShellEvent) => void);
}

export async function emit(event: string, payload: unknown = null): Promise<void> {
  const s = shell();
  if (!s) throw NO_SHELL;
  return s.emit(event, payload);
}

export async function closeWindow(): Promise<void> {
  const s = shell();
  if (!s) return;
  return s.close();
}

/**
 * Releases a listener whose registration may still be pending: waits for it,
 * calls the unlisten function and ignores every failure, so a screen that
 * unmounts before its registration finished still ends up unregistered.
 */
export function releaseListener(registration: Promise<Unlisten>): void {
  registration.then(
    (unlisten) => {
      try {
        unlisten();
      } catch {
        // Unlistening a view that is going away cannot be acted on.
      }
    },
    () => undefined,
  );
}
