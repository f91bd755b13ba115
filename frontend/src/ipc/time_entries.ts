// Recorded time of one workspace and period as the time-entry view reads and edits it. Editing one
// entry and merging several go through updateTimeEntry and mergeTimeEntries of ./timer, deleting
// through deleteTimeEntries of ./home; the rest of the edits are here.
import { z } from "zod";
import { invoke } from "./bridge";
import { BoardProject } from "./board";

export const TimeEntrySchema = z.object({
  id: z.string(),
  categoryId: z.string(),
  categoryName: z.string(),
  chargeable: z.boolean(),
  startedAtUnix: z.number(),
  durationSeconds: z.number(),
  closed: z.boolean(),
  note: z.string().nullable(),
  account: z.string().nullable(),
  invoiceId: z.string().nullable(),
  projectId: z.string().nullable(),
});
export type TimeEntry = z.infer<typeof TimeEntrySchema>;

/** The entries that started in [startUnix, endUnix), oldest first, as the back end sends them. */
export const listPeriodEntries = (workspaceId: string, startUnix: number, endUnix: number) =>
  invoke("list_time_entries", { workspaceId, startUnix, endUnix }, z.array(TimeEntrySchema));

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
