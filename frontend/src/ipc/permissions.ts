import { z } from "zod/mini";
import { invoke } from "./bridge";

// A camera or microphone request of a page in one of the window's tabs, waiting for the user.
export const PermissionRequestSchema = z.object({
  id: z.int().check(z.nonnegative()),
  origin: z.string(),
  kind: z.enum(["camera", "microphone", "camera+microphone"]),
});
export type PermissionRequest = z.infer<typeof PermissionRequestSchema>;

/** The event a window's chrome hears its prompts on; `group` is the window's tab group. */
export function permissionRequestEvent(group: string) {
  return `permission-request-${group}` as const;
}

/** The user's answer to the prompt `id`; the back end remembers it for the site when asked to. */
export async function respondPermission(id: number, allow: boolean, remember: boolean): Promise<void> {
  await invoke("respond_permission", { id, allow, remember }, z.null());
}
