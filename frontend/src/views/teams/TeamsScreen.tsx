import { useCallback, useEffect, useMemo, useState } from "react";
import { OthersText } from "../../components/OthersText";
import { useShellEvent } from "../../hooks/useShellEvent";
import { listWorkspaces } from "../../ipc/workspaces";
import {
  memberRoleSet,
  memberRolesList,
  teamAcceptInvite,
  teamContacts,
  teamDeclineInvite,
  teamFreeBusy,
  teamInvite,
  teamLeave,
  teamMembershipsFull,
  teamMyInvites,
  removeTeamMember,
  teamReassignDeparting,
  teamRosterOf,
  teamSetMemberBudget,
  teamTransfer,
  teamUpdateAccess,
  teamWithdrawInvite,
  type FullMembership,
  type MyInvite,
  type TeamContact,
  type TeamRoster,
  type TeamRosterMember,
} from "../../ipc/teams";
import { parseMoney, minorToAmountText } from "../../domain/money";
import { budgetOf, displayName, freeSlotsOf, ROLE_CHOICES, roleLabel, suggestions, wantsSuggestions } from "../../domain/teams";
import { AccessEditor } from "./AccessEditor";
import { AvailabilityForm } from "../../components/settings/AvailabilityForm";
import { inputClass, plainButton, primaryButton, selectClass, smallButton, smallInputClass, smallSelectClass } from "../../components/controls";

const INVITES_EVERY_MS = 20_000;
const SUGGEST_AFTER_MS = 150;

const message = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : "Something went wrong.");

const button = plainButton;
const primary = primaryButton;

/** The invitations addressed to the user, asked again every 20 seconds and when one arrives. */
function MyInvitations({ onJoined }: { onJoined: (workspaceId: string) => void }) {
  const [invites, setInvites] = useState<MyInvite[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const load = useCallback(() => {
    teamMyInvites().then(
      (list) => {
        setInvites(list);
        setError(null);
      },
      (e) => setError(message(e)),
    );
  }, []);
  useEffect(() => {
    load();
    const timer = window.setInterval(load, INVITES_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [load]);
  useShellEvent("calendar-invites-changed", load);

  const answer = async (invite: MyInvite, accept: boolean) => {
    setBusy(invite.id);
    try {
      if (accept) onJoined(await teamAcceptInvite(invite.id));
      else await teamDeclineInvite(invite.id);
      setError(null);
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(null);
      load();
    }
  };

  if (!invites.length && !error) return null;
  return (
    <section aria-label="Invitations for you" className="mb-6 rounded-lg bg-card p-4">
      <h2 className="mb-2 text-base font-semibold">Invitations for you</h2>
      {error ? <p role="alert" className="mb-2 text-sm text-danger">{error}</p> : null}
      <ul className="space-y-2">
        {invites.map((invite) => (
          <li key={invite.id} className="flex items-start gap-3">
            <div className="flex-1">
              <div className="font-medium">{invite.workspaceName ?? "A shared workspace"}</div>
              <div className="text-sm text-ink-2">
                {`${invite.invitedByEmail ?? "Someone"} invited you as ${roleLabel(invite.role)}`}
              </div>
              {invite.message ? <p className="mt-1 text-sm">{invite.message}</p> : null}
            </div>
            <button type="button" className={primary} disabled={busy !== null} onClick={() => void answer(invite, true)}>
              {busy === invite.id ? "Joining…" : "Accept"}
            </button>
            <button type="button" className={button} disabled={busy !== null} onClick={() => void answer(invite, false)}>
              Decline
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** The address field of an invitation, offering team contacts once two characters are typed. */
export function InviteForm({ workspaceId, workspaceName, onSent }: { workspaceId: string; workspaceName: string; onSent: () => void }) {
  const [email, setEmail] = useState("");
  const [role, setRole] = useState<string>("member");
  const [note, setNote] = useState("");
  const [offered, setOffered] = useState<TeamContact[]>([]);
  const [status, setStatus] = useState<{ error: boolean; text: string } | null>(null);
  const [sending, setSending] = useState(false);
  useEffect(() => {
    if (!wantsSuggestions(email)) {
      setOffered([]);
      return;
    }
    let live = true;
    const timer = window.setTimeout(() => {
      teamContacts(email.trim()).then(
        (found) => live && setOffered(suggestions(found, [email])),
        () => live && setOffered([]),
      );
    }, SUGGEST_AFTER_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [email]);

  const send = async () => {
    if (!email.trim()) {
      setStatus({ error: true, text: "Enter the address to invite." });
      return;
    }
    setSending(true);
    try {
      const sent = await teamInvite(workspaceId, email, role, workspaceName, null, note.trim() ? note : null, null);
      setStatus({
        error: false,
        text: sent.hasAccount ? `Invitation sent to ${email.trim()}.` : `${email.trim()} has no Tovelin account yet — the invitation waits until they sign up.`,
      });
      setEmail("");
      setNote("");
      onSent();
    } catch (e) {
      setStatus({ error: true, text: message(e) });
    } finally {
      setSending(false);
    }
  };

  return (
    <form
      aria-label="Invite someone"
      className="mt-4 space-y-2"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <div className="flex items-center gap-2">
        <input
          aria-label="Email address"
          className={`${inputClass} min-w-0 flex-1`}
          value={email}
          list={`contacts-${workspaceId}`}
          onChange={(e) => setEmail(e.target.value)}
          placeholder="name@example.com"
        />
        <datalist id={`contacts-${workspaceId}`}>
          {offered.map((c) => (
            <option key={c.email} value={c.email}>
              {c.name ?? c.email}
            </option>
          ))}
        </datalist>
        <select aria-label="Role" className={selectClass} value={role} onChange={(e) => setRole(e.target.value)}>
          {ROLE_CHOICES.map((r) => (
            <option key={r} value={r}>
              {roleLabel(r)}
            </option>
          ))}
        </select>
      </div>
      <textarea aria-label="Personal note" className={`${inputClass} block w-full`} value={note} onChange={(e) => setNote(e.target.value)} placeholder="A note (optional)" />
      {status ? (
        <p role={status.error ? "alert" : "status"} className={`text-sm ${status.error ? "text-danger" : "text-ink-2"}`}>
          {status.text}
        </p>
      ) : null}
      <button type="submit" className={primary} disabled={sending}>
        {sending ? "Sending…" : "Send invitation"}
      </button>
    </form>
  );
}

/** A member's job role: a free label, saved trimmed when the field loses focus and only when it changed. */
function JobRoleField({ value, editable, onSave }: { value: string; editable: boolean; onSave: (role: string) => void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  if (!editable) return <span className="text-xs text-ink-3">{value || "Not set"}</span>;
  return (
    <input
      aria-label="Job role"
      title="e.g. Designer, Developer - used to filter people when assigning work"
      placeholder="Not set"
      className={`${smallInputClass} w-32`}
      list="job-roles"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => {
        const trimmed = text.trim();
        if (trimmed !== value) onSave(trimmed);
      }}
    />
  );
}

function BudgetEditor({ onSave }: { onSave: (hours: number | null, costMinor: number | null) => Promise<void> }) {
  const [kind, setKind] = useState<"none" | "hours" | "money">("none");
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    if (kind === "none") return onSave(null, null);
    if (kind === "hours") {
      if (!/^\d+$/.test(text.trim())) return setError("Enter whole hours.");
      return onSave(Number(text.trim()), null);
    }
    const parsed = parseMoney(text);
    if (!parsed.ok) return setError(parsed.error);
    return onSave(null, parsed.minor);
  };
  return (
    <span className="inline-flex items-center gap-1">
      <select aria-label="Budget kind" value={kind} onChange={(e) => setKind(e.target.value as typeof kind)} className={smallSelectClass}>
        <option value="none">No budget</option>
        <option value="hours">Hours</option>
        <option value="money">Amount</option>
      </select>
      {kind !== "none" ? <input aria-label="Budget" className={`${smallInputClass} w-20`} value={text} onChange={(e) => setText(e.target.value)} /> : null}
      <button type="button" className={smallButton} onClick={() => void save().then(() => setError(null), (e) => setError(message(e)))}>
        Set
      </button>
      {error ? <span role="alert" className="text-xs text-danger">{error}</span> : null}
    </span>
  );
}

/** One workspace's team: members with their roles and budgets, invitations, former members (also the workspace window's team page). */
export function TeamPanel({ membership, name, onLeft }: { membership: FullMembership; name: string; onLeft: () => void }) {
  const workspaceId = membership.workspaceId;
  const [roster, setRoster] = useState<TeamRoster | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [jobRoles, setJobRoles] = useState<Record<string, string>>({});
  const load = useCallback(() => {
    teamRosterOf(workspaceId).then(setRoster, (e) => setError(message(e)));
    memberRolesList(workspaceId).then(
      (list) => setJobRoles(Object.fromEntries(list.map((r) => [r.accountId, r.role]))),
      () => setJobRoles({}),
    );
  }, [workspaceId]);
  useShellEvent("member-roles-changed", (e) => {
    if (e.payload === workspaceId) load();
  });
  useEffect(load, [load]);

  const act = async (action: () => Promise<unknown>, after: () => void = load) => {
    try {
      await action();
      setError(null);
      after();
    } catch (e) {
      setError(message(e));
    }
  };

  // The departing member's open calendar work goes to the owner first; the user confirms when any moves.
  const removeWithHandover = async (m: TeamRosterMember) => {
    const owner = roster?.activeMembers.find((x) => x.role === "owner") ?? null;
    const counts = await teamReassignDeparting(workspaceId, m.accountId, m.email, owner?.accountId ?? null, true);
    if (counts.tasks + counts.events > 0) {
      const to = owner ? displayName(owner) : "you";
      if (!window.confirm(`Remove ${displayName(m)}? ${counts.tasks} task(s) and ${counts.events} event(s) of theirs move to ${to}.`)) return;
      await teamReassignDeparting(workspaceId, m.accountId, m.email, owner?.accountId ?? null, false);
    }
    await removeTeamMember(workspaceId, m.accountId);
  };

  if (!roster) return error ? <p role="alert" className="text-danger">{error}</p> : <p className="text-ink-2">Loading the team…</p>;
  const owner = roster.myRole === "owner";
  return (
    <div>
      {error ? <p role="alert" className="mb-2 text-sm text-danger">{error}</p> : null}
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
          className={`${button} mt-4 text-danger`}
          onClick={() => window.confirm(`Leave ${name}? Its data is removed from this computer.`) && void act(() => teamLeave(workspaceId), onLeft)}
        >
          Leave team
        </button>
      ) : null}
      <FreeBusyPanel workspaceId={workspaceId} roster={roster} />
    </div>
  );
}

const clock = (unix: number) => new Date(unix * 1000).toLocaleString(undefined, { weekday: "short", hour: "2-digit", minute: "2-digit" });

/** When the members are busy over the next day, and the stretches in which everyone is free. */
function FreeBusyPanel({ workspaceId, roster }: { workspaceId: string; roster: TeamRoster }) {
  const [slots, setSlots] = useState<Array<[number, number]> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const ids = useMemo(() => roster.activeMembers.map((m) => m.accountId), [roster]);
  const look = async () => {
    const from = Math.floor(Date.now() / 1000);
    const to = from + 24 * 3600;
    try {
      const answer = await teamFreeBusy(workspaceId, ids, from, to);
      setSlots(freeSlotsOf(answer.people, from, to));
      setError(null);
    } catch (e) {
      setError(message(e));
    }
  };
  return (
    <section aria-label="Free time" className="mt-4">
      <button type="button" className={button} onClick={() => void look()}>
        Find a time for everyone
      </button>
      {error ? <p role="alert" className="text-sm text-danger">{error}</p> : null}
      {slots ? (
        slots.length ? (
          <ul className="mt-2 text-sm">
            {slots.slice(0, 5).map(([s, e]) => (
              <li key={s}>{`${clock(s)} – ${clock(e)}`}</li>
            ))}
          </ul>
        ) : (
          <p className="mt-2 text-sm text-ink-2">Nobody shares a free half hour in the next day.</p>
        )
      ) : null}
    </section>
  );
}

/** The Home window's team view: invitations for the user, each team the user is in, working hours. */
export function TeamsScreen({ initialTeam }: { initialTeam?: string } = {}) {
  const [memberships, setMemberships] = useState<FullMembership[] | null>(null);
  const [names, setNames] = useState<Record<string, string>>({});
  const [active, setActive] = useState<string[]>([]);
  // A card's "Manage team" opens this view on its workspace's team.
  const [chosen, setChosen] = useState<string | null>(initialTeam ?? null);
  const [soloChosen, setSoloChosen] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [joined, setJoined] = useState<string | null>(null);
  const load = useCallback(() => {
    teamMembershipsFull().then(
      (list) => {
        setMemberships(list);
        setChosen((c) => (c && list.some((m) => m.workspaceId === c) ? c : (list[0]?.workspaceId ?? null)));
      },
      (e) => setError(message(e)),
    );
    listWorkspaces().then(
      (list) => {
        setNames(Object.fromEntries(list.map((w) => [w.id, w.name])));
        setActive(list.filter((w) => !w.archivedAt).map((w) => w.id));
      },
      () => setNames({}),
    );
  }, []);
  useEffect(load, [load]);
  useShellEvent("sync-applied", load);

  const nameOf = (m: FullMembership) => names[m.workspaceId] ?? "Shared workspace";
  const current = memberships?.find((m) => m.workspaceId === chosen) ?? null;
  // A workspace nobody else is in yet has no team record: it is offered here so that its first
  // invitation can be sent (the team appears above once the service has it).
  const solo = memberships ? active.filter((id) => !memberships.some((m) => m.workspaceId === id)) : [];
  const soloCurrent = solo.find((id) => id === soloChosen) ?? solo[0] ?? null;
  return (
    <div className="h-full overflow-auto p-6">
      <h1 className="mb-4 text-xl font-semibold">Teams</h1>
      {joined ? <p role="status" className="mb-3 text-sm">{`You joined ${names[joined] ?? "the workspace"}.`}</p> : null}
      <MyInvitations
        onJoined={(id) => {
          setJoined(id || null);
          load();
        }}
      />
      {error ? <p role="alert" className="text-danger">{error}</p> : null}
      {memberships && !memberships.length ? (
        <p className="text-ink-2">
          {solo.length
            ? "You are not in any team yet. Invite someone to one of your workspaces below, or accept an invitation."
            : "You are not in any team yet. Accept an invitation, or make a workspace and invite someone to it here."}
        </p>
      ) : null}
      {memberships && memberships.length ? (
        <section aria-label="Your teams" className="rounded-lg bg-card p-4">
          <label className="mb-3 block text-sm">
            {"Team "}
            <select aria-label="Team" className={`${selectClass} ml-1`} value={chosen ?? ""} onChange={(e) => setChosen(e.target.value)}>
              {memberships.map((m) => (
                <option key={m.workspaceId} value={m.workspaceId}>
                  {`${nameOf(m)} (${roleLabel(m.role)}${m.memberCount > 1 ? `, ${m.memberCount} members` : ""}${m.pendingCount > 0 ? `, ${m.pendingCount} invited` : ""})`}
                </option>
              ))}
            </select>
          </label>
          {current ? (
            <TeamPanel
              key={current.workspaceId}
              membership={current}
              name={nameOf(current)}
              onLeft={() => {
                setChosen(null);
                load();
              }}
            />
          ) : null}
        </section>
      ) : null}
      {soloCurrent ? (
        <section aria-label="Invite to a workspace" className="mt-6 rounded-lg bg-card p-4">
          <h2 className="mb-2 text-base font-semibold">Bring someone into a workspace</h2>
          <label className="block text-sm">
            {"Workspace "}
            <select aria-label="Workspace" className={`${selectClass} ml-1`} value={soloCurrent} onChange={(e) => setSoloChosen(e.target.value)}>
              {solo.map((id) => (
                <option key={id} value={id}>
                  {names[id] ?? id}
                </option>
              ))}
            </select>
          </label>
          <InviteForm key={soloCurrent} workspaceId={soloCurrent} workspaceName={names[soloCurrent] ?? ""} onSent={load} />
        </section>
      ) : null}
      <AvailabilityForm />
    </div>
  );
}
