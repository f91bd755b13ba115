import { z } from "zod";
import { invoke } from "./bridge";

const PlannerEntry = z.looseObject({
  id: z.string(),
  title: z.string(),
  type: z.string(),
  workspaceId: z.string().nullable(),
  projectId: z.string().nullable(),
  plannedDate: z.string().nullable(),
  sortOrder: z.number(),
  priority: z.number(),
  estimateMinutes: z.number().nullable(),
  doneMinutes: z.number().nullable(),
  todayBiteMinutes: z.number().nullable(),
  deferCount: z.number(),
  startedAtUnix: z.number().nullable(),
  completedAt: z.number().nullable(),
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
