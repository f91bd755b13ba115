// Where the files screen is: its folder trail (and the way forward again), its section, and the
// workspaces it lists; how it starts and how the person moves about.
import { useEffect, useRef, useState, type RefObject } from "react";
import { errorText } from "../../domain/format";
import { useShellEvent } from "../../hooks/useShellEvent";
import type { CloudFolderRecord } from "../../ipc/cloud_files";
import type { Workspace } from "../../ipc/workspaces";
import type { Section } from "./filesModel";
import { readStart, takeStart, type EarlyListing } from "./filesStart";
import type { Crumb, Place } from "./filesTypes";

export function useFilesPlace({
  workspaceId,
  initialFolder,
  embedded,
  live,
  setError,
}: {
  workspaceId: string | undefined;
  initialFolder: string | null;
  embedded: boolean;
  live: RefObject<boolean>;
  setError(text: string | null): void;
}) {
  const [trail, setTrail] = useState<Crumb[]>([]);
  const [forward, setForward] = useState<Crumb[]>([]);
  const [section, setSection] = useState<Section>("files");
  const [holder, setHolder] = useState<string | null>(null);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const current = trail[trail.length - 1] ?? null;
  const root = trail[0] ?? null;
  const place: Place | null = current && current.id !== null && current.workspaceId !== null ? { workspaceId: current.workspaceId, folderId: current.id } : null;
  // Root folders made sure of at the start or while listing; a listing of one shows its sub-workspaces.
  const knownRoots = useRef(new Set<string>());

  // The start's reads are asked while the page loads the screen, or as the screen first renders;
  // the first start takes them, a later one (another workspace or folder asked for) reads anew.
  const [firstReads] = useState(() => ({ workspaceId, initialFolder, reads: takeStart(workspaceId, initialFolder) }));
  const firstTaken = useRef(false);
  // The first listing of the start place, taken by the screen's first listing of that place.
  const firstListing = useRef<EarlyListing | null>(null);
  useEffect(() => {
    const early = !firstTaken.current && firstReads.workspaceId === workspaceId && firstReads.initialFolder === initialFolder;
    firstTaken.current = true;
    const reads = early ? firstReads.reads : readStart(workspaceId, initialFolder);
    // A start left behind (another workspace asked for meanwhile) shows nothing.
    let latest = true;
    const showing = () => latest && live.current;
    reads.workspaces.then(
      (all) => all && showing() && setWorkspaces(all),
      () => undefined,
    );
    reads.holder.then(
      (id) => id !== null && showing() && setHolder(id),
      () => undefined,
    );
    reads.start.then(
      (start) => {
        if (!showing()) return;
        for (const id of start.roots) knownRoots.current.add(id);
        firstListing.current = start.listing;
        setTrail(start.trail);
      },
      (e: unknown) => showing() && setError(errorText(e)),
    );
    return () => {
      latest = false;
    };
  }, [workspaceId, initialFolder, live, setError, firstReads]);

  // The tab layer asks a files page that is open already to start again from its root.
  useShellEvent(
    "cfm-reset",
    (e) => {
      if (workspaceId === undefined || e.payload.workspaceId !== workspaceId) return;
      setForward([]);
      setTrail((t) => t.slice(0, 1));
    },
    !embedded,
  );

  // A folder opened from the sidebar or a listing; in the archived section the trail stays there.
  // A double-click on a folder's name is a click that already opened it and then the row's
  // double-click: the folder shown is not opened inside itself again.
  const openFolder = (folder: CloudFolderRecord) => {
    if (section !== "archived") setSection("files");
    setForward([]);
    const crumb = { id: folder.id, name: folder.name, workspaceId: folder.workspaceId ?? current?.workspaceId ?? null };
    setTrail((t) => (t[t.length - 1]?.id === folder.id ? t : [...t, crumb]));
  };
  const chooseSection = (next: Section) => {
    if (next === "archived") {
      setForward([]);
      setTrail((t) => t.slice(0, 1));
    }
    setSection(next);
  };
  const back = () => {
    const last = trail[trail.length - 1];
    if (!last || trail.length < 2) return;
    setForward([last, ...forward]);
    setTrail(trail.slice(0, -1));
  };
  const ahead = () => {
    const [next, ...rest] = forward;
    if (!next) return;
    setForward(rest);
    setTrail([...trail, next]);
  };
  /** A crumb of the trail chosen: the trail ends there. */
  const backTo = (index: number) => {
    setForward([]);
    setTrail(trail.slice(0, index + 1));
  };

  return { trail, forward, section, holder, workspaces, current, root, place, knownRoots, firstListing, openFolder, chooseSection, back, ahead, backTo };
}
