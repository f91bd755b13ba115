import { z } from "zod/mini";
import { invoke } from "./bridge";

/** Adds a line to the debug log. Never fails: a lost note must not disturb a screen. */
export async function debugNote(line: string): Promise<void> {
  try {
    await invoke("debug_note", { line }, z.unknown());
  } catch {
    // Swallowed on purpose: the log is best effort from the page's side.
  }
}

export async function debugDump(): Promise<string> {
  return invoke("debug_dump", {}, z.string());
}

/** The previous session's log, or null when there is none to offer. */
export async function debugDumpPrevious(): Promise<string | null> {
  return invoke("debug_dump_previous", {}, z.nullable(z.string()));
}

export async function debugLogPath(): Promise<string> {
  return invoke("debug_log_path", {}, z.string());
}
