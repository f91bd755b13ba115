import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { memberRolesList, teamRosterOf, type TeamRoster } from "../../ipc/teams";
import { message } from "./teamMessage";

/** One team's roster with each member's job role, asked again when the job roles change. */
export function useTeamRoster(workspaceId: string) {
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
  return { roster, jobRoles, error, setError, load };
}
