// Wrappers of the workspace, tab, team, calendar and chat commands that the library screens and
// the side strip call.
import { z } from "zod/mini";
import { invoke } from "./bridge";

/** The workspace record's fields these screens read. */
export const WorkspaceLookSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  colour: z.optional(z.nullable(z.string())),
  logo: z.optional(z.nullable(z.string())),
  parentId: z.optional(z.nullable(z.string())),
  archivedAt: z.optional(z.nullable(z.union([z.string(), z.number()]))),
  companyUrl: z.optional(z.nullable(z.string())),
  homepageUrl: z.optional(z.nullable(z.string())),
  searchEngine: z.optional(z.nullable(z.string())),
});
export type WorkspaceLook = z.infer<typeof WorkspaceLookSchema>;

const done = z.unknown();

export const getWorkspaceLook = (id: string) => invoke("get_workspace", { id }, WorkspaceLookSchema);
export const listWorkspaceLooks = () => invoke("list_workspaces", {}, z.array(WorkspaceLookSchema));
export const openUrlHere = (workspaceId: string, url: string) => invoke("open_url_here", { workspaceId, url }, done);
export const openInNewTab = (workspaceId: string, url: string) => invoke("create_tab", { workspaceId, url }, done);
export const focusWorkspaceWindows = (workspaceId: string) => invoke("focus_workspace_windows", { workspaceId }, done);
export const setRailExpanded = (workspaceId: string, expanded: boolean) => invoke("set_rail_expanded", { workspaceId, expanded }, done);
export const openFind = (workspaceId: string) => invoke("open_find", { workspaceId }, done);
export const openWorkspace = (id: string) => invoke("open_workspace", { id }, done);
export const createSubWorkspace = (name: string, parentId: string, colour: string) =>
  invoke("create_workspace", { input: { name, parentId, colour } }, z.looseObject({ id: z.string() }));
export const renameWorkspace = (id: string, name: string) => invoke("rename_workspace", { id, name }, done);
export const updateWorkspaceProps = (w: WorkspaceLook, logo: string | null) =>
  invoke(
    "update_workspace_props",
    {
      id: w.id,
      name: w.name,
      colour: w.colour ?? null,
      logo,
      homepageUrl: w.homepageUrl ?? null,
      companyUrl: w.companyUrl ?? null,
      searchEngine: w.searchEngine ?? null,
    },
    done,
  );
export const makeTopLevel = (id: string) => invoke("nest_workspace", { id, parentId: null }, done);
export const repairWorkspaceNow = (workspaceId: string) => invoke("repair_workspace_now", { workspaceId }, done);
export const archiveWorkspace = (id: string) => invoke("archive_workspace", { id }, done);
export const closeWorkspace = (workspaceId: string) => invoke("close_workspace", { workspaceId }, done);
export const listOpenWorkspaces = () => invoke("list_open_workspaces", {}, z.array(z.string()));
export const setArchivedRosterJson = (workspaceId: string, rosterJson: string) =>
  invoke("set_archived_roster", { workspaceId, rosterJson }, done);

export const ActiveTabSchema = z.looseObject({ id: z.string(), url: z.string(), title: z.optional(z.nullable(z.string())) });
export const activeTabSnapshot = (workspaceId: string) => invoke("active_tab_snapshot", { workspaceId }, z.nullable(ActiveTabSchema));
export const TabRowSchema = z.looseObject({ url: z.string(), title: z.optional(z.nullable(z.string())), isActive: z.optional(z.boolean()) });
export const getTabs = (workspaceId: string) => invoke("get_tabs", { workspaceId }, z.array(TabRowSchema));

export const RosterMemberSchema = z.looseObject({
  accountId: z.string(),
  email: z.optional(z.string()),
  name: z.optional(z.nullable(z.string())),
  role: z.string(),
  permissions: z.optional(z.unknown()),
});
export const RosterSchema = z.looseObject({ canManage: z.boolean(), activeMembers: z.optional(z.array(RosterMemberSchema)) });
export const teamRoster = (workspaceId: string) => invoke("team_roster", { workspaceId }, RosterSchema);
export const teamRemoveMember = (workspaceId: string, accountId: string) => invoke("team_remove_member", { workspaceId, accountId }, done);

export const dueCounts = () =>
  invoke("calendar_due_counts", {}, z.array(z.looseObject({ workspaceId: z.string(), count: z.number() })));
export const chatConversations = () =>
  invoke(
    "chat_conversations",
    {},
    z.looseObject({
      conversations: z.array(
        z.looseObject({ kind: z.string(), workspaceId: z.optional(z.nullable(z.string())), unread: z.optional(z.number()) }),
      ),
    }),
  );
