import { z } from "zod";
import { invoke } from "./bridge";

export const StagedUpdateSchema = z.object({
  version: z.string(),
  notes: z.string().catch(""),
});
export type StagedUpdate = z.infer<typeof StagedUpdateSchema>;

export const UpdateProgressSchema = z.object({
  downloaded: z.number(),
  total: z.number().nullable().optional(),
});
export type UpdateProgress = z.infer<typeof UpdateProgressSchema>;

/** "updater_status": the staged update, or null when none is known. */
export async function updateStatus(): Promise<StagedUpdate | null> {
  return invoke("updater_status", {}, StagedUpdateSchema.nullable());
}

/** "updater_check_now": asks the feed now; the offered release or null. */
export async function updaterCheckNow(): Promise<StagedUpdate | null> {
  return invoke("updater_check_now", {}, StagedUpdateSchema.nullable());
}

/** "apply_update": downloads, installs and restarts; answers only on failure in practice. */
export async function applyUpdate(): Promise<unknown> {
  return invoke("apply_update", {}, z.unknown());
}
