// The edits of recorded time the time-entry view makes besides editing one entry and merging several
// (updateTimeEntry and mergeTimeEntries of ./timer) and deleting (deleteTimeEntries of ./home); the
// entries themselves are read with listTimeEntries of ./timesheet.
import { z } from "zod/mini";
import { invoke } from "./bridge";
import { BoardProject } from "./board";

export interface NewEntry {
  categoryId: string;
  startedAtUnix: number;
  durationSeconds: number;
  note: string | null;
  projectId: string | null;
}

/** Adds the user's own time by hand (no account: the back end books it to whoever is signed in); answers the new id. */
export const addTimeEntry = (workspaceId: string, entry: NewEntry) =>
  invoke("add_time_entry", { workspaceId, ...entry, account: null }, z.string());

export const recategoriseTimeEntries = (ids: string[], categoryId: string) =>
  invoke("recategorise_time_entries", { ids, categoryId }, z.null());

/** Books the entries to a project, or with null to none; `workspaceId` names whose figure for today is announced. */
export const setTimeEntriesProject = (workspaceId: string, ids: string[], projectId: string | null) =>
  invoke("set_time_entries_project", { workspaceId, ids, projectId }, z.null());

/** Every project of the workspace, archived ones too, so older entries keep their project's name. */
export const listEntryProjects = (workspaceId: string) =>
  invoke("list_projects", { workspaceId, includeArchived: true }, z.array(BoardProject));
