// Where the files screen is: its folder trail (and the way forward again), its section, and the
// workspaces it lists; how it starts and how the person moves about.
import { useEffect, useRef, useState, type RefObject } from "react";
import { errorText } from "../../domain/format";
import { useShellEvent } from "../../hooks/useShellEvent";
import { cfmEnsureRoot, cfmHolder, cfmListing, type CloudFolderRecord } from "../../ipc/cloud_files";
import { getWorkspace, listWorkspaces, type Workspace } from "../../ipc/workspaces";
import type { Section } from "./filesModel";
import { ALL_FILES, notArchived, type Crumb, type Place } from "./filesTypes";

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

  // The workspace page starts at the workspace's root, named after the workspace when the store
  // makes it; an initial folder counts only when it is one of the root's own folders. The Home
  // window starts above every workspace, with the root of each workspace that is not archived.
  useEffect(() => {
    const startPage = async (id: string) => {
      const workspace = await getWorkspace(id);
      const made = await cfmEnsureRoot(id, workspace.name);
      knownRoots.current.add(made.id);
      const start: Crumb[] = [{ id: made.id, name: made.name ?? workspace.name, workspaceId: id }];
      if (initialFolder && initialFolder !== made.id) {
        const inRoot = await cfmListing(id, made.id).catch(() => null);
        const found = inRoot?.folders.find((f) => f.id === initialFolder);
        if (found) start.push({ id: found.id, name: found.name, workspaceId: id });
      }
      if (live.current) setTrail(start);
    };
    const startAll = async () => {
      const all = await listWorkspaces();
      if (live.current) setWorkspaces(all);
      const roots = await Promise.all(all.filter(notArchived).map((w) => cfmEnsureRoot(w.id, w.name).catch(() => null)));
      for (const made of roots) if (made) knownRoots.current.add(made.id);
      if (live.current) setTrail([ALL_FILES]);
    };
    (workspaceId === undefined ? startAll() : startPage(workspaceId)).catch((e: unknown) => live.current && setError(errorText(e)));
    cfmHolder().then(
      (id) => live.current && setHolder(id),
      () => undefined,
    );
    if (workspaceId !== undefined)
      listWorkspaces().then(
        (all) => live.current && setWorkspaces(all),
        () => undefined,
      );
  }, [workspaceId, initialFolder, live, setError]);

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

  return { trail, forward, section, holder, workspaces, current, root, place, knownRoots, openFolder, chooseSection, back, ahead, backTo };
}
