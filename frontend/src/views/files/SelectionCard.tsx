// The right panel's "Selection" card: the details of one selected file, with a picture of an
// image, or the count, total size and names of several items, and what can be done with them.
import { useEffect, useState } from "react";
import { OthersText } from "../../components/OthersText";
import { cfmImageUrl, type CloudFileRecord, type CloudFolderRecord } from "../../ipc/cloud_files";
import { dateText, fileType, isLocked, lockedByMe, sizeText } from "./filesModel";
import { isImageName, selectionSummary, type Item } from "./filesPanels";
import { dangerSmallButton, smallButton } from "./filesControls";

/** Image addresses by file id, kept by the screen so each picture is fetched once; null: it failed. */
export type PreviewCache = Map<string, string | null>;

export function SelectionCard({
  items,
  holder,
  now,
  canDelete,
  checking,
  previews,
  onOpen,
  onDownloadFolder,
  onDownloadFiles,
  onDelete,
}: {
  items: Item[];
  holder: string | null;
  now: number;
  canDelete: boolean;
  checking: boolean;
  previews: PreviewCache;
  onOpen(file: CloudFileRecord): void;
  onDownloadFolder(folder: CloudFolderRecord): void;
  onDownloadFiles(files: CloudFileRecord[]): void;
  onDelete(): void;
}) {
  const files = items.flatMap((i) => (i.kind === "file" ? [i.record] : []));
  const folders = items.flatMap((i) => (i.kind === "folder" ? [i.record] : []));
  const only = items.length === 1 ? items[0] : undefined;
  const file = only?.kind === "file" ? only.record : null;
  const folder = only?.kind === "folder" ? only.record : null;
  if (items.length === 0) return null;
  return (
    <section aria-label="Selection" className="rounded-md border border-line bg-card p-3 text-sm">
      <div className="flex justify-between">
        <h2 className="font-semibold">Selection</h2>
        <span className="text-gray-500">{items.length} selected</span>
      </div>
      {file ? (
        <FileDetails file={file} holder={holder} now={now} previews={previews} />
      ) : (
        <>
          <p>{selectionSummary(items)}</p>
          <ul aria-label="Selected items" className="max-h-40 overflow-auto">
            {items.map((i) => (
              <li key={`${i.kind}:${i.record.id}`} className="truncate">
                {i.kind === "folder" ? "📁 " : ""}
                <OthersText text={i.record.name} />
              </li>
            ))}
          </ul>
        </>
      )}
      <div className="mt-2 flex flex-wrap gap-2">
        {file && (
          <button type="button" className={smallButton} onClick={() => onOpen(file)}>
            Open
          </button>
        )}
        {folder && folders.length === 1 && (
          <button type="button" className={smallButton} disabled={checking} onClick={() => onDownloadFolder(folder)}>
            {checking ? "Checking..." : "Download"}
          </button>
        )}
        {files.length > 0 && (
          <button type="button" className={smallButton} onClick={() => onDownloadFiles(files)}>
            Download
          </button>
        )}
        {canDelete && (
          <button type="button" title="Delete selected" aria-label="Delete selected" className={dangerSmallButton} onClick={onDelete}>
            🗑
          </button>
        )}
      </div>
    </section>
  );
}

function FileDetails({ file, holder, now, previews }: { file: CloudFileRecord; holder: string | null; now: number; previews: PreviewCache }) {
  const type = fileType(file.name);
  const image = isImageName(file.name);
  const [preview, setPreview] = useState<string | null>(previews.get(file.id) ?? null);
  useEffect(() => {
    if (!image) return undefined;
    if (previews.has(file.id)) {
      setPreview(previews.get(file.id) ?? null);
      return undefined;
    }
    let live = true;
    setPreview(null);
    cfmImageUrl(file.id).then(
      (url) => {
        previews.set(file.id, url);
        if (live) setPreview(url);
      },
      () => {
        previews.set(file.id, null);
      },
    );
    return () => {
      live = false;
    };
  }, [file.id, image, previews]);
  const locked = isLocked(file, now);
  return (
    <div className="flex flex-col gap-1">
      {image && preview && <img src={preview} alt={file.name} className="max-h-40 w-full rounded object-contain" />}
      <div className="flex items-center gap-2">
        <span aria-hidden="true" className="px-1 text-xs text-white" style={{ background: type.colour }}>
          {type.badge}
        </span>
        <div className="min-w-0">
          <p className="truncate font-semibold"><OthersText text={file.name} /></p>
          <p className="text-gray-500">{type.label}</p>
        </div>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3">
        <dt>Size</dt>
        <dd>{sizeText(file.size)}</dd>
        <dt>Modified</dt>
        <dd>{dateText(file.updatedAt)}</dd>
        <dt>Version</dt>
        <dd>v{file.version}</dd>
        {locked && (
          <>
            <dt>Status</dt>
            <dd>{lockedByMe(file, holder, now) ? "🔒 You" : "🔒 Locked"}</dd>
          </>
        )}
      </dl>
    </div>
  );
}
