import { z } from "zod/mini";
import { invoke } from "./bridge";

// Projects, their board columns and cards, colour tags, and starting a task's timer.

export const BoardProject = z.looseObject({
  id: z.string(),
  workspaceId: z.nullable(z.string()),
  name: z.string(),
  colour: z.string(),
  archived: z.boolean(),
});
export type BoardProject = z.infer<typeof BoardProject>;

export const BoardStatus = z.looseObject({
  id: z.string(),
  projectId: z.string(),
  name: z.string(),
  sortOrder: z.number(),
  isDone: z.boolean(),
  colour: z.nullable(z.string()),
});
export type BoardStatus = z.infer<typeof BoardStatus>;

export const BoardCard = z.looseObject({
  id: z.string(),
  title: z.string(),
  statusId: z.nullable(z.string()),
  sortOrder: z.number(),
  completedAt: z.nullable(z.number()),
  startedAtUnix: z.nullable(z.number()),
  tagIds: z.array(z.string()),
});
export type BoardCard = z.infer<typeof BoardCard>;

const BoardData = z.looseObject({ project: BoardProject, statuses: z.array(BoardStatus), cards: z.array(BoardCard) });
export type BoardData = z.infer<typeof BoardData>;

export const Tag = z.looseObject({ id: z.string(), name: z.string(), colour: z.string() });
export type Tag = z.infer<typeof Tag>;

const LogLine = z.looseObject({ id: z.string(), atUnix: z.number(), author: z.optional(z.nullable(z.string())), kind: z.string(), text: z.string() });
export type LogLine = z.infer<typeof LogLine>;

export const listBoardProjects = (workspaceId: string | null, includeArchived = false) =>
  invoke("list_projects", { workspaceId, includeArchived }, z.array(BoardProject));
export const createBoardProject = (workspaceId: string | null, name: string) =>
  invoke("create_project", { input: { workspaceId, name } }, BoardProject);

export const listBoard = (projectId: string) => invoke("list_board", { projectId }, BoardData);
export const moveCard = (entryId: string, statusId: string, sortOrder: number | null) =>
  invoke("move_card", { entryId, statusId, sortOrder }, z.null());

export const createStatus = (projectId: string, name: string) => invoke("create_status", { projectId, name }, BoardStatus);
export const renameStatus = (id: string, name: string) => invoke("update_status", { id, name }, z.null());
export const deleteStatus = (id: string, reassignTo: string | null) => invoke("delete_status", { id, reassignTo }, z.null());
export const reorderStatuses = (orderedIds: string[]) => invoke("reorder_statuses", { orderedIds }, z.null());

export const createCard = (workspaceId: string | null, projectId: string, statusId: string, title: string) =>
  invoke("create_entry", { input: { workspaceId, type: "task", title, projectId, statusId } }, z.looseObject({ id: z.string() }));

export const listTags = () => invoke("list_tags", {}, z.array(Tag));
export const createTag = (name: string, colour: string) => invoke("create_tag", { name, colour }, Tag);
export const updateTag = (id: string, name: string, colour: string) => invoke("update_tag", { id, name, colour }, z.null());
export const deleteTag = (id: string) => invoke("delete_tag", { id }, z.null());
export const setEntryTags = (entryId: string, tagIds: string[]) => invoke("set_entry_tags", { entryId, tagIds }, z.null());

export const listEntryLog = (entryId: string) => invoke("list_entry_log", { entryId }, z.array(LogLine));
export const startTask = (entryId: string) => invoke("start_task", { entryId }, z.null());
export const addEntryLog = (entryId: string, text: string) => invoke("add_entry_log", { entryId, text }, z.null());
/** Whole minutes tracked in the task's own category since it was started. */
export const taskActualMinutes = (entryId: string) => invoke("task_actual_minutes", { entryId }, z.int());
