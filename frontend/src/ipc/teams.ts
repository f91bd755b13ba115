import { z } from "zod/mini";
import { inShell, invoke } from "./bridge";

export const MembershipSchema = z.looseObject({
  workspaceId: z.string(),
  role: z.string(),
  memberCount: z.nullable(z.optional(z.number())),
});
export type Membership = z.infer<typeof MembershipSchema>;

export async function teamMemberships(): Promise<Membership[]> {
  if (!inShell()) return [];
  return invoke("team_memberships", {}, z.array(MembershipSchema));
}

export interface TeamInviteResult {
  hasAccount: boolean;
  [key: string]: unknown;
}

export async function teamInvite(
  workspaceId: string,
  email: string,
  role: string,
  workspaceName: string | null = null,
  permissions: unknown = null,
  message: string | null = null,
  workspaceIds: string[] | null = null,
): Promise<TeamInviteResult> {
  const reply = await invoke(
    "team_invite",
    { workspaceId, email, role, workspaceName, permissions, message, workspaceIds },
    z.nullable(z.looseObject({ hasAccount: z.optional(z.boolean()) })),
  );
  // An older server does not say; it only ever invited existing accounts.
  return { ...(reply ?? {}), hasAccount: reply?.hasAccount ?? true };
}

export type AccessLevel = string;

export interface Levels {
  files: AccessLevel;
  calendar: AccessLevel;
  projects: AccessLevel;
  manager: boolean;
}

const FULL: Levels = { files: "rw", calendar: "rw", projects: "rw", manager: true };

const levelOf = (permissions: unknown, key: string): AccessLevel => {
  if (typeof permissions !== "object" || permissions === null) return "rw";
  const v = (permissions as Record<string, unknown>)[key];
  return typeof v === "string" ? v : "rw";
};

/** The signed-in user's access in a workspace; full when it is theirs or unknown. */
export async function myLevels(workspaceId: string): Promise<Levels> {
  let memberships: Membership[];
  try {
    memberships = await teamMemberships();
  } catch {
    return { ...FULL };
  }
  const m = memberships.find((x) => x.workspaceId === workspaceId);
  if (!m || m.role === "owner" || m.role === "admin") return { ...FULL };
  return {
    files: levelOf(m.permissions, "files"),
    calendar: levelOf(m.permissions, "calendar"),
    projects: levelOf(m.permissions, "projects"),
    manager: false,
  };
}

export const MemberRoleSchema = z.looseObject({ loaded: z.boolean(), role: z.optional(z.nullable(z.string())) });
export type MemberRole = z.infer<typeof MemberRoleSchema>;

/** The user's role in a workspace from the cached role map, and whether that map has been loaded. */
export async function memberRoleCached(workspaceId: string): Promise<MemberRole> {
  if (!inShell()) return { loaded: false, role: null };
  return invoke("member_role_cached", { workspaceId }, MemberRoleSchema);
}

// --- The team screens' commands ---------------------------------------------------------------

export const FullMembershipSchema = z.object({
  workspaceId: z.string(),
  role: z.string(),
  permissions: z.nullable(z.unknown()),
  budgetHours: z.nullable(z.number()),
  budgetCostMinor: z.nullable(z.number()),
  memberCount: z.number(),
  pendingCount: z.number(),
  parentId: z.nullable(z.string()),
  parentName: z.nullable(z.string()),
});
export type FullMembership = z.infer<typeof FullMembershipSchema>;
export const teamMembershipsFull = () => invoke("team_memberships", {}, z.array(FullMembershipSchema));

export const TeamRosterMemberSchema = z.object({
  accountId: z.string(),
  email: z.string(),
  name: z.nullable(z.string()),
  role: z.string(),
  permissions: z.nullable(z.unknown()),
  budgetHours: z.nullable(z.number()),
  budgetCostMinor: z.nullable(z.number()),
});
export type TeamRosterMember = z.infer<typeof TeamRosterMemberSchema>;
export const RosterPendingSchema = z.object({ id: z.string(), email: z.string(), role: z.string(), permissions: z.nullable(z.unknown()), invitedAt: z.number() });
export const RosterInactiveSchema = z.object({ email: z.string(), kind: z.string(), at: z.number() });
export const TeamRosterSchema = z.object({
  canManage: z.boolean(),
  myRole: z.string(),
  activeMembers: z.array(TeamRosterMemberSchema),
  pending: z.array(RosterPendingSchema),
  inactive: z.array(RosterInactiveSchema),
});
export type TeamRoster = z.infer<typeof TeamRosterSchema>;
export const teamRosterOf = (workspaceId: string) => invoke("team_roster", { workspaceId }, TeamRosterSchema);

export const MyInviteSchema = z.object({
  id: z.string(),
  workspaceId: z.string(),
  workspaceName: z.nullable(z.string()),
  role: z.string(),
  message: z.nullable(z.string()),
  invitedByEmail: z.nullable(z.string()),
  createdAt: z.number(),
});
export type MyInvite = z.infer<typeof MyInviteSchema>;
export const teamMyInvites = () => invoke("team_my_invites", {}, z.array(MyInviteSchema));
export const teamAcceptInvite = (id: string) => invoke("team_accept_invite", { id }, z.string());
export const teamDeclineInvite = (id: string) => invoke("team_decline_invite", { id }, z.null());
export const teamWithdrawInvite = (id: string) => invoke("team_withdraw_invite", { id }, z.null());

export const teamUpdateAccess = (workspaceId: string, accountId: string, role: string | null, permissions: unknown = null) =>
  invoke("team_update_access", { workspaceId, accountId, role, permissions }, z.null());
export const teamSetMemberBudget = (workspaceId: string, accountId: string, budgetHours: number | null, budgetCostMinor: number | null) =>
  invoke("team_set_member_budget", { workspaceId, accountId, budgetHours, budgetCostMinor }, z.null());
export const removeTeamMember = (workspaceId: string, accountId: string) => invoke("team_remove_member", { workspaceId, accountId }, z.null());
export const teamTransfer = (workspaceId: string, accountId: string) => invoke("team_transfer", { workspaceId, accountId }, z.null());
export const teamLeave = (workspaceId: string) => invoke("team_leave", { workspaceId }, z.null());

export const TeamContactSchema = z.object({ email: z.string(), name: z.nullable(z.string()) });
export type TeamContact = z.infer<typeof TeamContactSchema>;
export const teamContacts = (q: string) => invoke("team_contacts", { q }, z.array(TeamContactSchema));

export const AvailabilitySchema = z.looseObject({
  tz: z.string(),
  workStart: z.string(),
  workEnd: z.string(),
  workDays: z.array(z.number()),
});
export type Availability = z.infer<typeof AvailabilitySchema>;
export const getMyAvailability = () => invoke("get_my_availability", {}, z.looseObject({ availability: AvailabilitySchema, isDefault: z.boolean() }));
export const setMyAvailability = (availability: Availability) => invoke("set_my_availability", { availability }, z.unknown());
export const FreeBusySchema = z.looseObject({
  people: z.array(z.looseObject({ accountId: z.string(), availability: AvailabilitySchema, busy: z.array(z.tuple([z.number(), z.number()])) })),
});
export type FreeBusy = z.infer<typeof FreeBusySchema>;
export const teamFreeBusy = (workspaceId: string, accountIds: string[], fromUnix: number, toUnix: number) =>
  invoke("team_freebusy", { workspaceId, accountIds, fromUnix, toUnix }, FreeBusySchema);

export const HandoverCountsSchema = z.looseObject({ attendeeOnly: z.number(), events: z.number(), tasks: z.number() });
export type HandoverCounts = z.infer<typeof HandoverCountsSchema>;
/** The departing member's open calendar work handed to `toAccount` (none: the signed-in user); a dry run only counts. */
export const teamReassignDeparting = (workspaceId: string, fromAccount: string, fromEmail: string | null, toAccount: string | null, dryRun: boolean) =>
  invoke("team_reassign_departing", { workspaceId, fromAccount, fromEmail, toAccount, dryRun }, HandoverCountsSchema);

export const MemberJobRoleSchema = z.object({ accountId: z.string(), role: z.string() });
export const memberRolesList = (workspaceId: string) => invoke("member_roles_list", { workspaceId }, z.array(MemberJobRoleSchema));
export const memberRoleSet = (workspaceId: string, accountId: string, role: string) => invoke("member_role_set", { workspaceId, accountId, role }, z.null());
