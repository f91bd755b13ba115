import { useState } from "react";
import { OthersText } from "../../components/OthersText";
import {
  memberRoleSet,
  teamInvite,
  teamLeave,
  removeTeamMember,
  teamReassignDeparting,
  teamSetMemberBudget,
  teamTransfer,
  teamUpdateAccess,
  teamWithdrawInvite,
  type FullMembership,
  type TeamRosterMember,
} from "../../ipc/teams";
import { minorToAmountText } from "../../domain/money";
import { budgetOf, displayName, ROLE_CHOICES, roleLabel } from "../../domain/teams";
import { plainButton, smallButton, smallSelectClass } from "../../components/controls";
import { AccessEditor } from "./AccessEditor";
import { FreeBusyPanel } from "./FreeBusyPanel";
import { InviteForm } from "./InviteForm";
import { BudgetEditor, JobRoleField } from "./MemberFields";
import { message } from "./teamMessage";
import { useTeamRoster } from "./useTeamRoster";

/** One workspace's team: members with their roles and budgets, invitations, former members (also the workspace window's team page). */
export function TeamPanel({
  membership,
  name,
  onLeft,
  onChanged,
}: {
  membership: FullMembership;
  name: string;
  onLeft: () => void;
  onChanged?: () => void;
}) {
  const workspaceId = membership.workspaceId;
  const { roster, jobRoles, error, setError, load } = useTeamRoster(workspaceId);
  const [removed, setRemoved] = useState<TeamRosterMember | null>(null);

  const act = async (action: () => Promise<unknown>, after: () => void = load) => {
    try {
      await action();
      setError(null);
      after();
      // The team's counts (the picker's "2 members") follow at once.
      onChanged?.();
    } catch (e) {
      setError(message(e));
    }
  };

  // The user confirms first; the departing member's open calendar work goes to the owner, and the
  // removed member can be invited again from the note that follows.
  const removeWithHandover = async (m: TeamRosterMember) => {
    const owner = roster?.activeMembers.find((x) => x.role === "owner") ?? null;
    const counts = await teamReassignDeparting(workspaceId, m.accountId, m.email, owner?.accountId ?? null, true);
    const moving = counts.tasks + counts.events > 0 ? ` ${counts.tasks} task(s) and ${counts.events} event(s) of theirs move to ${owner ? displayName(owner) : "you"}.` : "";
    if (!window.confirm(`Remove ${displayName(m)} from ${name}? They lose access to it on their devices and are told.${moving}`)) return;
    if (moving) await teamReassignDeparting(workspaceId, m.accountId, m.email, owner?.accountId ?? null, false);
    await removeTeamMember(workspaceId, m.accountId);
    setRemoved(m);
  };

  if (!roster) return error ? <p role="alert" className="text-danger">{error}</p> : <p className="text-ink-2">Loading the team…</p>;
  const owner = roster.myRole === "owner";
  return (
    <div>
      {error ? <p role="alert" className="mb-2 text-sm text-danger">{error}</p> : null}
      {removed ? (
        <p role="status" className="mb-2 text-sm">
          {`${displayName(removed)} was removed from ${name}. `}
          <button
            type="button"
            className={smallButton}
            onClick={() => void act(() => teamInvite(workspaceId, removed.email, removed.role, name, removed.permissions ?? null), () => {
              setRemoved(null);
              load();
            })}
          >
            Invite again
          </button>
        </p>
      ) : null}
      {/* Fixed columns: opening a member's Access or budget editor makes that row taller, and never
          widens its column under the pointer (which re-laid the whole table). */}
      <table className="w-full table-fixed text-sm [&_td]:py-2 [&_td]:pr-3 [&_td]:align-top [&_th]:pb-2 [&_th]:pr-3 [&_th]:font-medium">
        <colgroup>
          <col className="w-[32%]" />
          <col className="w-[16%]" />
          <col className="w-[32%]" />
          <col className="w-[20%]" />
        </colgroup>
        <thead>
          <tr className="border-b border-line text-left text-xs text-ink-3">
            <th>Member</th>
            <th>Role</th>
            <th>Budget</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {roster.activeMembers.map((m) => {
            const budget = budgetOf(m);
            const editable = roster.canManage && m.role !== "owner";
            return (
              <tr key={m.accountId} className="border-b border-line last:border-b-0">
                <td>
                  <div>
                    <OthersText text={displayName(m)} />
                  </div>
                  {m.name ? <div className="text-xs text-ink-3">{m.email}</div> : null}
                  <JobRoleField
                    value={jobRoles[m.accountId] ?? ""}
                    editable={roster.canManage}
                    onSave={(role) => void act(() => memberRoleSet(workspaceId, m.accountId, role))}
                  />
                </td>
                <td>
                  {editable ? (
                    <select aria-label={`Role of ${displayName(m)}`} className={smallSelectClass} value={m.role} onChange={(e) => void act(() => teamUpdateAccess(workspaceId, m.accountId, e.target.value, m.permissions ?? null))}>
                      {ROLE_CHOICES.map((r) => (
                        <option key={r} value={r}>
                          {roleLabel(r)}
                        </option>
                      ))}
                    </select>
                  ) : (
                    roleLabel(m.role)
                  )}
                </td>
                <td>
                  {budget.kind === "hours" ? `${budget.hours} h` : budget.kind === "money" ? minorToAmountText(budget.minor) : "—"}
                  {editable ? <BudgetEditor onSave={(h, c) => act(() => teamSetMemberBudget(workspaceId, m.accountId, h, c))} /> : null}
                  {editable ? (
                    <AccessEditor
                      who={displayName(m)}
                      role={m.role}
                      permissions={m.permissions ?? null}
                      onSave={(permissions) => void act(() => teamUpdateAccess(workspaceId, m.accountId, m.role, permissions))}
                    />
                  ) : null}
                </td>
                <td className="space-x-1 text-right">
                  {editable ? (
                    <button type="button" className={smallButton} onClick={() => void act(() => removeWithHandover(m))}>
                      Remove
                    </button>
                  ) : null}
                  {owner && m.role !== "owner" ? (
                    <button
                      type="button"
                      className={smallButton}
                      onClick={() => window.confirm(`Make ${displayName(m)} the owner of ${name}? You stay on as an admin.`) && void act(() => teamTransfer(workspaceId, m.accountId))}
                    >
                      Make owner
                    </button>
                  ) : null}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <datalist id="job-roles">
        {[...new Set(Object.values(jobRoles))].sort().map((r) => (
          <option key={r} value={r} />
        ))}
      </datalist>
      {roster.pending.length || roster.inactive.length ? (
        <ul aria-label="Invited and former" className="mt-3 space-y-1 text-sm">
          {roster.pending.map((p) => (
            <li key={p.id} className="flex items-center gap-2">
              <span className="flex-1">{`${p.email} — invited as ${roleLabel(p.role)}`}</span>
              {roster.canManage ? (
                <button type="button" className={smallButton} onClick={() => void act(() => teamWithdrawInvite(p.id))}>
                  Withdraw
                </button>
              ) : null}
            </li>
          ))}
          {roster.inactive.map((i, index) => (
            <li key={`${i.email}-${index}`} className="text-ink-3">{`${i.email} — ${i.kind}`}</li>
          ))}
        </ul>
      ) : null}
      {roster.canManage ? <InviteForm workspaceId={workspaceId} workspaceName={name} onSent={load} /> : null}
      {!owner ? (
        <button
          type="button"
          className={`${plainButton} mt-4 text-danger`}
          onClick={() => window.confirm(`Leave ${name}? Its data is removed from this computer.`) && void act(() => teamLeave(workspaceId), onLeft)}
        >
          Leave team
        </button>
      ) : null}
      <FreeBusyPanel workspaceId={workspaceId} roster={roster} />
    </div>
  );
}
