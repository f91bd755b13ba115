import { useMemo, useState } from "react";
import { inputClass, plainButton, selectClass } from "../../components/controls";
import { createBoardProject, createCard, createStatus, deleteStatus, renameStatus, reorderStatuses, type BoardCard, type BoardStatus } from "../../ipc/board";
import { cardsByColumn, movedColumnIds } from "../../domain/board";
import { BoardColumn } from "./BoardColumn";
import { errorText } from "./boardError";
import { CardDetail } from "./CardDetail";
import { AddColumn, RemoveColumn } from "./ColumnForms";
import { ProjectSettings } from "./ProjectSettings";
import { ProjectSummaryLine, summaryCounts, useProjectSummaries, useWorkspaceCurrency } from "./ProjectSummaries";
import { TagManager } from "./TagManager";
import { useBoard } from "./useBoard";
import { useCardDrag } from "./useCardDrag";
import { useTags } from "./useTags";

/** The projects of a workspace, each shown as a board of columns and task cards. */
export function ProjectBoard({ workspaceId, onCalendar }: { workspaceId: string; onCalendar?: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const [newProject, setNewProject] = useState("");
  const [showTags, setShowTags] = useState(false);
  const [openCard, setOpenCard] = useState<string | null>(null);
  const [removing, setRemoving] = useState<BoardStatus | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const summaries = useProjectSummaries(workspaceId);
  const currency = useWorkspaceCurrency(workspaceId);
  const { projects, projectId, setProjectId, board, loadProjects, loadBoard } = useBoard(workspaceId, showArchived, setError);
  const tags = useTags(setError);

  // Every call shows its refusal and leaves the board as the back end has it.
  const act = (work: Promise<unknown>) => work.then(() => setError(null), (e: unknown) => setError(errorText(e)));

  async function addProject() {
    const name = newProject;
    try {
      const made = await createBoardProject(workspaceId, name);
      setNewProject("");
      setProjectId(made.id);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  }

  const columns = useMemo(() => (board ? cardsByColumn(board.statuses, board.cards) : new Map<string, BoardCard[]>()), [board]);
  const { dragging, target, onCardDown, onCardMove, onCardUp, onCardCancel } = useCardDrag(columns, act, setOpenCard);

  const statuses = board?.statuses ?? [];
  const card = board?.cards.find((c) => c.id === openCard) ?? null;

  return (
    <div className="flex h-screen flex-col bg-white text-sm text-gray-900 dark:bg-neutral-900 dark:text-gray-100">
      <header className="flex flex-wrap items-center gap-2 border-b border-gray-200 p-2 dark:border-neutral-700">
        {onCalendar && (
          <button type="button" className={plainButton} onClick={onCalendar}>
            Calendar
          </button>
        )}
        <h1 className="font-semibold">Projects</h1>
        <select
          aria-label="Project"
          className={selectClass + " py-1"}
          value={projectId ?? ""}
          onChange={(e) => setProjectId(e.target.value === "" ? null : e.target.value)}
        >
          {projects.length === 0 && <option value="">No projects yet</option>}
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
              {p.archived ? " (archived)" : ""} · {summaryCounts(summaries.get(p.id))}
            </option>
          ))}
        </select>
        <button type="button" className="rounded border px-2 py-1 disabled:opacity-50" disabled={projectId === null} onClick={() => setSettingsOpen(true)}>
          Project settings
        </button>
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={showArchived} onChange={(e) => setShowArchived(e.target.checked)} />
          Show archived
        </label>
        <form
          className="flex gap-1"
          onSubmit={(e) => {
            e.preventDefault();
            void addProject();
          }}
        >
          <input aria-label="New project name" placeholder="New project" className={inputClass} value={newProject} onChange={(e) => setNewProject(e.target.value)} />
          <button type="submit" className="rounded bg-indigo-600 px-2 py-1 text-white">
            Add project
          </button>
        </form>
        <button type="button" className="ml-auto rounded border px-2 py-1" aria-pressed={showTags} onClick={() => setShowTags(!showTags)}>
          Tags
        </button>
      </header>
      {error !== null && (
        <p role="alert" className="bg-red-50 p-2 text-red-700">
          {error}
        </p>
      )}
      {showTags && <TagManager tags={tags} act={act} />}
      {board && <ProjectSummaryLine summary={summaries.get(board.project.id)} currency={currency} />}
      {board && (
        <div className={`flex flex-1 gap-3 overflow-auto p-3 ${dragging ? "select-none" : ""}`} data-testid="board" aria-label={`Board of ${board.project.name}`}>
          {statuses.map((status, at) => (
            <BoardColumn
              key={status.id}
              status={status}
              cards={columns.get(status.id) ?? []}
              tags={tags}
              first={at === 0}
              last={at === statuses.length - 1}
              highlighted={target?.statusId === status.id}
              dragging={dragging}
              onMove={(step) => void act(reorderStatuses(movedColumnIds(statuses.map((s) => s.id), at, step)))}
              onRename={(name) => void act(renameStatus(status.id, name))}
              onRemove={() => setRemoving(status)}
              onAddCard={(title) => act(createCard(board.project.workspaceId, board.project.id, status.id, title))}
              onCardDown={onCardDown}
              onCardMove={onCardMove}
              onCardUp={onCardUp}
              onCardCancel={onCardCancel}
            />
          ))}
          <AddColumn onAdd={(name) => act(createStatus(board.project.id, name))} />
        </div>
      )}
      {!board && projects.length === 0 && <p className="p-4 text-gray-500">Add a project to get its board.</p>}
      {removing && (
        <RemoveColumn
          status={removing}
          holding={(columns.get(removing.id) ?? []).length}
          others={statuses.filter((s) => s.id !== removing.id)}
          onCancel={() => setRemoving(null)}
          onRemove={(reassignTo) => {
            setRemoving(null);
            void act(deleteStatus(removing.id, reassignTo));
          }}
        />
      )}
      {settingsOpen && projectId !== null && (
        <ProjectSettings
          workspaceId={workspaceId}
          projectId={projectId}
          currency={currency}
          onClose={() => setSettingsOpen(false)}
          onChanged={() => {
            setSettingsOpen(false);
            loadProjects();
            loadBoard();
          }}
          onDeleted={() => {
            setSettingsOpen(false);
            setProjectId(null);
            loadProjects();
          }}
        />
      )}
      {card && <CardDetail card={card} tags={tags} act={act} onClose={() => setOpenCard(null)} />}
    </div>
  );
}
