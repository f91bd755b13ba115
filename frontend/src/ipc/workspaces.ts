import { z } from "zod";
import { inShell, invoke } from "./bridge";

export const WorkspaceSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  parentId: z.string().nullable().optional(),
  archivedAt: z.union([z.string(), z.number()]).nullable().optional(),
});
export type Workspace = z.infer<typeof WorkspaceSchema>;

// Shown when the page runs in an ordinary browser, so screens have something to draw.
const SAMPLE_WORKSPACES: readonly Workspace[] = [
  { id: "sample-1", name: "Sample Workspace", parentId: null, archivedAt: null },
  { id: "sample-2", name: "Sample Client", parentId: null, archivedAt: null },
];

export async function listWorkspaces(): Promise<Workspace[]> {
  if (!inShell()) return SAMPLE_WORKSPACES.map((w) => ({ ...w }));
  return invoke("list_workspaces", {}, z.array(WorkspaceSchema));
}
