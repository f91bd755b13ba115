import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { listBoard, listBoardProjects, type BoardData, type BoardProject } from "../../ipc/board";
import { errorText } from "./boardError";

/** A workspace's projects and the chosen one's board, asked again when the calendar or a sync changes them. */
export function useBoard(workspaceId: string, showArchived: boolean, setError: (error: string | null) => void) {
  const [projects, setProjects] = useState<BoardProject[]>([]);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [board, setBoard] = useState<BoardData | null>(null);

  const loadProjects = useCallback(() => {
    listBoardProjects(workspaceId, showArchived).then((list) => {
      setProjects(list);
      setProjectId((current) => (current !== null && list.some((p) => p.id === current) ? current : (list[0]?.id ?? null)));
    }, (e: unknown) => setError(errorText(e)));
  }, [workspaceId, showArchived, setError]);

  const loadBoard = useCallback(() => {
    if (projectId === null) {
      setBoard(null);
      return;
    }
    listBoard(projectId).then((b) => {
      setBoard(b);
      setError(null);
    }, (e: unknown) => setError(errorText(e)));
  }, [projectId, setError]);

  useEffect(() => loadProjects(), [loadProjects]);
  useEffect(() => loadBoard(), [loadBoard]);
  useShellEvent("calendar-changed", () => {
    loadProjects();
    loadBoard();
  });
  useShellEvent("sync-applied", () => loadBoard());

  return { projects, projectId, setProjectId, board, loadProjects, loadBoard };
}
