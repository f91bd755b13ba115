// What the files screen reads before it can show its first rows, asked while the page loads the
// screen or as it first renders (not after its first layout and commit), and side by side where one read does not need another's
// answer: the workspace, the lock holder and the workspaces at once; then the root, made sure of
// under the workspace's name; then the first folder's listing, asked the moment its place is known
// rather than after the screen has drawn its trail.
import { cfmEnsureRoot, cfmHolder, cfmListing, cfmListingInPages, type FolderListing } from "../../ipc/cloud_files";
import { getWorkspace, listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { ALL_FILES, notArchived, type Crumb } from "./filesTypes";

/**
 * A folder's listing read in pages, asked before anyone shows it. `take` hands the first page to
 * `onFirst` (at once when it is here already) and answers the whole listing.
 */
export interface EarlyListing {
  workspaceId: string;
  folderId: string;
  take(onFirst: (first: FolderListing) => void): Promise<FolderListing>;
}

export function earlyListing(workspaceId: string, folderId: string): EarlyListing {
  let first: FolderListing | null = null;
  let deliver: ((first: FolderListing) => void) | null = null;
  const whole = cfmListingInPages(workspaceId, folderId, (page) => {
    first = page;
    deliver?.(page);
  });
  // Left untaken (the person moved on first), its failure is nobody's to report.
  whole.catch(() => undefined);
  return {
    workspaceId,
    folderId,
    take(onFirst) {
      if (first) onFirst(first);
      deliver = onFirst;
      return whole;
    },
  };
}

export interface FilesStart {
  trail: Crumb[];
  /** Root folders made sure of: a listing of one shows its sub-workspaces beside its folders. */
  roots: string[];
  /** The start place's listing, already asked; none above every workspace. */
  listing: EarlyListing | null;
}

export interface StartReads {
  start: Promise<FilesStart>;
  /** Null when they could not be read: the screen goes on without them. */
  workspaces: Promise<Workspace[] | null>;
  holder: Promise<string | null>;
}

/**
 * The workspace page starts at the workspace's root, named after the workspace when the store
 * makes it; an initial folder counts only when it is one of the root's own folders. The Home
 * window starts above every workspace, with the root of each workspace that is not archived.
 */
export function readStart(workspaceId: string | undefined, initialFolder: string | null): StartReads {
  const workspaces = listWorkspaces();
  const holder = cfmHolder().catch(() => null);
  if (workspaceId === undefined) {
    const start = workspaces.then(async (all) => {
      const roots = await Promise.all(all.filter(notArchived).map((w) => cfmEnsureRoot(w.id, w.name).catch(() => null)));
      return { trail: [ALL_FILES], roots: roots.flatMap((made) => (made ? [made.id] : [])), listing: null };
    });
    return { start, workspaces: workspaces.catch(() => null), holder };
  }
  const known = workspaces.catch(() => null);
  const start = (async () => {
    const workspace = await getWorkspace(workspaceId);
    const made = await cfmEnsureRoot(workspaceId, workspace.name);
    const trail: Crumb[] = [{ id: made.id, name: made.name ?? workspace.name, workspaceId }];
    if (initialFolder && initialFolder !== made.id) {
      const inRoot = await cfmListing(workspaceId, made.id).catch(() => null);
      const found = inRoot?.folders.find((f) => f.id === initialFolder);
      if (found) trail.push({ id: found.id, name: found.name, workspaceId });
    }
    const place = trail[trail.length - 1]?.id ?? made.id;
    const listing = earlyListing(workspaceId, place);
    // The trail is shown with the workspaces known, so that its first listing is the only one (a
    // root's listing shows the sub-workspaces beside its folders, and would be read again).
    await known;
    return { trail, roots: [made.id], listing };
  })();
  return { start, workspaces: known, holder };
}

let ahead: { workspaceId: string; initialFolder: string | null; reads: StartReads } | null = null;

/** The page's address names the files of `workspaceId`: the start's reads are asked now. */
export function askAhead(workspaceId: string, initialFolder: string | null): void {
  ahead = { workspaceId, initialFolder, reads: readStart(workspaceId, initialFolder) };
}

/** The reads asked ahead when they are for this start (taken once), else reads asked now. */
export function takeStart(workspaceId: string | undefined, initialFolder: string | null): StartReads {
  const early = ahead;
  ahead = null;
  return early && early.workspaceId === workspaceId && early.initialFolder === initialFolder ? early.reads : readStart(workspaceId, initialFolder);
}
