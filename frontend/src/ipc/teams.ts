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
