import { z } from "zod/mini";
import { invoke } from "./bridge";

const PlannerEntry = z.looseObject({
  id: z.string(),
  title: z.string(),
  type: z.string(),
  workspaceId: z.nullable(z.string()),
  projectId: z.nullable(z.string()),
  plannedDate: z.nullable(z.string()),
  sortOrder: z.number(),
  priority: z.number(),
  estimateMinutes: z.nullable(z.number()),
  doneMinutes: z.nullable(z.number()),
  todayBiteMinutes: z.nullable(z.number()),
  deferCount: z.number(),
  startedAtUnix: z.nullable(z.number()),
  completedAt: z.nullable(z.number()),
});
export type PlannerEntry = z.infer<typeof PlannerEntry>;

const PlannerCandidates = z.object({
  rolledOver: z.array(PlannerEntry),
  dueToday: z.array(PlannerEntry),
  backlog: z.array(PlannerEntry),
  inFlight: z.array(PlannerEntry),
});
export type PlannerCandidates = z.infer<typeof PlannerCandidates>;

const ShutdownSummary = z.object({
  completedToday: z.array(PlannerEntry),
  unfinishedToday: z.array(PlannerEntry),
  inFlight: z.array(PlannerEntry),
});
export type ShutdownSummary = z.infer<typeof ShutdownSummary>;

export interface MoveArgs {
  id: string;
  plannedDate?: string | null;
  startUnix?: number | null;
  endUnix?: number | null;
  statusId?: string | null;
  sortOrder?: number | null;
  occurrenceUnix?: number | null;
  todayBiteMinutes?: number | null;
}

export const plannerCandidates = (workspaceId: string | null, today: string) =>
  invoke("planner_candidates", { workspaceId, today }, PlannerCandidates);
export const shutdownSummary = (workspaceId: string | null, today: string, dayStartUnix: number) =>
  invoke("shutdown_summary", { workspaceId, today, dayStartUnix }, ShutdownSummary);
export const moveEntry = (args: MoveArgs) => invoke("move_entry", args, z.null());
export const deferEntry = (id: string, toDate: string, consumeMinutes: number | null) =>
  invoke("defer_entry", { id, toDate, consumeMinutes }, z.null());
export const completeEntry = (id: string, done: boolean) => invoke("complete_entry", { id, done, occurrenceUnix: null }, z.null());
