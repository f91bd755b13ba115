import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { listWorkspaces } from "../../ipc/workspaces";
import { teamMembershipsFull, type FullMembership } from "../../ipc/teams";
import { roleLabel } from "../../domain/teams";
import { AvailabilityForm } from "../../components/settings/AvailabilityForm";
import { selectClass } from "../../components/controls";
import { InviteForm } from "./InviteForm";
import { MyInvitations } from "./MyInvitations";
import { TeamPanel } from "./TeamPanel";
import { message } from "./teamMessage";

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
              onChanged={load}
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
