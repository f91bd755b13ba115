// The capacity of a workspace's members for one week on the viewer's clocks: each member's working
// time from their own working hours, the part of it they are busy and what is left free, best placed
// first, with their job roles to filter by.
import { useCallback, useEffect, useMemo, useState } from "react";
import { OthersText } from "../../components/OthersText";
import { useShellEvent } from "../../hooks/useShellEvent";
import { memberRolesList, teamFreeBusy, teamRosterOf, type FreeBusy, type TeamRoster } from "../../ipc/teams";
import { byMostFree, capacityOf, displayName, hoursText, weekOf } from "../../domain/teams";
import { plainButton, selectClass } from "../../components/controls";
import { dateTimeText } from "../../domain/intlFormats";

const message = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : "Something went wrong.");

const viewerZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";

const dayText = (unix: number, tz: string) =>
  dateTimeText(unix * 1000, undefined, { timeZone: tz, weekday: "short", day: "numeric", month: "short", year: "numeric" });

export function CapacityView({ workspaceId }: { workspaceId: string }) {
  const zone = useMemo(viewerZone, []);
  const [shift, setShift] = useState(0);
  const week = useMemo(() => weekOf(Math.floor(Date.now() / 1000), zone, shift), [zone, shift]);
  const [roster, setRoster] = useState<TeamRoster | null>(null);
  const [jobRoles, setJobRoles] = useState<Record<string, string>>({});
  const [answer, setAnswer] = useState<{ from: number; freeBusy: FreeBusy } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [roleFilter, setRoleFilter] = useState("");

  const loadPeople = useCallback(() => {
    teamRosterOf(workspaceId).then(setRoster, (e) => setError(message(e)));
    memberRolesList(workspaceId).then(
      (list) => setJobRoles(Object.fromEntries(list.map((r) => [r.accountId, r.role]))),
      () => setJobRoles({}),
    );
  }, [workspaceId]);
  useEffect(loadPeople, [loadPeople]);
  useShellEvent("member-roles-changed", (e) => {
    if (e.payload === workspaceId) loadPeople();
  });

  useEffect(() => {
    if (!roster) return undefined;
    // An answer for a week the user has already left is dropped.
    let live = true;
    teamFreeBusy(
      workspaceId,
      roster.activeMembers.map((m) => m.accountId),
      week.from,
      week.to,
    ).then(
      (freeBusy) => {
        if (!live) return;
        setAnswer({ from: week.from, freeBusy });
        setError(null);
      },
      (e) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
  }, [workspaceId, roster, week]);

  const rows = useMemo(() => {
    if (!roster || !answer || answer.from !== week.from) return null;
    return byMostFree(
      roster.activeMembers.map((m) => {
        const person = answer.freeBusy.people.find((p) => p.accountId === m.accountId) ?? null;
        return {
          accountId: m.accountId,
          name: displayName(m),
          jobRole: jobRoles[m.accountId] ?? "",
          tz: person?.availability.tz ?? null,
          shared: person !== null,
          capacity: person ? capacityOf(person.availability, person.busy, week.from, week.to) : null,
        };
      }),
    );
  }, [roster, answer, jobRoles, week]);
  const roles = [...new Set(Object.values(jobRoles).filter((r) => r))].sort((a, b) => a.localeCompare(b));
  // A job role nobody holds any more filters nobody out.
  const filter = roles.includes(roleFilter) ? roleFilter : "";
  const shown = rows?.filter((r) => !filter || r.jobRole === filter) ?? null;

  return (
    <div className="flex h-full flex-col overflow-auto p-6">
      <h1 className="mb-4 text-xl font-semibold">Capacity</h1>
      <div className="mb-3 flex flex-wrap items-center gap-2 text-sm">
        <button type="button" className={plainButton} onClick={() => setShift((s) => s - 1)}>
          Previous week
        </button>
        <span aria-label="Week" className="font-medium">{`${dayText(week.from, zone)} – ${dayText(week.to - 1, zone)}`}</span>
        <button type="button" className={plainButton} onClick={() => setShift((s) => s + 1)}>
          Next week
        </button>
        <label className="ml-auto">
          {"Job role "}
          <select aria-label="Job role" className={`${selectClass} ml-1`} value={filter} onChange={(e) => setRoleFilter(e.target.value)}>
            <option value="">All job roles</option>
            {roles.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
        </label>
      </div>
      {error ? <p role="alert" className="mb-2 text-sm text-danger">{error}</p> : null}
      {!shown ? (
        error ? null : <p className="text-ink-2">Loading the team's hours…</p>
      ) : shown.length ? (
        <table className="w-full rounded-lg bg-card text-sm [&_td]:px-3 [&_td]:py-2 [&_td]:align-top [&_th]:px-3 [&_th]:py-2 [&_th]:font-medium">
          <thead>
            <tr className="border-b border-line text-left text-xs text-ink-3">
              <th>Member</th>
              <th>Job role</th>
              <th className="text-right">Working</th>
              <th className="text-right">Busy</th>
              <th className="text-right">Free</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((r) => (
              <tr key={r.accountId} className="border-b border-line last:border-b-0">
                <td>
                  <div>
                    <OthersText text={r.name} />
                  </div>
                  {r.tz && r.tz !== zone ? <div className="text-xs text-ink-3">{`Works on ${r.tz} time`}</div> : null}
                </td>
                <td>{r.jobRole || <span className="text-ink-3">Not set</span>}</td>
                {r.capacity ? (
                  <>
                    <td className="text-right">{hoursText(r.capacity.workingSeconds)}</td>
                    <td className="text-right">{hoursText(r.capacity.busySeconds)}</td>
                    <td className="text-right font-medium">{hoursText(r.capacity.freeSeconds)}</td>
                  </>
                ) : (
                  <td colSpan={3} className="text-right text-ink-3">
                    {r.shared ? "Working hours cannot be read" : "No working hours shared"}
                  </td>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p className="text-ink-2">{filter ? `Nobody in this team has the job role ${filter}.` : "Nobody is in this team yet."}</p>
      )}
      <p className="mt-3 text-xs text-ink-3">Busy counts only time inside each member's working hours; the most free time comes first.</p>
    </div>
  );
}
