// The files screen's dialogs: a name to give, a deletion to confirm, and where to copy files to.
import { useEffect, useState } from "react";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { Modal } from "../../components/dialog/Modal";
import { cfmListing, cfmPickDir, type CloudFolderRecord } from "../../ipc/cloud_files";
import type { Workspace } from "../../ipc/workspaces";
import { copyFooter, copyTitle, sizeText } from "./filesModel";
import { dangerButton, inputClass, plainButton, primaryButton, smallButton } from "./filesControls";

// Above this a folder download is called large (50 MiB).
const LARGE_DOWNLOAD_BYTES = 52_428_800;
// The copy dialog's path and its list of places to open: plain text that shows it can be pressed.
const CRUMB = "rounded px-1 text-primary-text hover:bg-raise";
const CHOICE = "flex w-full items-center rounded-md px-2 py-1 text-left hover:bg-raise";

/** How many files and bytes a folder download holds, and where it goes. */
export function FolderDownloadDialog({
  name,
  files,
  bytes,
  initialDir,
  onDownload,
  onClose,
}: {
  name: string;
  files: number;
  bytes: number;
  initialDir: string;
  onDownload(dir: string): void;
  onClose(): void;
}) {
  const [dir, setDir] = useState(initialDir);
  const title = bytes > LARGE_DOWNLOAD_BYTES ? "This is a large download" : `Download "${shownText(name)}"`;
  return (
    <Modal label={title} onBackdrop={onClose}>
      <h2 className="mb-3 text-lg font-semibold">{title}</h2>
      <p>
        <b>{files}</b> {files === 1 ? "file" : "files"}, about <b>{sizeText(bytes)}</b> in total, saved as a folder with its structure intact.
      </p>
      <p className="mt-3 text-sm">
        Saving to <span>{dir || "Choose a folder..."}</span>{" "}
        <button
          type="button"
          className={smallButton}
          onClick={() =>
            void cfmPickDir().then(
              (chosen) => chosen && setDir(chosen),
              () => undefined,
            )
          }
        >
          Change...
        </button>
      </p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={primaryButton}
          disabled={!dir}
          onClick={() => {
            onClose();
            onDownload(dir);
          }}
        >
          Download
        </button>
      </div>
    </Modal>
  );
}

/** A name for a new folder or a rename; the action gets the trimmed text. */
export function NameDialog({
  title,
  initial,
  action,
  onSubmit,
  onClose,
}: {
  title: string;
  initial: string;
  action: string;
  onSubmit(name: string): void;
  onClose(): void;
}) {
  const [text, setText] = useState(initial);
  const name = text.trim();
  const submit = () => {
    if (!name) return;
    onClose();
    onSubmit(name);
  };
  return (
    <Modal label={title} onBackdrop={onClose}>
      <h2 className="mb-3 text-lg font-semibold">{title}</h2>
      <label className="flex flex-col gap-1 text-sm">
        Name
        <input
          autoFocus
          className={inputClass}
          value={text}
          placeholder="e.g. Client Deliverables"
          onFocus={(e) => e.currentTarget.select()}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") submit();
          }}
        />
      </label>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={!name} onClick={submit}>
          {action}
        </button>
      </div>
    </Modal>
  );
}

export function ConfirmDialog({ message, action, onConfirm, onClose }: { message: string; action: string; onConfirm(): void; onClose(): void }) {
  return (
    <Modal label={message} onBackdrop={onClose}>
      <p>{message}</p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={dangerButton}
          onClick={() => {
            onClose();
            onConfirm();
          }}
        >
          {action}
        </button>
      </div>
    </Modal>
  );
}

interface CopyCrumb {
  id: string | null;
  name: string;
}

/**
 * Chooses a folder of another workspace to copy files into. `onCopy` runs the copies and resolves
 * when they are done; the dialog then closes itself.
 */
export function CopyDialog({
  count,
  workspaces,
  onCopy,
  onClose,
}: {
  count: number;
  workspaces: Workspace[];
  onCopy(workspaceId: string, folderId: string): Promise<void>;
  onClose(): void;
}) {
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [trail, setTrail] = useState<CopyCrumb[]>([]);
  const [folders, setFolders] = useState<CloudFolderRecord[]>([]);
  const [copying, setCopying] = useState(false);
  const last = trail[trail.length - 1] ?? null;

  useEffect(() => {
    if (!workspace || !last) return undefined;
    let live = true;
    cfmListing(workspace.id, last.id).then(
      (listing) => live && setFolders(listing.folders),
      () => live && setFolders([]),
    );
    return () => {
      live = false;
    };
  }, [workspace, last]);

  const open = last?.id ? last : null;
  return (
    <Modal label={copyTitle(count)} onBackdrop={onClose}>
      <h2 className="mb-3 text-lg font-semibold">{copyTitle(count)}</h2>
      <nav aria-label="Destination" className="mb-2 flex flex-wrap gap-1 text-sm">
        <button
          type="button"
          className={CRUMB}
          onClick={() => {
            setWorkspace(null);
            setTrail([]);
          }}
        >
          Workspaces
        </button>
        {trail.map((crumb, i) => (
          <button key={`${crumb.id ?? "top"}-${i}`} type="button" className={CRUMB} onClick={() => setTrail(trail.slice(0, i + 1))}>
            › <OthersText text={crumb.name} />
          </button>
        ))}
      </nav>
      {workspace === null ? (
        workspaces.length === 0 ? (
          <p>No other workspaces.</p>
        ) : (
          <ul aria-label="Workspaces" className="flex flex-col gap-1">
            {workspaces.map((w) => (
              <li key={w.id}>
                <button
                  type="button"
                  className={CHOICE}
                  onClick={() => {
                    setWorkspace(w);
                    setFolders([]);
                    setTrail([{ id: null, name: w.name }]);
                  }}
                >
                  <span aria-hidden="true" className="mr-2 inline-block w-5 text-center text-white" style={{ background: typeof w.colour === "string" ? w.colour : "#707086" }}>
                    {Array.from(w.name)[0]?.toUpperCase() ?? "?"}
                  </span>
                  <OthersText text={w.name} />
                </button>
              </li>
            ))}
          </ul>
        )
      ) : folders.length === 0 ? (
        <p>No subfolders here.</p>
      ) : (
        <ul aria-label="Folders" className="flex flex-col gap-1">
          {folders.map((f) => (
            <li key={f.id}>
              <button
                type="button"
                className={CHOICE}
                onClick={() => {
                  setFolders([]);
                  setTrail([...trail, { id: f.id, name: f.name }]);
                }}
              >
                📁 <OthersText text={f.name} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="mt-3 text-sm">{copyFooter(workspace?.name ?? null, open?.name ?? null)}</p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={primaryButton}
          disabled={!open || !workspace || copying}
          onClick={() => {
            if (!open?.id || !workspace) return;
            setCopying(true);
            void onCopy(workspace.id, open.id).finally(onClose);
          }}
        >
          {copying ? "Copying…" : "Copy here"}
        </button>
      </div>
    </Modal>
  );
}
