import { z } from "zod";
import { invoke } from "./bridge";
import { getWorkspace } from "./workspaces";

const FileItem = z.looseObject({ id: z.string() });
const FolderItem = z.looseObject({ id: z.string(), name: z.string().optional() });
export type CloudFile = z.infer<typeof FileItem>;
export type CloudFolder = z.infer<typeof FolderItem>;

export async function cfmRecent(): Promise<CloudFile[]> {
  return (await invoke("cfm_recent", {}, z.looseObject({ files: z.array(FileItem) }))).files;
}

export async function cfmStarred(): Promise<CloudFile[]> {
  return (await invoke("cfm_starred", {}, z.looseObject({ files: z.array(FileItem) }))).files;
}

export async function cfmEnsureRoot(workspaceId: string, name: string): Promise<CloudFolder> {
  return (await invoke("cfm_ensure_root", { workspaceId, name }, z.looseObject({ folder: FolderItem }))).folder;
}

export async function cfmList(workspaceId: string, parentId: string | null) {
  return invoke(
    "cfm_list",
    { workspaceId, parentId },
    z.looseObject({ folders: z.array(FolderItem).catch([]), files: z.array(FileItem).catch([]) }),
  );
}

export async function cfmCreateFolder(workspaceId: string, parentId: string | null, name: string): Promise<CloudFolder> {
  return (await invoke("cfm_create_folder", { workspaceId, parentId, name }, z.looseObject({ folder: FolderItem }))).folder;
}

/** The workspace's cloud root and its "Contracts" folder, created when missing. */
export async function cfmEnsureContracts(workspaceId: string): Promise<{ rootId: string; folderId: string }> {
  const workspace = await getWorkspace(workspaceId);
  const root = await cfmEnsureRoot(workspaceId, workspace.name);
  const listing = await cfmList(workspaceId, root.id);
  const existing = listing.folders.find((f) => f.name === "Contracts");
  const folder = existing ?? (await cfmCreateFolder(workspaceId, root.id, "Contracts"));
  return { rootId: root.id, folderId: folder.id };
}
