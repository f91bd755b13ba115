import { useEffect, useRef, useState } from "react";
import { downloadChangeNote } from "../../domain/downloads";
import { useDownloads } from "../../hooks/useDownloads";
import { DownloadIcon } from "./icons";

// How long the note about a download stays beside the button.
const NOTE_MS = 2500;

/**
 * The toolbar's Downloads button. It hears the workspace's download list: while a download runs
 * the button carries a moving mark, and a download that starts, ends or fails is named in a short
 * note beside it, so a download the page started is seen in the window.
 */
export function DownloadsButton({ workspaceId, onClick }: { workspaceId: string; onClick: () => void }) {
  const downloads = useDownloads(workspaceId, null);
  const seen = useRef<Map<string, string> | null>(null);
  const [note, setNote] = useState<{ text: string; at: number } | null>(null);

  useEffect(() => {
    if (downloads.loading || downloads.error) return;
    const text = downloadChangeNote(seen.current, downloads.data);
    seen.current = new Map(downloads.data.map((entry) => [entry.id, entry.state]));
    if (text) setNote({ text, at: Date.now() });
  }, [downloads.data, downloads.loading, downloads.error]);

  useEffect(() => {
    if (!note) return undefined;
    const timer = window.setTimeout(() => setNote(null), NOTE_MS);
    return () => window.clearTimeout(timer);
  }, [note]);

  const running = downloads.data.filter((entry) => entry.state === "in_progress").length;
  const label = running ? `Downloads - ${running} in progress` : "Downloads";
  // The note floats above the button, over the right end of the tab row, and lets clicks through:
  // set in the row it pushed the address bar and everything beside it along while it showed.
  return (
    <span className="relative flex shrink-0">
      {note ? (
        <span
          role="status"
          data-download-note
          className="pointer-events-none absolute bottom-full right-0 z-10 mb-1.5 max-w-[240px] truncate whitespace-nowrap rounded-md bg-brand-pale px-2 py-1 text-[12px] text-ink shadow"
        >
          {note.text}
        </span>
      ) : null}
      <button
        type="button"
        aria-label={label}
        title={label}
        data-menu-toggle
        onClick={onClick}
        className="relative flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-ink-2 hover:bg-raise hover:text-ink"
      >
        <DownloadIcon />
        {running ? <span data-download-running aria-hidden="true" className="absolute right-1 top-1 h-2 w-2 animate-pulse rounded-full bg-primary" /> : null}
      </button>
    </span>
  );
}
