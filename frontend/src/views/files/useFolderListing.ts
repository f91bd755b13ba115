// What the files screen lists at its place: the folders and files there (or of its section), the
// storage used, and whether the person may see them; listed again on each move, quietly every few
// seconds and after each upload.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { errorText } from "../../domain/format";
import { keepHeld } from "../../hooks/usePagedRows";
import {
  cfmEnsureRoot,
  cfmListingInPages,
  cfmRecentFiles,
  cfmStarredFiles,
  cfmTrash,
  cfmUsage,
  type CloudFileRecord,
  type CloudFolderRecord,
  type FolderListing,
} from "../../ipc/cloud_files";
import { teamMemberships } from "../../ipc/teams";
import type { Workspace } from "../../ipc/workspaces";
import { isNoAccess, type Section } from "./filesModel";
import type { EarlyListing } from "./filesStart";
import { notArchived, type Crumb } from "./filesTypes";
import { failureText } from "./transfers";

const QUIET_REFRESH_MS = 8000;
const QUIET_MIN_GAP_MS = 1200;

const recordId = (record: { id: string }) => record.id;

export function useFolderListing({
  workspaceId,
  current,
  section,
  workspaces,
  knownRoots,
  firstListing,
  live,
  setError,
  onFullListing,
}: {
  workspaceId: string | undefined;
  current: Crumb | null;
  section: Section;
  workspaces: Workspace[];
  knownRoots: RefObject<Set<string>>;
  /** The start place's listing asked with the screen's first render: its first full listing takes it. */
  firstListing: RefObject<EarlyListing | null>;
  live: RefObject<boolean>;
  setError(text: string | null): void;
  /** A full listing begins: what was chosen in the last one goes. */
  onFullListing(): void;
}) {
  const [folders, setHeldFolders] = useState<CloudFolderRecord[]>([]);
  const [files, setHeldFiles] = useState<CloudFileRecord[]>([]);
  const [usage, setUsage] = useState<{ bytesStored: number; cap: number } | null>(null);
  // A listing read again keeps each record that reads the same as the object shown, and the list
  // shown when nothing changed: the quiet refresh of a big folder then renders nothing, and the
  // whole listing after its first page redraws only the rows that are new.
  const setFolders = useCallback((fresh: CloudFolderRecord[]) => setHeldFolders((held) => keepHeld(held, fresh, recordId)), []);
  const setFiles = useCallback((fresh: CloudFileRecord[]) => setHeldFiles((held) => keepHeld(held, fresh, recordId)), []);
  const [noAccess, setNoAccess] = useState(false);
  const listingRound = useRef(0);
  const usageRounds = useRef(0);

  // `quiet`: the periodic and after-upload refresh keeps the selection and reports only a refusal.
  const load = useCallback(
    (quiet: boolean) => {
      if (!current) return;
      const fetch = async (): Promise<{ folders: CloudFolderRecord[]; files: CloudFileRecord[] }> => {
        if (section === "recent") return { folders: [], files: await cfmRecentFiles(workspaceId) };
        if (section === "starred") return { folders: [], files: await cfmStarredFiles(workspaceId) };
        if (section === "shared") return { folders: await sharedRoots(), files: [] };
        if (section === "trash") return cfmTrash(workspaceId);
        // A big folder shows its first files while the rest is read (a full listing only: a quiet
        // refresh keeps what is shown until it has the whole folder).
        const showFirst = (first: FolderListing) => {
          if (quiet || stale()) return;
          setFolders(first.folders);
          setFiles(first.files);
          setNoAccess(false);
          setError(null);
        };
        const listing = await (early ? early.take(showFirst) : cfmListingInPages(current.workspaceId, current.id, showFirst));
        if (current.id !== null && current.workspaceId !== null && knownRoots.current.has(current.id))
          return { folders: [...listing.folders, ...(await subRoots(current.workspaceId, listing.folders))], files: listing.files };
        return listing;
      };
      // The root folder of each workspace shared with the user (in its owner's store, reached at
      // the user's files level); one whose files the user may not see is left out.
      const sharedRoots = async () => {
        const shared = new Set((await teamMemberships()).filter((m) => m.role !== "owner").map((m) => m.workspaceId));
        const made = await Promise.all(
          workspaces
            .filter((w) => shared.has(w.id) && notArchived(w))
            .map((w) => cfmEnsureRoot(w.id, w.name).then((f) => ({ id: f.id, name: f.name ?? w.name, workspaceId: w.id }), () => null)),
        );
        return made.flatMap((f) => (f ? [f] : []));
      };
      // The roots of the workspace's sub-workspaces that are not archived, made sure of and listed
      // beside its own folders; one that cannot be made is left out.
      const subRoots = async (parent: string, listed: CloudFolderRecord[]) => {
        const made = await Promise.all(
          workspaces
            .filter((w) => w.parentId === parent && notArchived(w))
            .map((w) => cfmEnsureRoot(w.id, w.name).then((f) => ({ id: f.id, name: f.name ?? w.name, workspaceId: w.id }), () => null)),
        );
        const have = new Set(listed.map((f) => f.id));
        return made.flatMap((f) => {
          if (!f) return [];
          knownRoots.current.add(f.id);
          if (have.has(f.id)) return [];
          have.add(f.id);
          return [f];
        });
      };
      if (!quiet) {
        onFullListing();
        listingRound.current += 1;
      }
      // Taken once, by a full listing of the very place it lists.
      const waiting = firstListing.current;
      const early = !quiet && section === "files" && waiting !== null && waiting.workspaceId === current.workspaceId && waiting.folderId === current.id ? waiting : null;
      if (!quiet) firstListing.current = null;
      // Only the answers of the latest full listing, or of quiet ones made since, are shown: an
      // earlier listing that answers late (another folder's, another section's) is dropped.
      const round = listingRound.current;
      const stale = () => !live.current || round !== listingRound.current;
      fetch().then(
        (listing) => {
          if (stale()) return;
          setFolders(listing.folders);
          setFiles(listing.files);
          setNoAccess(false);
          if (!quiet) setError(null);
        },
        (e: unknown) => {
          if (stale()) return;
          const text = errorText(e);
          if (isNoAccess(text)) {
            setFolders([]);
            setFiles([]);
            setNoAccess(true);
          } else if (!quiet) {
            setError(failureText(text));
          }
        },
      );
      // The store the place's files are in: a shared workspace's is its owner's, which the
      // uploads there fill. Only the newest answer is shown: two reads in flight (the periodic one
      // and the one after an upload) may answer out of order.
      const usageRound = ++usageRounds.current;
      cfmUsage(current.workspaceId ?? workspaceId).then(
        (u) =>
          live.current &&
          usageRound === usageRounds.current &&
          setUsage((held) => (held && held.bytesStored === u.bytesStored && held.cap === u.cap ? held : { bytesStored: u.bytesStored, cap: u.cap })),
        () => undefined,
      );
    },
    // The refs and callbacks given stay the same from render to render.
    [workspaceId, current, section, workspaces, knownRoots, firstListing, live, setError, onFullListing, setFolders, setFiles],
  );
  // Actions that end after the user has moved on list the place shown then, not the one they began in.
  const latestLoad = useRef(load);
  latestLoad.current = load;
  const reload = useCallback(() => latestLoad.current(false), []);
  // The quiet refresh runs at most once per 1,200 ms, however many uploads end.
  const lastQuiet = useRef(0);
  const quiet = useCallback(() => {
    if (Date.now() - lastQuiet.current < QUIET_MIN_GAP_MS) return;
    lastQuiet.current = Date.now();
    latestLoad.current(true);
  }, []);

  useEffect(() => load(false), [load]);
  useEffect(() => {
    const timer = window.setInterval(quiet, QUIET_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [quiet]);

  return { folders, files, usage, noAccess, reload, quiet };
}
