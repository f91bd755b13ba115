import { z } from "zod/mini";
import { inShell, invoke } from "./bridge";

export const WorkspaceSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  parentId: z.optional(z.nullable(z.string())),
  archivedAt: z.optional(z.nullable(z.union([z.string(), z.number()]))),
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

export async function getWorkspace(id: string): Promise<Workspace> {
  return invoke("get_workspace", { id }, WorkspaceSchema);
}

/** The roster kept for an archived workspace; null when absent, unparsable, or in browser mode. */
export async function getArchivedRoster(workspaceId: string): Promise<unknown[] | null> {
  if (!inShell()) return null;
  const text = await invoke("get_archived_roster", { workspaceId }, z.nullable(z.string()));
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

export async function setArchivedRoster(workspaceId: string, roster: unknown[]): Promise<unknown> {
  return invoke("set_archived_roster", { workspaceId, rosterJson: JSON.stringify(roster) }, z.unknown());
}

/** A new top-level workspace with a name and, when given, a logo (a data address). */
export const createNamedWorkspace = (name: string, logo: string | null) =>
  invoke("create_workspace", { input: logo ? { name, logo } : { name } }, WorkspaceSchema);
