import { z } from "zod/mini";
import { invoke } from "./bridge";

export async function raiseAlert(workspaceId: string | null, title: string, body: string): Promise<null> {
  return invoke("raise_alert", { workspaceId, title, body }, z.null());
}

export const HeldAlertSchema = z.object({
  workspace: z.nullable(z.string()),
  title: z.string(),
  body: z.string(),
});
export type HeldAlert = z.infer<typeof HeldAlertSchema>;
export const HeldAlertListSchema = z.array(HeldAlertSchema);
