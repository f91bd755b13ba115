// The files attached to a task: uploaded from the computer into the workspace's "Task files"
// folder or picked from its cloud files, with preview, open, save and download.
import { useCallback, useEffect, useState } from "react";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { Modal } from "../../components/dialog/Modal";
import { errorText, type Attachment } from "../../domain/format";
import { cfmUploadDialog } from "../../ipc/chat";
import {
  cfmCreateFolder,
  cfmDefaultDownloadDir,
  cfmDownloadDialog,
  cfmDownloadInto,
  cfmEnsureRoot,
  cfmImageUrl,
  cfmListing,
  cfmOpen,
  type CloudFileRecord,
  type CloudFolderRecord,
} from "../../ipc/cloud_files";
import { openWorkspace } from "../../ipc/home";
import { createTab } from "../../ipc/tabs";
import { getWorkspace } from "../../ipc/workspaces";
import { attachmentPreview, attachmentsWith, TASK_FILES } from "./attachmentsModel";
import { newProgressId } from "./transfers";
import { PDF_FRAME_SANDBOX } from "./viewerModel";
import { useMenuDismiss } from "./useMenuDismiss";

interface Crumb {
  id: string;
  name: string;
}

export function AttachmentsPanel({
  workspaceId,
  attachments,
  onChange,
  readOnly,
}: {
  workspaceId: string;
  attachments: Attachment[];
  onChange(next: Attachment[]): void;
  readOnly: boolean;
}) {
  const [uploading, setUploading] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ attachment: Attachment; x: number; y: number } | null>(null);
  const [picking, setPicking] = useState<Crumb[] | null>(null);
  const [preview, setPreview] = useState<{ attachment: Attachment; url: string | null } | null>(null);

  const fail = (e: unknown) => setMessage(errorText(e));

  const root = async (): Promise<CloudFolderRecord> => {
    const workspace = await getWorkspace(workspaceId).catch(() => null);
    const folder = await cfmEnsureRoot(workspaceId, workspace?.name || "Files");
    return { id: folder.id, name: folder.name ?? "Files" };
  };
  const taskFiles = async (): Promise<string> => {
    const top = await root();
    const listing = await cfmListing(workspaceId, top.id);
    const found = listing.folders.find((f) => f.name === TASK_FILES);
    return found ? found.id : (await cfmCreateFolder(workspaceId, top.id, TASK_FILES)).id;
  };

  const fromComputer = async () => {
    if (uploading) return;
    setMessage(null);
    setUploading(true);
    try {
      const folderId = await taskFiles();
      const records = await cfmUploadDialog(workspaceId, folderId);
      const added = records.flatMap((r) => (r && typeof r.name === "string" ? [{ fileId: r.id, folderId, name: r.name }] : []));
      if (added.length > 0) onChange([...attachments, ...added]);
    } catch (e) {
      fail(e);
    } finally {
      setUploading(false);
    }
  };

  const fromFiles = async () => {
    setMessage(null);
    try {
      const top = await root();
      setPicking([top]);
    } catch (e) {
      fail(e);
    }
  };

  const showPreview = (attachment: Attachment) => {
    setPreview({ attachment, url: null });
    cfmImageUrl(attachment.fileId).then(
      (url) => setPreview((p) => (p && p.attachment.fileId === attachment.fileId ? { attachment, url } : p)),
      (e: unknown) => {
        setPreview((p) => (p && p.attachment.fileId === attachment.fileId ? null : p));
        fail(e);
      },
    );
  };
  const open = (a: Attachment) => void cfmOpen(a.fileId, a.name).catch(fail);

  const act = (entry: string, a: Attachment) => {
    setMenu(null);
    setMessage(null);
    if (entry === "Open") open(a);
    else if (entry === "Preview") showPreview(a);
    else if (entry === "Save as…") void cfmDownloadDialog(a.fileId, a.name, newProgressId()).catch(fail);
    else if (entry === "Download")
      void cfmDefaultDownloadDir()
        .then((dir) => cfmDownloadInto(a.fileId, dir, a.name, newProgressId()))
        .catch(fail);
    else if (entry === "View in File Manager")
      void openWorkspace(workspaceId)
        .then(() => createTab(workspaceId, null, `tovelin://files?folder=${encodeURIComponent(String(a.folderId ?? ""))}`))
        .catch(fail);
    else if (entry === "Remove from Task") onChange(attachments.filter((x) => x !== a));
  };

  const closeMenu = useCallback(() => setMenu(null), []);
  useMenuDismiss(menu !== null, closeMenu);

  return (
    <section aria-label="Attachments" className="text-sm">
      {attachments.length === 0 ? (
        <p>{`No files attached${readOnly ? "" : " - add a brief, a graphic, anything the task needs"}.`}</p>
      ) : (
        <ul className="flex flex-wrap gap-1">
          {attachments.map((a, i) => {
            const kind = attachmentPreview(a.name);
            return (
              <li key={`${a.fileId}-${i}`}>
                <button
                  type="button"
                  title={`${shownText(a.name)} - click to ${kind === "none" ? "open" : "preview"}, right-click for options`}
                  onClick={() => (kind === "none" ? open(a) : showPreview(a))}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setMenu({
                      attachment: a,
                      x: Math.min(e.clientX, window.innerWidth - 200),
                      y: Math.min(e.clientY, window.innerHeight - 230),
                    });
                  }}
                >
                  <span aria-hidden="true">{kind === "picture" ? "👁 " : "📄 "}</span>
                  <OthersText text={a.name} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {!readOnly && (
        <div className="mt-1 flex gap-2">
          <button type="button" disabled={uploading} onClick={() => void fromComputer()}>
            {uploading ? "Uploading…" : "From computer"}
          </button>
          <button type="button" onClick={() => void fromFiles()}>
            From Files
          </button>
        </div>
      )}
      {message !== null && (
        <p role="alert" className="text-red-700">
          {message}
        </p>
      )}
      {menu && (
        <div role="menu" aria-label="Attachment actions" className="fixed z-50 flex flex-col bg-white shadow" style={{ left: menu.x, top: menu.y }}>
          {["Open", ...(attachmentPreview(menu.attachment.name) === "none" ? [] : ["Preview"]), "Save as…", "Download", "View in File Manager", ...(readOnly ? [] : ["Remove from Task"])].map(
            (entry) => (
              <button key={entry} type="button" role="menuitem" onClick={() => act(entry, menu.attachment)}>
                {entry}
              </button>
            ),
          )}
        </div>
      )}
      {picking && (
        <AttachFromFiles
          workspaceId={workspaceId}
          trail={picking}
          onTrail={setPicking}
          onClose={() => setPicking(null)}
          onChoose={(file, folderId) => {
            setPicking(null);
            onChange(attachmentsWith(attachments, { fileId: file.id, folderId, name: file.name }));
          }}
        />
      )}
      {preview && (
        <Modal label={shownText(preview.attachment.name)} onBackdrop={() => setPreview(null)}>
          <h2 className="mb-2 font-semibold"><OthersText text={preview.attachment.name} /></h2>
          {preview.url === null ? (
            <p>Loading preview…</p>
          ) : attachmentPreview(preview.attachment.name) === "picture" ? (
            <img alt={preview.attachment.name} src={preview.url} className="max-h-[60vh] max-w-full" />
          ) : attachmentPreview(preview.attachment.name) === "pdf" ? (
            <iframe title={preview.attachment.name} src={preview.url} className="h-[60vh] w-full" sandbox={PDF_FRAME_SANDBOX} />
          ) : (
            <p>No in-app preview for this type - use Open to view it in its own app.</p>
          )}
          <div className="mt-3 flex justify-end gap-2">
            <button type="button" onClick={() => open(preview.attachment)}>
              Open
            </button>
            <button type="button" onClick={() => setPreview(null)}>
              Close
            </button>
          </div>
        </Modal>
      )}
    </section>
  );
}

function AttachFromFiles({
  workspaceId,
  trail,
  onTrail,
  onChoose,
  onClose,
}: {
  workspaceId: string;
  trail: Crumb[];
  onTrail(next: Crumb[]): void;
  onChoose(file: CloudFileRecord, folderId: string): void;
  onClose(): void;
}) {
  const shown = trail[trail.length - 1];
  const [listing, setListing] = useState<{ folders: CloudFolderRecord[]; files: CloudFileRecord[] } | null>(null);
  useEffect(() => {
    if (!shown) return undefined;
    let live = true;
    setListing(null);
    cfmListing(workspaceId, shown.id).then(
      (l) => live && setListing(l),
      () => live && setListing({ folders: [], files: [] }),
    );
    return () => {
      live = false;
    };
  }, [workspaceId, shown]);
  return (
    <Modal label="Attach from Files" onBackdrop={onClose}>
      <div className="mb-2 flex items-center">
        <h2 className="flex-1 font-semibold">Attach from Files</h2>
        <button type="button" aria-label="Close" onClick={onClose}>
          ✕
        </button>
      </div>
      <nav aria-label="Folder path" className="mb-2 flex flex-wrap gap-1">
        {trail.map((crumb, i) => (
          <button key={crumb.id} type="button" onClick={() => onTrail(trail.slice(0, i + 1))}>
            {i > 0 ? "› " : ""}
            <OthersText text={crumb.name} />
          </button>
        ))}
      </nav>
      {listing === null ? (
        <p>Loading…</p>
      ) : listing.folders.length === 0 && listing.files.length === 0 ? (
        <p>Nothing in this folder.</p>
      ) : (
        <ul aria-label="In this folder" className="flex flex-col gap-1">
          {listing.folders.map((f) => (
            <li key={f.id}>
              <button type="button" onClick={() => onTrail([...trail, { id: f.id, name: f.name }])}>
                📁 <OthersText text={f.name} />
              </button>
            </li>
          ))}
          {listing.files.map((f) => (
            <li key={f.id}>
              <button type="button" onClick={() => shown && onChoose(f, shown.id)}>
                📄 <OthersText text={f.name} />
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
