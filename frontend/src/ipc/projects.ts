import { z } from "zod/mini";
import { invoke } from "./bridge";

const Project = z.looseObject({ id: z.string() });
export type Project = z.infer<typeof Project>;

export async function listProjects(workspaceId: string | null, includeArchived = false): Promise<Project[]> {
  return invoke("list_projects", { workspaceId, includeArchived }, z.array(Project));
}

/** A project as the back end stores it: every setting the project screens edit. */
export const ProjectRecord = z.looseObject({
  id: z.string(),
  workspaceId: z.nullable(z.string()),
  name: z.string(),
  description: z.nullable(z.string()),
  colour: z.string(),
  leadUserId: z.nullable(z.string()),
  startDate: z.nullable(z.string()),
  dueDate: z.nullable(z.string()),
  status: z.string(),
  priority: z.int(),
  billingType: z.string(),
  feeAmount: z.nullable(z.number()),
  budgetAmount: z.nullable(z.number()),
  currency: z.nullable(z.string()),
  sortOrder: z.number(),
  archived: z.boolean(),
});
export type ProjectRecord = z.infer<typeof ProjectRecord>;

/** What an edit sends. The back end clears a setting the input leaves out, so an edit sends them all. */
export type ProjectInput = Omit<ProjectRecord, "id" | "workspaceId" | "sortOrder" | "archived">;

export const listProjectRecords = (workspaceId: string | null, includeArchived: boolean) =>
  invoke("list_projects", { workspaceId, includeArchived }, z.array(ProjectRecord));
export const updateProject = (id: string, input: ProjectInput) => invoke("update_project", { id, input }, ProjectRecord);
export const archiveProject = (id: string, archived: boolean) => invoke("archive_project", { id, archived }, z.null());
export const deleteProject = (id: string) => invoke("delete_project", { id }, z.null());

export const ProjectSummary = z.looseObject({
  projectId: z.string(),
  total: z.int(),
  done: z.int(),
  overdue: z.int(),
  estCostMinor: z.int(),
  estBillMinor: z.int(),
});
export type ProjectSummary = z.infer<typeof ProjectSummary>;

/** Task counts and estimate prices of every project with tasks; `today` is the local day. */
export const projectSummaries = (workspaceId: string | null, today: string) =>
  invoke("project_summaries", { workspaceId, today }, z.array(ProjectSummary));
