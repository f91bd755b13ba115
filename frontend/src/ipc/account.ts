import { z } from "zod/mini";
import { inShell, invoke } from "./bridge";

/** The accounting providers switched on; null means no known restriction (also on failure). */
export async function accountingProvidersEnabled(): Promise<string[] | null> {
  if (!inShell()) return null;
  try {
    return await invoke("accounting_providers_enabled", {}, z.nullable(z.array(z.string())));
  } catch {
    return null;
  }
}
