// The multi-step flows behind the archive, restore and delete-forever dialogs. Each step is
// awaited in turn; the steps whose failure is harmless go on with the next one.
import {
  archiveWorkspace,
  cfmCall,
  cfmTopLevel,
  clearArchivedRoster,
  closeWorkspace,
  deleteTimeEntries,
  deleteWorkspacePermanently,
  homeTeamInvite,
  listOpenWorkspaces,
  listTimeEntries,
  purgeCloudSegments,
  teamRemoveMember,
  teamRoster,
  unarchiveWorkspace,
} from "../../ipc/home";
import { getArchivedRoster, setArchivedRoster } from "../../ipc/workspaces";
import { reinviteRole } from "../../domain/home";

export interface RosterEntry {
  email: string;
  name: string | null;
  role: string;
  permissions: unknown;
  workspaceIds: string[];
}

const ignore = () => undefined;

/**
 * Archives the workspace (ids[0]) with its active sub-workspaces: removes the non-owner members
 * of shared ones and keeps them as the archived roster, closes the open windows, then archives.
 * Rejects only when the archive itself fails.
 */
export async function archiveFlow(
  ids: readonly string[],
  memberCounts: ReadonlyMap<string, number> | null,
  openIds: readonly string[] | null,
): Promise<void> {
  const removed: RosterEntry[] = [];
  for (const id of ids) {
    if (memberCounts && !((memberCounts.get(id) ?? 0) > 1)) continue;
    let roster;
    try {
      roster = await teamRoster(id);
    } catch {
      continue;
    }
    for (const m of roster.members ?? []) {
      if (m.role === "owner" || (m.status !== undefined && m.status !== "active")) continue;
      let entry = removed.find((e) => e.email === m.email);
      if (!entry) {
        entry = { email: m.email, name: m.name ?? null, role: m.role, permissions: m.permissions ?? null, workspaceIds: [] };
        removed.push(entry);
      }
      entry.workspaceIds.push(id);
      if (m.accountId) await teamRemoveMember(id, m.accountId).catch(ignore);
    }
  }
  if (removed.length > 0) await setArchivedRoster(ids[0]!, removed).catch(ignore);
  const open = openIds ?? (await listOpenWorkspaces().catch(() => [] as string[]));
  for (const id of ids) if (open.includes(id)) await closeWorkspace(id).catch(ignore);
  await archiveWorkspace(ids[0]!);
}

/** The stored roster of an archived workspace as entries; none when absent or unreadable. */
export async function readRoster(workspaceId: string): Promise<RosterEntry[]> {
  const raw = await getArchivedRoster(workspaceId).catch(() => null);
  if (!raw) return [];
  return raw.flatMap((item) => {
    if (typeof item !== "object" || item === null) return [];
    const r = item as Record<string, unknown>;
    if (typeof r.email !== "string") return [];
    return [
      {
        email: r.email,
        name: typeof r.name === "string" && r.name ? r.name : null,
        role: typeof r.role === "string" ? r.role : "member",
        permissions: r.permissions ?? null,
        workspaceIds: Array.isArray(r.workspaceIds) ? r.workspaceIds.filter((x): x is string => typeof x === "string") : [],
      },
    ];
  });
}

/** Restores the workspace and invites back the chosen former members, then forgets the roster. */
export async function restoreWithRoster(workspaceId: string, workspaceName: string, invite: readonly RosterEntry[]): Promise<void> {
  await unarchiveWorkspace(workspaceId);
  for (const entry of invite) {
    const target = entry.workspaceIds.includes(workspaceId) ? workspaceId : (entry.workspaceIds[0] ?? workspaceId);
    await homeTeamInvite({
      workspaceId: target,
      email: entry.email,
      role: reinviteRole(entry.role),
      workspaceName,
      permissions: entry.permissions ?? null,
      message: null,
      workspaceIds: entry.workspaceIds.length ? [...entry.workspaceIds] : null,
    }).catch(ignore);
  }
  await clearArchivedRoster(workspaceId).catch(ignore);
}

/**
 * Deletes the workspace (ids[0]) and its sub-workspaces for good: their cloud files, their time
 * entries and cloud segments first, then the records. Rejects only when the delete fails.
 */
export async function deleteForeverFlow(ids: readonly string[]): Promise<void> {
  for (const id of ids) {
    let listing;
    try {
      listing = await cfmTopLevel(id);
    } catch {
      continue;
    }
    for (const folder of listing.folders ?? []) {
      await cfmCall("cfm_delete_folder", { id: folder.id }).catch(ignore);
      await cfmCall("cfm_purge_folder", { folderId: folder.id }).catch(ignore);
    }
    for (const file of listing.files ?? []) {
      await cfmCall("cfm_delete_file", { id: file.id }).catch(ignore);
      await cfmCall("cfm_purge_file", { fileId: file.id }).catch(ignore);
    }
  }
  for (const id of ids) {
    try {
      const entries = await listTimeEntries(id);
      if (entries.length) await deleteTimeEntries(id, entries.map((e) => e.id));
    } catch {
      // Nothing tracked there, or time tracking is not available: the records still go.
    }
  }
  await purgeCloudSegments([...ids]).catch(ignore);
  await deleteWorkspacePermanently(ids[0]!);
}
