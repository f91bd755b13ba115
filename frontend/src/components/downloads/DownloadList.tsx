import { useState } from "react";
import { OthersText } from "../OthersText";
import { shownText } from "../../domain/othersText";
import { downloadHost, downloadStatus } from "../../domain/downloads";
import { clearDownloads, deleteDownload, openDownload, revealDownload } from "../../ipc/downloads";
import type { Downloads } from "../../hooks/useDownloads";

export interface DownloadListProps {
  workspaceId: string;
  downloads: Downloads;
  // How many entries to show; all when absent.
  limit?: number;
}

/** The download entries with their actions: open, show in folder, remove; and clearing the list. */
export function DownloadList({ workspaceId, downloads, limit }: DownloadListProps) {
  const [missing, setMissing] = useState<ReadonlySet<string>>(new Set());
  const markMissing = (id: string) => setMissing((m) => new Set(m).add(id));
  const entries = limit === undefined ? downloads.data : downloads.data.slice(0, limit);

  if (downloads.error) return <p className="px-4 py-6 text-center text-[13px] text-brand-text">{downloads.error}</p>;
  if (!downloads.loading && downloads.data.length === 0) {
    return <p className="px-4 py-6 text-center text-[13px] text-ink-2">Nothing downloaded in this Workspace yet.</p>;
  }

  return (
    <div className="flex min-h-0 flex-col">
      <ul aria-label="Downloads" className="min-h-0 flex-1 overflow-y-auto">
        {entries.map((entry) => {
          const gone = missing.has(entry.id);
          const finished = entry.state === "completed" && !gone;
          return (
            <li key={entry.id} data-download-id={entry.id} className="flex items-center gap-3 border-b border-line px-4 py-2 last:border-b-0">
              <div className="min-w-0 flex-1">
                <p className={`truncate text-[13px] font-medium ${gone ? "text-ink-3 line-through" : "text-ink"}`} title={shownText(entry.path)}>
                  <OthersText text={entry.filename || entry.path} />
                </p>
                <p className="truncate text-[12px] text-ink-2">
                  {downloadStatus(entry, gone)} · {downloadHost(entry.url)}
                </p>
              </div>
              {finished ? (
                <>
                  <button
                    type="button"
                    className="shrink-0 rounded-md px-2 py-1 text-[12px] text-primary-text hover:bg-primary-pale"
                    onClick={() => openDownload(entry.path).catch(() => markMissing(entry.id))}
                  >
                    Open
                  </button>
                  <button
                    type="button"
                    className="shrink-0 rounded-md px-2 py-1 text-[12px] text-primary-text hover:bg-primary-pale"
                    onClick={() => revealDownload(entry.path).catch(() => markMissing(entry.id))}
                  >
                    Show in folder
                  </button>
                </>
              ) : null}
              <button
                type="button"
                aria-label={`Remove ${entry.filename} from the list`}
                title="Remove from the list"
                className="shrink-0 rounded-md px-2 py-1 text-[12px] text-ink-2 hover:bg-raise"
                onClick={() => deleteDownload(entry.id).then(downloads.reload, downloads.reload)}
              >
                Remove
              </button>
            </li>
          );
        })}
      </ul>
      {downloads.data.length > 0 ? (
        <div className="flex justify-end border-t border-line px-4 py-2">
          <button
            type="button"
            className="rounded-md px-2 py-1 text-[12px] text-ink-2 hover:bg-raise"
            onClick={() => clearDownloads(workspaceId).then(downloads.reload, downloads.reload)}
          >
            Clear list
          </button>
        </div>
      ) : null}
    </div>
  );
}
