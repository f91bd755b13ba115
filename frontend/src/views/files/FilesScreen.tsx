// A workspace's cloud files: its folders from the root down, uploads and downloads with progress,
// and the everyday operations on one file or folder.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../domain/format";
import { useShellEvent } from "../../hooks/useShellEvent";
import {
  cfmCancelUpload,
  cfmCreateFolder,
  cfmDeleteFile,
  cfmDeleteFolder,
  cfmDownloadDialog,
  cfmEnsureRoot,
  cfmListing,
  cfmOpen,
  cfmPickFiles,
  cfmPickFolder,
  cfmUpload,
  type CloudFileRecord,
  type CloudFolderRecord,
} from "../../ipc/cloud_files";
import { getWorkspace } from "../../ipc/workspaces";
import { FileViewer } from "./FileViewer";
import { canShowInside } from "./viewerModel";
import { failureText, isCancel, newProgressId, sizeText, withProgress, type Transfer } from "./transfers";

interface Crumb {
  id: string;
  name: string;
}

export function FilesScreen({ workspaceId, initialFolder = null }: { workspaceId: string; initialFolder?: string | null }) {
  const [trail, setTrail] = useState<Crumb[]>([]);
  const [folders, setFolders] = useState<CloudFolderRecord[]>([]);
  const [files, setFiles] = useState<CloudFileRecord[]>([]);
  // A failed listing clears when the listing next succeeds; a failed action stays until the next.
  const [error, setError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [transfers, setTransfers] = useState<Transfer[]>([]);
  const [newName, setNewName] = useState("");
  const [viewing, setViewing] = useState<number | null>(null);
  const live = useRef(true);
  const current = trail.length > 0 ? trail[trail.length - 1] : null;

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // The root, named after the workspace when the store makes it.
  useEffect(() => {
    (async () => {
      const workspace = await getWorkspace(workspaceId).catch(() => null);
      const root = await cfmEnsureRoot(workspaceId, workspace?.name || "Files");
      if (!live.current) return;
      const start: Crumb[] = [{ id: root.id, name: root.name ?? "Files" }];
      if (initialFolder && initialFolder !== root.id) start.push({ id: initialFolder, name: "…" });
      setTrail(start);
    })().catch((e: unknown) => live.current && setError(failureText(errorText(e))));
  }, [workspaceId, initialFolder]);

  const reload = useCallback(() => {
    if (!current) return;
    cfmListing(workspaceId, current.id).then(
      (listing) => {
        if (!live.current) return;
        setFolders(listing.folders);
        setFiles(listing.files);
        setError(null);
      },
      (e: unknown) => live.current && setError(failureText(errorText(e))),
    );
  }, [workspaceId, current]);

  useEffect(reload, [reload]);

  useShellEvent("cfm://upload-progress", (e) => setTransfers((rows) => withProgress(rows, e.payload.id, e.payload.pct)));
  useShellEvent("cfm://download-progress", (e) => setTransfers((rows) => withProgress(rows, e.payload.id, e.payload.pct)));

  const run = async (action: () => Promise<unknown>) => {
    setActionError(null);
    try {
      await action();
      reload();
    } catch (e) {
      if (live.current) setActionError(failureText(errorText(e)));
    }
  };

  const transfer = async (row: Transfer, action: () => Promise<unknown>) => {
    setTransfers((rows) => [...rows, row]);
    try {
      await action();
    } catch (e) {
      const text = errorText(e);
      if (!isCancel(text) && live.current) setActionError(`${row.name}: ${failureText(text)}`);
    } finally {
      if (live.current) setTransfers((rows) => rows.filter((r) => r.id !== row.id));
      reload();
    }
  };

  const upload = async () => {
    if (!current) return;
    setActionError(null);
    const paths = await cfmPickFiles().catch((e: unknown) => {
      setActionError(failureText(errorText(e)));
      return [] as string[];
    });
    for (const path of paths) {
      const name = path.split("/").pop() || path;
      const id = newProgressId();
      await transfer({ id, name, kind: "upload", pct: 0 }, () => cfmUpload(workspaceId, current.id, path, id));
    }
  };

  // The chosen folder is made inside the current one, its folders before what they hold (the walk
  // lists a folder before its contents), then each file is uploaded into its folder.
  const uploadFolder = async () => {
    if (!current) return;
    setActionError(null);
    try {
      const picked = await cfmPickFolder();
      if (!picked) return;
      const made = new Map<string, string>();
      made.set("", (await cfmCreateFolder(workspaceId, current.id, picked.name)).id);
      reload();
      for (const entry of picked.entries) {
        const parent = made.get(entry.parent);
        if (parent === undefined) continue;
        if (entry.isDir) {
          made.set(entry.rel, (await cfmCreateFolder(workspaceId, parent, entry.name)).id);
        } else {
          const id = newProgressId();
          await transfer({ id, name: entry.rel, kind: "upload", pct: 0 }, () => cfmUpload(workspaceId, parent, entry.localPath, id));
        }
      }
    } catch (e) {
      if (live.current) setActionError(failureText(errorText(e)));
    }
  };

  const download = (file: CloudFileRecord) => {
    const id = newProgressId();
    setActionError(null);
    void transfer({ id, name: file.name, kind: "download", pct: 0 }, () => cfmDownloadDialog(file.id, file.name, id));
  };

  const createFolder = () => {
    const name = newName.trim();
    if (!current || !name) return;
    setNewName("");
    void run(() => cfmCreateFolder(workspaceId, current.id, name));
  };

  return (
    <div className="flex h-full flex-col gap-3 p-4">
      <nav aria-label="Folder path" className="flex flex-wrap gap-1 text-sm">
        {trail.map((crumb, index) => (
          <button key={crumb.id} type="button" className="underline-offset-2 hover:underline" onClick={() => setTrail(trail.slice(0, index + 1))}>
            {index > 0 ? "› " : ""}
            {crumb.name}
          </button>
        ))}
      </nav>
      <div className="flex gap-2">
        <button type="button" onClick={() => void upload()} disabled={!current}>
          Upload files
        </button>
        <button type="button" onClick={() => void uploadFolder()} disabled={!current}>
          Upload folder
        </button>
        <input aria-label="New folder name" value={newName} onChange={(e) => setNewName(e.target.value)} placeholder="New folder" />
        <button type="button" onClick={createFolder} disabled={!current || !newName.trim()}>
          Create folder
        </button>
      </div>
      {(error || actionError) && (
        <p role="alert" className="text-red-700">
          {[error, actionError].filter(Boolean).join(" ")}
        </p>
      )}
      {transfers.length > 0 && (
        <ul aria-label="Transfers">
          {transfers.map((row) => (
            <li key={row.id}>
              <span>
                {row.kind === "upload" ? "Uploading" : "Downloading"} {row.name}
              </span>
              <progress aria-label={`${row.name} progress`} max={100} value={row.pct} />
              <span>{row.pct}%</span>
              {row.kind === "upload" && (
                <button type="button" onClick={() => void cfmCancelUpload(row.id)}>
                  Cancel
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <ul aria-label="Files" className="flex flex-col gap-1">
        {folders.map((folder) => (
          <li key={folder.id} className="flex gap-2">
            <button type="button" onClick={() => setTrail([...trail, { id: folder.id, name: folder.name }])}>
              📁 {folder.name}
            </button>
            <button type="button" aria-label={`Move ${folder.name} to the trash`} onClick={() => void run(() => cfmDeleteFolder(folder.id))}>
              Delete
            </button>
          </li>
        ))}
        {files.map((file) => (
          <li key={file.id} className="flex gap-2">
            {canShowInside(file.name) ? (
              <button type="button" aria-label={`View ${file.name}`} onClick={() => setViewing(files.filter((f) => canShowInside(f.name)).indexOf(file))}>
                {file.name}
              </button>
            ) : (
              <span>{file.name}</span>
            )}
            <span className="text-gray-500">{sizeText(file.size)}</span>
            <button type="button" aria-label={`Open ${file.name}`} onClick={() => void run(() => cfmOpen(file.id, file.name))}>
              Open
            </button>
            <button type="button" aria-label={`Download ${file.name}`} onClick={() => download(file)}>
              Download
            </button>
            <button type="button" aria-label={`Move ${file.name} to the trash`} onClick={() => void run(() => cfmDeleteFile(file.id))}>
              Delete
            </button>
          </li>
        ))}
      </ul>
      {viewing !== null && (
        <FileViewer
          files={files.filter((f) => canShowInside(f.name))}
          index={viewing}
          onIndex={setViewing}
          onClose={() => setViewing(null)}
          onOpenOutside={(file) => void run(() => cfmOpen(file.id, file.name))}
          onDownload={download}
        />
      )}
      {current && folders.length === 0 && files.length === 0 && !error && <p>This folder is empty.</p>}
    </div>
  );
}
