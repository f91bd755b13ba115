import { z } from "zod";
import { invoke } from "./bridge";

const Project = z.looseObject({ id: z.string() });
export type Project = z.infer<typeof Project>;

export async function listProjects(workspaceId: string | null, includeArchived = false): Promise<Project[]> {
  return invoke("list_projects", { workspaceId, includeArchived }, z.array(Project));
}
