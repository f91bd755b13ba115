// Shows a cloud file inside the application without saving it, stepping through the files of the
// folder it was opened from.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";
import { OthersText } from "../../components/OthersText";
import { errorText } from "../../domain/format";
import { cfmImageUrl, cfmViewBytes, type CloudFileRecord } from "../../ipc/cloud_files";
import { PDF_FRAME_SANDBOX, ROW_LIMIT, fileMessage, pdfFrameAddress, tableOf, textOf, viewerSize, viewerType } from "./viewerModel";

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

const BAR_BUTTON = "h-8 shrink-0 whitespace-nowrap rounded-md border border-white/25 px-3 text-[13px] text-white hover:bg-white/15 disabled:opacity-40 disabled:hover:bg-transparent";

export function FileViewer({ files, index, onIndex, onClose, onOpenOutside, onDownload, onOpenInTab }: FileViewerProps) {
  const file = files[index];
  const [content, setContent] = useState<Content>({ kind: "loading" });
  const [mediaFailed, setMediaFailed] = useState(false);

  useEffect(() => {
    if (!file) return undefined;
    let live = true;
    setContent({ kind: "loading" });
    setMediaFailed(false);
    const type = viewerType(file.name);
    // Office files and unknown kinds are never fetched: their panel offers to open them outside.
    if (type === "office" || type === "none") return undefined;
    const load = async (): Promise<Content> => {
      if (type === "image" || type === "audio" || type === "video") return { kind: "address", url: await cfmImageUrl(file.id) };
      const bytes = await cfmViewBytes(file.id);
      if (type === "pdf") return { kind: "document", url: pdfFrameAddress(bytes) };
      const text = new TextDecoder().decode(bytes);
      if (type === "csv") return { kind: "table", ...tableOf(file.name, text) };
      return { kind: "text", ...textOf(file.name, text) };
    };
    load().then(
      (loaded) => live && setContent(loaded),
      (e: unknown) => live && setContent({ kind: "error", message: fileMessage(errorText(e)) }),
    );
    return () => {
      live = false;
    };
  }, [file]);

  // The keys are the viewer's while it is open: the page underneath never sees them.
  const keys = useRef({ index, count: files.length, onIndex, onClose });
  keys.current = { index, count: files.length, onIndex, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { index: at, count, onIndex: go, onClose: close } = keys.current;
      if (e.key === "Escape") close();
      else if (e.key === "ArrowRight") {
        if (at < count - 1) go(at + 1);
      } else if (e.key === "ArrowLeft") {
        if (at > 0) go(at - 1);
      } else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  if (!file) return null;
  const type = viewerType(file.name);
  const many = files.length > 1;
  const onBackdrop = (e: ReactMouseEvent) => {
    if (e.target === e.currentTarget) onClose();
  };
  const openOutside = () => onOpenOutside(file);

  let body;
  if (type === "office") body = <OutsidePanel name={file.name} message="Word, Excel and PowerPoint files open outside Tovelin for now." onOpen={openOutside} />;
  else if (type === "none") body = <OutsidePanel name={file.name} message="This kind of file doesn't open inside Tovelin." onOpen={openOutside} />;
  else if (content.kind === "loading") body = <p className="text-[14px] text-white/85">{`Opening ${file.name}...`}</p>;
  else if (content.kind === "error")
    body = (
      <div role="alert" className="max-w-lg rounded-xl bg-card p-5 text-[14px] text-ink shadow-xl">
        {content.message}
      </div>
    );
  else if (content.kind === "address" && mediaFailed)
    body = (
      <OutsidePanel
        name={file.name}
        message={type === "image" ? "This picture doesn't show inside Tovelin." : `This ${type === "video" ? "video" : "recording"} doesn't play inside Tovelin.`}
        onOpen={openOutside}
      />
    );
  else if (content.kind === "address" && type === "image")
    body = <img alt={file.name} src={content.url} onError={() => setMediaFailed(true)} className="max-h-full max-w-full object-contain" />;
  else if (content.kind === "address" && type === "video")
    body = <video controls autoPlay src={content.url} onError={() => setMediaFailed(true)} className="max-h-full max-w-full" />;
  else if (content.kind === "address")
    body = (
      <div className="w-full max-w-md rounded-xl bg-card p-5 text-ink shadow-xl">
        <p className="mb-3 truncate text-[14px] font-medium">{file.name}</p>
        <audio controls autoPlay src={content.url} onError={() => setMediaFailed(true)} className="w-full" />
      </div>
    );
  else if (content.kind === "document") body = <iframe title={file.name} src={content.url} sandbox={PDF_FRAME_SANDBOX} className="h-full w-full rounded-md bg-white" />;
  else if (content.kind === "text")
    body = (
      <div className="h-full w-full max-w-5xl overflow-auto rounded-md bg-card p-4 text-ink">
        <pre className="whitespace-pre-wrap break-words font-mono text-[13px]">{content.text}</pre>
        {content.cut && <p className="mt-3 text-[13px] text-ink-2">Only the start of this file is shown. Open it outside to see all of it.</p>}
      </div>
    );
  else {
    const [head = [], ...rest] = content.rows;
    body = (
      <div className="h-full w-full overflow-auto rounded-md bg-card text-ink">
        <table className="min-w-full border-collapse text-[13px]">
          <thead className="sticky top-0 bg-raise">
            <tr>
              {head.map((cell, c) => (
                <th key={c} className="border-b border-line px-3 py-1.5 text-left font-semibold">
                  {cell}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rest.map((row, r) => (
              <tr key={r} className="even:bg-app">
                {row.map((cell, c) => (
                  <td key={c} className="whitespace-pre-wrap border-b border-line px-3 py-1 align-top">
                    {cell}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
        {content.cut && <p className="p-3 text-[13px] text-ink-2">{`Only the first ${ROW_LIMIT} rows are shown. Open it outside to see all of it.`}</p>}
      </div>
    );
  }

  // Drawn on the page's body, above every layer of the screen that opened it.
  return createPortal(
    <div role="dialog" aria-modal="true" aria-label={`Viewing ${file.name}`} onClick={onBackdrop} className="fixed inset-0 z-[1000] flex flex-col bg-black/80 text-white">
      <div className="flex shrink-0 items-center gap-2 bg-neutral-900 px-4 py-2 shadow-lg">
        <div className="min-w-0 flex-1">
          <p className="truncate text-[14px] font-semibold" title={file.name}>
            <OthersText text={file.name} />
          </p>
          <p className="text-[12px] text-white/70">
            {viewerSize(file.size)}
            {many ? ` · ${index + 1} of ${files.length}` : ""}
          </p>
        </div>
        {many && (
          <>
            <button type="button" className={BAR_BUTTON} title="Previous (Left arrow)" disabled={index <= 0} onClick={() => onIndex(index - 1)}>
              Previous
            </button>
            <button type="button" className={BAR_BUTTON} title="Next (Right arrow)" disabled={index >= files.length - 1} onClick={() => onIndex(index + 1)}>
              Next
            </button>
          </>
        )}
        {onOpenInTab && type === "pdf" && (
          <button type="button" className={BAR_BUTTON} title="Open this PDF in a tab of this Workspace" onClick={() => onOpenInTab(file)}>
            Open in a tab
          </button>
        )}
        <button type="button" className={BAR_BUTTON} title="Open with the app your computer uses for this file" onClick={openOutside}>
          Open outside
        </button>
        <button type="button" className={BAR_BUTTON} title="Save a copy" onClick={() => onDownload(file)}>
          Download
        </button>
        <button
          type="button"
          aria-label="Close"
          title="Close (Esc)"
          onClick={onClose}
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-[20px] leading-none text-white hover:bg-white/15"
        >
          ×
        </button>
      </div>
      <div onClick={onBackdrop} className="flex min-h-0 flex-1 items-center justify-center p-6">
        {body}
      </div>
    </div>,
    document.body,
  );
}

/** Said of a file that does not show inside: its name, why, and the way to open it. */
function OutsidePanel({ name, message, onOpen }: { name: string; message: string; onOpen(): void }) {
  return (
    <div data-outside-panel className="w-full max-w-md rounded-xl bg-card p-6 text-center text-ink shadow-xl">
      <p className="truncate text-[15px] font-semibold" title={name}>
        {name}
      </p>
      <p className="mt-2 text-[14px] text-ink-2">{message}</p>
      <button type="button" onClick={onOpen} className="mt-4 rounded-md bg-primary px-4 py-1.5 text-[13px] font-medium text-white hover:opacity-90">
        Open outside Tovelin
      </button>
    </div>
  );
}
