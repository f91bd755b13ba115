import { DOWNLOADS_REFRESH_MS } from "../../domain/downloads";
import { DownloadList } from "../../components/downloads/DownloadList";
import { useDownloads } from "../../hooks/useDownloads";

/** The workspace's downloads window: every entry, newest first, kept current while open. */
export function DownloadsScreen({ workspaceId }: { workspaceId: string }) {
  const downloads = useDownloads(workspaceId, DOWNLOADS_REFRESH_MS);
  return (
    <div className="flex h-screen flex-col bg-app">
      <header className="border-b border-line bg-card px-4 py-3">
        <h1 className="text-[15px] font-semibold text-ink">Downloads</h1>
        <p className="text-[12px] text-ink-2">Files saved from this Workspace's pages. Removing an entry leaves the file on disk.</p>
      </header>
      <main className="min-h-0 flex-1 overflow-hidden bg-card">
        <DownloadList workspaceId={workspaceId} downloads={downloads} />
      </main>
    </div>
  );
}
