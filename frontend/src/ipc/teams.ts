import { z } from "zod";
import { inShell, invoke } from "./bridge";

export const MembershipSchema = z.looseObject({
  workspaceId: z.string(),
  role: z.string(),
  memberCount: z.number().optional().nullable(),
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
    z.looseObject({ hasAccount: z.boolean().optional() }).nullable(),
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

export const MemberRoleSchema = z.looseObject({ loaded: z.boolean(), role: z.string().nullable().optional() });
export type MemberRole = z.infer<typeof MemberRoleSchema>;

/** The user's role in a workspace from the cached role map, and whether that map has been loaded. */
export async function memberRoleCached(workspaceId: string): Promise<MemberRole> {
  if (!inShell()) return { loaded: false, role: null };
  return invoke("member_role_cached", { workspaceId }, MemberRoleSchema);
}
