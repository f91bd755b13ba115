// Commands of the Home window's workspace screens: the grid, its dialogs, search and the
// window commands its cards use.
import { z } from "zod";
import { invoke, invokeRaw, type CommandName } from "./bridge";

export const HomeWorkspaceSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  parentId: z.string().nullable().optional(),
  colour: z.string().nullable().optional(),
  logo: z.string().nullable().optional(),
  homepageUrl: z.string().nullable().optional(),
  companyUrl: z.string().nullable().optional(),
  searchEngine: z.string().nullable().optional(),
  archivedAt: z.union([z.string(), z.number()]).nullable().optional(),
  lastOpened: z.string().nullable().optional(),
  timeTodaySeconds: z.number().nullable().optional(),
  createdAt: z.string().nullable().optional(),
});
export type HomeWorkspaceRecord = z.infer<typeof HomeWorkspaceSchema>;

export const PendingWorkspaceSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  colour: z.string().nullable().optional(),
  ownerName: z.string().nullable().optional(),
});
export type PendingWorkspace = z.infer<typeof PendingWorkspaceSchema>;

export const HomeMembershipSchema = z.looseObject({
  workspaceId: z.string(),
  role: z.string(),
  memberCount: z.number().nullable().optional(),
  pendingCount: z.number().nullable().optional(),
  parentId: z.string().nullable().optional(),
  parentName: z.string().nullable().optional(),
});

const nothing = z.unknown();

export const homeListWorkspaces = () => invoke("list_workspaces", {}, z.array(HomeWorkspaceSchema));
export const getTimeToday = (workspaceId: string) => invoke("get_time_today", { workspaceId }, z.number());
export const listPendingWorkspaces = () => invoke("list_pending_workspaces", {}, z.array(PendingWorkspaceSchema));
export const homeMemberships = () => invoke("team_memberships", {}, z.array(HomeMembershipSchema));
export const listOpenWorkspaces = () => invoke("list_open_workspaces", {}, z.array(z.string()));
export const calendarDueCounts = () =>
  invoke("calendar_due_counts", {}, z.array(z.looseObject({ workspaceId: z.string().nullable().optional(), count: z.number() })));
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
  accountId: z.string().optional(),
  email: z.string(),
  name: z.string().nullable().optional(),
  role: z.string(),
  status: z.string().optional(),
  permissions: z.unknown().optional(),
});
export const teamRoster = (workspaceId: string) =>
  invoke("team_roster", { workspaceId }, z.looseObject({ members: z.array(RosterMemberSchema).optional() }));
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
      folders: z.array(z.looseObject({ id: z.string() })).optional(),
      files: z.array(z.looseObject({ id: z.string() })).optional(),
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
  colour: z.string().nullable(),
  logo: z.string().nullable(),
  parentId: z.string().nullable(),
  parentName: z.string().nullable(),
});
const HitSticky = z.object({
  id: z.string(),
  workspaceId: z.string(),
  workspaceName: z.string(),
  name: z.string(),
  url: z.string(),
  icon: z.string().nullable(),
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
