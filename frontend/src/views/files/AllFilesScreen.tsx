// The Home window's files: every workspace that is not archived, each opening its own files.
import { useEffect, useState } from "react";
import { errorText } from "../../domain/format";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { FilesScreen } from "./FilesScreen";
import { failureText } from "./transfers";

export function AllFilesScreen() {
  const [workspaces, setWorkspaces] = useState<Workspace[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<Workspace | null>(null);

  useEffect(() => {
    let live = true;
    listWorkspaces().then(
      (all) => live && setWorkspaces(all.filter((w) => w.archivedAt === null || w.archivedAt === undefined)),
      (e: unknown) => live && setError(failureText(errorText(e))),
    );
    return () => {
      live = false;
    };
  }, []);

  if (open) {
    return (
      <div className="flex h-full flex-col">
        <button type="button" className="self-start px-4 pt-3 text-sm" onClick={() => setOpen(null)}>
          ‹ All files
        </button>
        <FilesScreen key={open.id} workspaceId={open.id} embedded />
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2 p-4">
      <h1 className="text-lg">Files</h1>
      {error && <p role="alert">{error}</p>}
      <ul aria-label="Workspaces" className="flex flex-col gap-1">
        {(workspaces ?? []).map((workspace) => (
          <li key={workspace.id}>
            <button type="button" onClick={() => setOpen(workspace)}>
              📁 {workspace.name}
            </button>
          </li>
        ))}
      </ul>
      {workspaces !== null && workspaces.length === 0 && !error && <p>No workspaces yet.</p>}
    </div>
  );
}
