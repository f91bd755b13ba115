import { z } from "zod/mini";
import { invoke } from "./bridge";

export const StagedUpdateSchema = z.object({
  version: z.string(),
  notes: z.catch(z.string(), ""),
});
export type StagedUpdate = z.infer<typeof StagedUpdateSchema>;

export const UpdateProgressSchema = z.object({
  downloaded: z.number(),
  total: z.optional(z.nullable(z.number())),
});
export type UpdateProgress = z.infer<typeof UpdateProgressSchema>;

/** "updater_status": the staged update, or null when none is known. */
export async function updateStatus(): Promise<StagedUpdate | null> {
  return invoke("updater_status", {}, z.nullable(StagedUpdateSchema));
}

/** "updater_check_now": asks the feed now; the offered release or null. */
export async function updaterCheckNow(): Promise<StagedUpdate | null> {
  return invoke("updater_check_now", {}, z.nullable(StagedUpdateSchema));
}

/** "apply_update": downloads, installs and restarts; answers only on failure in practice. */
export async function applyUpdate(): Promise<unknown> {
  return invoke("apply_update", {}, z.unknown());
}
