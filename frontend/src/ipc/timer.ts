// The timer's commands and events: status, start/pause/resume, categories of the workspace, the
// category manager window, and the recovery offers with their answers.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const TimerStatusSchema = z.object({
  tracking: z.boolean(),
  paused: z.boolean(),
  workspaceId: z.nullable(z.string()),
  categoryId: z.nullable(z.string()),
  projectId: z.nullable(z.string()),
  todaySeconds: z.number(),
  atMs: z.number(),
  dayStart: z.number(),
  todayError: z.boolean(),
});
export type TimerStatus = z.infer<typeof TimerStatusSchema>;

export const CategorySchema = z.object({
  id: z.string(),
  workspaceId: z.nullable(z.string()),
  name: z.string(),
  chargeable: z.boolean(),
  global: z.boolean(),
});
export type Category = z.infer<typeof CategorySchema>;

export const RecoveryOfferSchema = z.object({
  id: z.string(),
  kind: z.string(),
  workspaceId: z.string(),
  fromUnix: z.number(),
  toUnix: z.number(),
  seconds: z.number(),
  categoryId: z.nullable(z.string()),
});
export type RecoveryOffer = z.infer<typeof RecoveryOfferSchema>;

export const TodayChangedSchema = z.looseObject({ workspaceId: z.string(), seconds: z.number() });

export const timerStatus = () => invoke("timer_status", {}, TimerStatusSchema);
export const timerStart = (workspaceId: string, categoryId: string) =>
  invoke("timer_start", { workspaceId, categoryId }, TimerStatusSchema);
export const timerPause = (workspaceId: string) => invoke("timer_pause", { workspaceId }, TimerStatusSchema);
export const timerResume = (workspaceId: string) => invoke("timer_resume", { workspaceId }, TimerStatusSchema);
export const timerAddNote = (workspaceId: string, text: string) => invoke("timer_add_note", { workspaceId, text }, z.unknown());
export const timerSwitchCategory = (categoryId: string) => invoke("timer_switch_category", { categoryId }, TimerStatusSchema);

export const listCategories = (workspaceId: string) => invoke("list_categories", { workspaceId }, z.array(CategorySchema));
export const createCategory = (workspaceId: string, name: string, chargeable: boolean, global: boolean) =>
  invoke("create_category", { workspaceId, name, chargeable, global }, CategorySchema);
export const updateCategory = (id: string, name: string, chargeable: boolean) =>
  invoke("update_category", { id, name, chargeable }, z.null());
export const deleteCategory = (id: string) => invoke("delete_category", { id }, z.null());
export const setCategoryOrder = (ids: string[]) => invoke("set_category_order", { ids }, z.null());
export const openCategoryManager = (workspaceId: string) => invoke("open_category_manager", { workspaceId }, z.unknown());

export const integrityPending = (workspaceId: string) =>
  invoke("timer_integrity_pending", { workspaceId }, z.array(RecoveryOfferSchema));
export const integrityAnswer = (id: string, accept: boolean) => invoke("timer_integrity_answer", { id, accept }, z.boolean());
export const unattendedAnswer = (id: string, action: string, categoryId: string | null) =>
  invoke("timer_unattended_answer", { id, action, categoryId }, z.number());

const EntryId = z.string();
export interface EntryFields {
  categoryId: string;
  startedAtUnix: number;
  durationSeconds: number;
  note: string | null;
  projectId: string | null;
}
export const updateTimeEntry = (workspaceId: string, id: string, fields: EntryFields) =>
  invoke("update_time_entry", { workspaceId, id, ...fields }, z.null());
export const mergeTimeEntries = (workspaceId: string, ids: string[]) => invoke("merge_time_entries", { workspaceId, ids }, EntryId);
