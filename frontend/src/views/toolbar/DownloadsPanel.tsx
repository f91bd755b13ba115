import { DownloadList } from "../../components/downloads/DownloadList";
import { useDownloads } from "../../hooks/useDownloads";

/** The toolbar's download list, under its Downloads button: the newest entries of the workspace. */
export function DownloadsPanel({ workspaceId, top }: { workspaceId: string; top: number }) {
  const downloads = useDownloads(workspaceId, null);
  return (
    <div
      role="dialog"
      aria-label="Downloads"
      data-toolbar-menu
      style={{ top: top + 4 }}
      className="fixed right-2 z-50 flex max-h-[460px] w-[400px] flex-col overflow-hidden rounded-xl border border-line bg-card shadow-xl"
    >
      <p className="border-b border-line px-4 py-2 text-[13px] font-semibold text-ink">Downloads</p>
      <DownloadList workspaceId={workspaceId} downloads={downloads} limit={20} />
    </div>
  );
}
