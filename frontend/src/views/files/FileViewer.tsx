// Shows a cloud file inside the application without saving it, stepping through the files of the
// folder it was opened from.
import { useEffect, useState } from "react";
import { OthersText } from "../../components/OthersText";
import { errorText } from "../../domain/format";
import { cfmImageUrl, cfmViewBytes, type CloudFileRecord } from "../../ipc/cloud_files";
import { failureText } from "./transfers";
import { cutText, tableRows, viewerType } from "./viewerModel";

type Content =
  | { kind: "loading" }
  | { kind: "address"; url: string }
  | { kind: "document"; url: string }
  | { kind: "text"; text: string; cut: boolean }
  | { kind: "table"; rows: string[][]; cut: boolean }
  | { kind: "error"; message: string };

/** What the viewer reads of a file record. */
type ViewedFile = Pick<CloudFileRecord, "id" | "name" | "size">;

interface FileViewerProps {
  files: ViewedFile[];
  index: number;
  onIndex(index: number): void;
  onClose(): void;
  onOpenOutside(file: ViewedFile): void;
  onDownload(file: ViewedFile): void;
  /** Offered on a workspace's own files page only; a PDF then opens in a tab of the workspace. */
  onOpenInTab?(file: ViewedFile): void;
}

export function FileViewer({ files, index, onIndex, onClose, onOpenOutside, onDownload, onOpenInTab }: FileViewerProps) {
  const file = files[index];
  const [content, setContent] = useState<Content>({ kind: "loading" });
  const [mediaFailed, setMediaFailed] = useState(false);

  useEffect(() => {
    if (!file) return undefined;
    let live = true;
    let documentUrl: string | null = null;
    setContent({ kind: "loading" });
    setMediaFailed(false);
    const type = viewerType(file.name);
    const load = async (): Promise<Content> => {
      if (type === "image" || type === "audio" || type === "video") return { kind: "address", url: await cfmImageUrl(file.id) };
      if (type === "pdf") {
        const bytes = await cfmViewBytes(file.id);
        documentUrl = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/pdf" }));
        return { kind: "document", url: documentUrl };
      }
      if (type === "text" || type === "csv") {
        const text = new TextDecoder().decode(await cfmViewBytes(file.id));
        if (type === "text") return { kind: "text", ...cutText(text) };
        return { kind: "table", ...tableRows(text, file.name.toLowerCase().endsWith(".tsv")) };
      }
      return { kind: "error", message: "This kind of file can't be shown here. Open it outside Tovelin instead." };
    };
    load().then(
      (loaded) => live && setContent(loaded),
      (e: unknown) => live && setContent({ kind: "error", message: failureText(errorText(e)) }),
    );
    return () => {
      live = false;
      if (documentUrl) URL.revokeObjectURL(documentUrl);
    };
  }, [file]);

  if (!file) return null;
  const type = viewerType(file.name);
  return (
    <div role="dialog" aria-label={`Viewer: ${file.name}`} className="fixed inset-0 z-50 flex flex-col bg-black/80 p-4 text-white">
      <div className="flex items-center gap-2">
        <span className="flex-1 truncate"><OthersText text={file.name} /></span>
        <button type="button" disabled={index <= 0} onClick={() => onIndex(index - 1)}>
          Previous
        </button>
        <button type="button" disabled={index >= files.length - 1} onClick={() => onIndex(index + 1)}>
          Next
        </button>
        {onOpenInTab && type === "pdf" && (
          <button type="button" title="Open this PDF in a tab of this Workspace" onClick={() => onOpenInTab(file)}>
            Open in a tab
          </button>
        )}
        <button type="button" onClick={() => onOpenOutside(file)}>
          Open outside
        </button>
        <button type="button" onClick={() => onDownload(file)}>
          Download
        </button>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
      <div className="mt-3 flex-1 overflow-auto bg-white text-black">
        {content.kind === "loading" && <p>Loading…</p>}
        {content.kind === "error" && <p role="alert">{content.message}</p>}
        {content.kind === "address" && mediaFailed && <p role="alert">This file could not be shown.</p>}
        {content.kind === "address" && !mediaFailed && type === "image" && <img alt={file.name} src={content.url} onError={() => setMediaFailed(true)} />}
        {content.kind === "address" && !mediaFailed && type === "audio" && <audio controls src={content.url} onError={() => setMediaFailed(true)} />}
        {content.kind === "address" && !mediaFailed && type === "video" && <video controls src={content.url} onError={() => setMediaFailed(true)} />}
        {content.kind === "document" && <iframe title={file.name} src={content.url} className="h-full w-full" sandbox="" />}
        {content.kind === "text" && (
          <>
            <pre className="whitespace-pre-wrap">{content.text}</pre>
            {content.cut && <p>Only the beginning of this file is shown.</p>}
          </>
        )}
        {content.kind === "table" && (
          <>
            <table>
              <tbody>
                {content.rows.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, c) => (
                      <td key={c}>{cell}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
            {content.cut && <p>Only the first rows of this table are shown.</p>}
          </>
        )}
      </div>
    </div>
  );
}
