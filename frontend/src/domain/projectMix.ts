import type { TimeEntry } from "../ipc/timesheet";
import { durationOf } from "./timeRounding";

export interface ProjectRow {
  key: string;
  label: string;
  unknown: boolean;
  seconds: number;
  value: number;
}

/**
 * Entries grouped by project: one group per known project, one for projects this computer cannot
 * name, and "No project" last; the others by time, largest first. A repeated name gets a counter
 * from its second occurrence on.
 */
export function projectMix(
  entries: readonly TimeEntry[],
  valueOf: (e: TimeEntry) => number,
  projectNames: ReadonlyMap<string, string>,
): ProjectRow[] {
  const groups = new Map<string, ProjectRow>();
  for (const e of entries) {
    const known = e.projectId != null && projectNames.has(e.projectId);
    const key = e.projectId == null ? "none" : known ? `p:${e.projectId}` : "unknown";
    const label = e.projectId == null ? "No project" : known ? projectNames.get(e.projectId)! : "Unknown project";
    const row = groups.get(key) ?? { key, label, unknown: key === "unknown", seconds: 0, value: 0 };
    row.seconds += durationOf(e);
    row.value += valueOf(e);
    groups.set(key, row);
  }
  const rows = [...groups.values()].sort((a, b) => {
    if ((a.key === "none") !== (b.key === "none")) return a.key === "none" ? 1 : -1;
    return b.seconds - a.seconds;
  });
  const seen = new Map<string, number>();
  return rows.map((r) => {
    const n = (seen.get(r.label) ?? 0) + 1;
    seen.set(r.label, n);
    return n > 1 ? { ...r, label: `${r.label} (${n})` } : r;
  });
}

