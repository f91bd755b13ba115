// Small parts of the workspace cards' grid.
import type { Capture, HomeWorkspaceRecord } from "../../ipc/home";
import { initialsOf } from "../../domain/format";
import type { CardLive } from "./WorkspaceCard";

/** What a card's live badge shows for the captures of its workspace and sub-workspaces, or null for none. */
export function cardLive(captures: Capture[], dismissed: Set<string>): CardLive | null {
  return captures.length
    ? {
        cam: captures.some((c) => c.cam),
        mic: captures.some((c) => c.mic),
        since: Math.min(...captures.map((c) => c.since)),
        dismissed: captures.every((c) => dismissed.has(`${c.tabId}:${c.since}`)),
      }
    : null;
}

/** The card being dragged, as it follows the pointer. */
export function DraggedCard({ workspace, x, y }: { workspace: HomeWorkspaceRecord; x: number; y: number }) {
  return (
    <div className="pointer-events-none fixed z-50 flex items-center gap-2 rounded-md bg-card px-2 py-1 text-sm shadow-lg" style={{ left: x + 12, top: y + 12 }}>
      {workspace.logo ? <img alt="" src={workspace.logo} className="h-4 w-4" /> : <span className="text-xs font-semibold">{initialsOf(workspace.name)}</span>}
      <span>{workspace.name}</span>
    </div>
  );
}
