// Commands of the Home window's workspace screens: the grid, its dialogs, search and the
// window commands its cards use.
import { z } from "zod/mini";
import { invoke, invokeRaw, type CommandName } from "./bridge";

export const HomeWorkspaceSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  parentId: z.optional(z.nullable(z.string())),
  colour: z.optional(z.nullable(z.string())),
  logo: z.optional(z.nullable(z.string())),
  homepageUrl: z.optional(z.nullable(z.string())),
  companyUrl: z.optional(z.nullable(z.string())),
  searchEngine: z.optional(z.nullable(z.string())),
  archivedAt: z.optional(z.nullable(z.union([z.string(), z.number()]))),
  lastOpened: z.optional(z.nullable(z.string())),
  timeTodaySeconds: z.optional(z.nullable(z.number())),
  createdAt: z.optional(z.nullable(z.string())),
});
export type HomeWorkspaceRecord = z.infer<typeof HomeWorkspaceSchema>;

export const PendingWorkspaceSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  colour: z.optional(z.nullable(z.string())),
  ownerName: z.optional(z.nullable(z.string())),
});
export type PendingWorkspace = z.infer<typeof PendingWorkspaceSchema>;

export const HomeMembershipSchema = z.looseObject({
  workspaceId: z.string(),
  role: z.string(),
  memberCount: z.optional(z.nullable(z.number())),
  pendingCount: z.optional(z.nullable(z.number())),
  parentId: z.optional(z.nullable(z.string())),
  parentName: z.optional(z.nullable(z.string())),
});

const nothing = z.unknown();

export const homeListWorkspaces = () => invoke("list_workspaces", {}, z.array(HomeWorkspaceSchema));
export const getTimeToday = (workspaceId: string) => invoke("get_time_today", { workspaceId }, z.number());
export const listPendingWorkspaces = () => invoke("list_pending_workspaces", {}, z.array(PendingWorkspaceSchema));
export const homeMemberships = () => invoke("team_memberships", {}, z.array(HomeMembershipSchema));
export const listOpenWorkspaces = () => invoke("list_open_workspaces", {}, z.array(z.string()));
export const calendarDueCounts = () =>
  invoke("calendar_due_counts", {}, z.array(z.looseObject({ workspaceId: z.optional(z.nullable(z.string())), count: z.number() })));
export const audioState = () => invoke("audio_state", {}, z.array(z.string()));
export const CaptureSchema = z.looseObject({
  tabId: z.string(),
  group: z.string(),
  workspaceId: z.string(),
  cam: z.boolean(),
  mic: z.boolean(),
  since: z.number(),
});
export type Capture = z.infer<typeof CaptureSchema>;
export const mediaState = () => invoke("media_state", {}, z.array(CaptureSchema));
export const mediaTurnOff = (tabId: string) => invoke("media_turn_off", { tabId }, nothing);

export const openWorkspace = (id: string) => invoke("open_workspace", { id }, nothing);
export const closeWorkspace = (workspaceId: string) => invoke("close_workspace", { workspaceId }, nothing);
export const closeAllWorkspaces = () => invoke("close_all_workspaces", {}, nothing);
export const focusWorkspaceWindows = (workspaceId: string) => invoke("focus_workspace_windows", { workspaceId }, nothing);
export const tileWorkspaceWindows = (workspaceId: string) => invoke("tile_workspace_windows", { workspaceId }, nothing);
export const switchTab = (workspaceId: string, tabId: string, windowId: string | null) =>
  invoke("switch_tab", windowId ? { workspaceId, tabId, windowId } : { workspaceId, tabId }, nothing);
export const revealTornTab = (windowId: string) => invoke("reveal_torn_tab", { windowId }, nothing);
export const homeCreateTab = (workspaceId: string, url: string) => invoke("create_tab", { workspaceId, url }, nothing);
export const repairWorkspaceNow = (workspaceId: string) => invoke("repair_workspace_now", { workspaceId }, nothing);

export interface CreateWorkspaceInput {
  name?: string;
  colour: string;
  companyUrl?: string;
  homepageUrl?: string;
  logo?: string;
}
export const createWorkspace = (input: CreateWorkspaceInput) => invoke("create_workspace", { input }, HomeWorkspaceSchema);
export interface WorkspaceProps {
  id: string;
  name: string;
  colour: string;
  logo: string | null;
  homepageUrl: string;
  companyUrl: string | null;
  searchEngine: string;
}
export const updateWorkspaceProps = (props: WorkspaceProps) => invoke("update_workspace_props", props, nothing);
export const nestWorkspace = (id: string, parentId: string | null) => invoke("nest_workspace", { id, parentId }, nothing);
export const dismissPendingWorkspace = (id: string) => invoke("dismiss_pending_workspace", { id }, nothing);
export const archiveWorkspace = (id: string) => invoke("archive_workspace", { id }, nothing);
export const unarchiveWorkspace = (id: string) => invoke("unarchive_workspace", { id }, nothing);
export const deleteWorkspacePermanently = (id: string) => invoke("delete_workspace_permanently", { id }, nothing);
export const clearArchivedRoster = (workspaceId: string) => invoke("clear_archived_roster", { workspaceId }, nothing);

export const RosterMemberSchema = z.looseObject({
  accountId: z.optional(z.string()),
  email: z.string(),
  name: z.optional(z.nullable(z.string())),
  role: z.string(),
  status: z.optional(z.string()),
  permissions: z.optional(z.unknown()),
});
export const teamRoster = (workspaceId: string) =>
  invoke("team_roster", { workspaceId }, z.looseObject({ members: z.optional(z.array(RosterMemberSchema)) }));
export const teamRemoveMember = (workspaceId: string, accountId: string) =>
  invoke("team_remove_member", { workspaceId, accountId }, nothing);
export const homeTeamInvite = (args: {
  workspaceId: string;
  email: string;
  role: string;
  workspaceName: string;
  permissions: unknown;
  message: null;
  workspaceIds: string[] | null;
}) => invoke("team_invite", args, nothing);

export const cfmTopLevel = (workspaceId: string) =>
  invoke(
    "cfm_list",
    { workspaceId },
    z.looseObject({
      folders: z.optional(z.array(z.looseObject({ id: z.string() }))),
      files: z.optional(z.array(z.looseObject({ id: z.string() }))),
    }),
  );
export const listTimeEntries = (workspaceId: string) =>
  invoke("list_time_entries", { workspaceId, startUnix: 0, endUnix: 4102444800 }, z.array(z.looseObject({ id: z.string() })));
export const deleteTimeEntries = (workspaceId: string, ids: string[]) => invoke("delete_time_entries", { workspaceId, ids }, nothing);
export const purgeCloudSegments = (workspaceIds: string[]) => invoke("purge_cloud_segments", { workspaceIds }, nothing);
export const cfmCall = (cmd: CommandName, args: object) => invokeRaw(cmd, args);

const HitWorkspace = z.object({
  id: z.string(),
  name: z.string(),
  colour: z.nullable(z.string()),
  logo: z.nullable(z.string()),
  parentId: z.nullable(z.string()),
  parentName: z.nullable(z.string()),
});
const HitSticky = z.object({
  id: z.string(),
  workspaceId: z.string(),
  workspaceName: z.string(),
  name: z.string(),
  url: z.string(),
  icon: z.nullable(z.string()),
});
const HitTab = z.object({
  tabId: z.string(),
  workspaceId: z.string(),
  workspaceName: z.string(),
  group: z.string(),
  title: z.string(),
  url: z.string(),
});
const HitBookmark = z.object({
  id: z.string(),
  workspaceId: z.string(),
  workspaceName: z.string(),
  title: z.string(),
  url: z.string(),
});
export const HomeSearchSchema = z.object({
  workspaces: z.array(HitWorkspace),
  stickies: z.array(HitSticky),
  tabs: z.array(HitTab),
  bookmarks: z.array(HitBookmark),
});
export type HomeSearchResults = z.infer<typeof HomeSearchSchema>;
export const homeSearch = (q: string) => invoke("home_search", { q }, HomeSearchSchema);
