// What the onboarding screen reads from the server's migration replies.

export interface MigrationOffer {
  workspaces: number | null;
  active: number | null;
  archived: number | null;
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function count(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) ? value : null;
}

/** The offer to bring data across, or null when there is nothing to offer. */
export function migrationOffer(status: unknown): MigrationOffer | null {
  const s = record(status);
  if (s.eligible !== true || s.alreadyMigrated === true) return null;
  return { workspaces: count(s.workspaces), active: count(s.workspacesActive), archived: count(s.workspacesArchived) };
}

/** The two counts of a run report the screen shows; absent ones are null. */
export function migratedCounts(report: unknown): { workspaces: number | null; timeSegments: number | null } {
  const counts = record(record(report).counts);
  return { workspaces: count(counts.workspaces), timeSegments: count(counts.time_segments) };
}

/** A stored choice, either "migrated" or "fresh", means the offer was answered before. */
export function choiceMade(stored: string | null): boolean {
  return stored !== null && stored !== "";
}
