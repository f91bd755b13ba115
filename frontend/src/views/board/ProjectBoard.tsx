import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { inputClass, plainButton, selectClass } from "../../components/controls";
import { useShellEvent } from "../../hooks/useShellEvent";
import {
  createBoardProject,
  createCard,
  createStatus,
  createTag,
  deleteStatus,
  deleteTag,
  listBoard,
  listBoardProjects,
  listTags,
  moveCard,
  renameStatus,
  reorderStatuses,
  setEntryTags,
  startTask,
  updateTag,
  type BoardCard,
  type BoardData,
  type BoardProject,
  type BoardStatus,
  type Tag,
} from "../../ipc/board";
import { cardsByColumn, dropSortOrder, movedColumnIds } from "../../domain/board";
import { CardActivity } from "./CardActivity";
import { ProjectSettings } from "./ProjectSettings";
import { ProjectSummaryLine, summaryCounts, useProjectSummaries, useWorkspaceCurrency } from "./ProjectSummaries";

const DRAG_START_PX = 5;

interface Drag {
  id: string;
  pointerId: number;
  x: number;
  y: number;
  active: boolean;
}

interface DropTarget {
  statusId: string;
  index: number;
}

/**
 * Where a dragged card would land: the column under the point and the place among its cards. The
 * carried card itself follows the pointer, so it is looked through.
 */
function dropTargetAt(x: number, y: number, draggedId: string): DropTarget | null {
  const stack = typeof document.elementsFromPoint === "function" ? document.elementsFromPoint(x, y) : [document.elementFromPoint(x, y)];
  const below = stack.find((el) => el !== null && el.closest(`[data-card-id="${CSS.escape(draggedId)}"]`) === null);
  const column = below?.closest<HTMLElement>("[data-column-id]");
  const statusId = column?.dataset.columnId;
  if (!column || !statusId) return null;
  const cards = [...column.querySelectorAll<HTMLElement>("[data-card-id]")].filter((c) => c.dataset.cardId !== draggedId);
  const index = cards.findIndex((c) => {
    const r = c.getBoundingClientRect();
    return y < r.top + r.height / 2;
  });
  return { statusId, index: index === -1 ? cards.length : index };
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : String(e);
}

/** The projects of a workspace, each shown as a board of columns and task cards. */
export function ProjectBoard({ workspaceId, onCalendar }: { workspaceId: string; onCalendar?: () => void }) {
  const [projects, setProjects] = useState<BoardProject[]>([]);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [board, setBoard] = useState<BoardData | null>(null);
  const [tags, setTags] = useState<Tag[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [newProject, setNewProject] = useState("");
  const [showTags, setShowTags] = useState(false);
  const [openCard, setOpenCard] = useState<string | null>(null);
  const [removing, setRemoving] = useState<BoardStatus | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const summaries = useProjectSummaries(workspaceId);
  const currency = useWorkspaceCurrency(workspaceId);

  const loadProjects = useCallback(() => {
    listBoardProjects(workspaceId, showArchived).then((list) => {
      setProjects(list);
      setProjectId((current) => (current !== null && list.some((p) => p.id === current) ? current : (list[0]?.id ?? null)));
    }, (e: unknown) => setError(errorText(e)));
  }, [workspaceId, showArchived]);

  const loadBoard = useCallback(() => {
    if (projectId === null) {
      setBoard(null);
      return;
    }
    listBoard(projectId).then((b) => {
      setBoard(b);
      setError(null);
    }, (e: unknown) => setError(errorText(e)));
  }, [projectId]);

  const loadTags = useCallback(() => {
    listTags().then(setTags, (e: unknown) => setError(errorText(e)));
  }, []);

  useEffect(() => loadProjects(), [loadProjects]);
  useEffect(() => loadBoard(), [loadBoard]);
  useEffect(() => loadTags(), [loadTags]);
  useShellEvent("calendar-changed", () => {
    loadProjects();
    loadBoard();
  });
  useShellEvent("sync-applied", () => loadBoard());
  useShellEvent("calendar-tags-changed", () => loadTags());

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

  // Dragging a card: pointer events, so a real pointer (mouse, pen or touch) works the same way.
  const drag = useRef<Drag | null>(null);
  const [dragging, setDragging] = useState<{ id: string; dx: number; dy: number } | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);

  function onCardDown(e: ReactPointerEvent<HTMLElement>, id: string) {
    if (e.button !== 0) return;
    // No text selection starts under a carried card.
    e.preventDefault();
    drag.current = { id, pointerId: e.pointerId, x: e.clientX, y: e.clientY, active: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  }
  function onCardMove(e: ReactPointerEvent<HTMLElement>) {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.active && Math.hypot(dx, dy) < DRAG_START_PX) return;
    d.active = true;
    setDragging({ id: d.id, dx, dy });
    setTarget(dropTargetAt(e.clientX, e.clientY, d.id));
  }
  function onCardUp(e: ReactPointerEvent<HTMLElement>) {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    setDragging(null);
    setTarget(null);
    if (!d.active) {
      setOpenCard(d.id);
      return;
    }
    const to = dropTargetAt(e.clientX, e.clientY, d.id);
    if (!to) return;
    const order = dropSortOrder(columns.get(to.statusId) ?? [], d.id, to.index);
    void act(moveCard(d.id, to.statusId, order));
  }
  function onCardCancel() {
    drag.current = null;
    setDragging(null);
    setTarget(null);
  }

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
            <Column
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

interface ColumnProps {
  status: BoardStatus;
  cards: BoardCard[];
  tags: Tag[];
  first: boolean;
  last: boolean;
  highlighted: boolean;
  dragging: { id: string; dx: number; dy: number } | null;
  onMove: (step: number) => void;
  onRename: (name: string) => void;
  onRemove: () => void;
  onAddCard: (title: string) => Promise<unknown>;
  onCardDown: (e: ReactPointerEvent<HTMLElement>, id: string) => void;
  onCardMove: (e: ReactPointerEvent<HTMLElement>) => void;
  onCardUp: (e: ReactPointerEvent<HTMLElement>) => void;
  onCardCancel: () => void;
}

function Column(p: ColumnProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const tagById = new Map(p.tags.map((t) => [t.id, t]));
  return (
    <section
      data-column-id={p.status.id}
      aria-label={p.status.name}
      className={`flex w-64 shrink-0 flex-col rounded bg-gray-100 p-2 dark:bg-neutral-800 ${p.highlighted ? "ring-2 ring-indigo-500" : ""}`}
    >
      <div className="mb-2 flex items-center gap-1">
        {editing === null ? (
          <h2 className="flex-1 truncate font-semibold" onDoubleClick={() => setEditing(p.status.name)} title="Double-click to rename">
            {p.status.name}
            {p.status.isDone ? " ✓" : ""}
            <span className="ml-1 text-xs text-gray-500">{p.cards.length}</span>
          </h2>
        ) : (
          <form
            className="flex-1"
            onSubmit={(e) => {
              e.preventDefault();
              p.onRename(editing);
              setEditing(null);
            }}
          >
            <input aria-label="Column name" autoFocus className={inputClass + " w-full"} value={editing} onChange={(e) => setEditing(e.target.value)} onBlur={() => setEditing(null)} />
          </form>
        )}
        <button type="button" aria-label={`Rename ${p.status.name}`} className="px-1" onClick={() => setEditing(p.status.name)}>
          ✎
        </button>
        <button type="button" aria-label={`Move ${p.status.name} left`} className="px-1" disabled={p.first} onClick={() => p.onMove(-1)}>
          ‹
        </button>
        <button type="button" aria-label={`Move ${p.status.name} right`} className="px-1" disabled={p.last} onClick={() => p.onMove(1)}>
          ›
        </button>
        <button type="button" aria-label={`Delete ${p.status.name}`} className="px-1 text-red-700" onClick={p.onRemove}>
          ×
        </button>
      </div>
      <ul className="flex min-h-16 flex-1 flex-col gap-2">
        {p.cards.map((card) => {
          const carried = p.dragging?.id === card.id ? p.dragging : null;
          return (
            <li
              key={card.id}
              data-card-id={card.id}
              role="button"
              tabIndex={0}
              aria-label={card.title}
              className={`cursor-grab touch-none select-none rounded bg-white p-2 shadow dark:bg-neutral-700 ${carried ? "relative z-10 opacity-80" : ""}`}
              style={carried ? { transform: `translate(${carried.dx}px, ${carried.dy}px)` } : undefined}
              onPointerDown={(e) => p.onCardDown(e, card.id)}
              onPointerMove={p.onCardMove}
              onPointerUp={p.onCardUp}
              onPointerCancel={p.onCardCancel}
            >
              <span className={card.completedAt !== null ? "line-through" : ""}>{card.title}</span>
              {card.tagIds.length > 0 && (
                <span className="mt-1 flex flex-wrap gap-1">
                  {card.tagIds.map((id) => {
                    const tag = tagById.get(id);
                    return tag ? (
                      <span key={id} className="rounded px-1 text-xs text-white" style={{ backgroundColor: tag.colour }}>
                        {tag.name}
                      </span>
                    ) : null;
                  })}
                </span>
              )}
            </li>
          );
        })}
      </ul>
      <form
        className="mt-2"
        onSubmit={(e) => {
          e.preventDefault();
          void p.onAddCard(title).then(() => setTitle(""));
        }}
      >
        <input aria-label={`New task in ${p.status.name}`} placeholder="Add a task" className={inputClass + " w-full"} value={title} onChange={(e) => setTitle(e.target.value)} />
      </form>
    </section>
  );
}

function AddColumn({ onAdd }: { onAdd: (name: string) => Promise<unknown> }) {
  const [name, setName] = useState("");
  return (
    <form
      className="flex w-56 shrink-0 flex-col gap-1"
      onSubmit={(e) => {
        e.preventDefault();
        void onAdd(name).then(() => setName(""));
      }}
    >
      <input aria-label="New column name" placeholder="New column" className={inputClass} value={name} onChange={(e) => setName(e.target.value)} />
      <button type="submit" className={plainButton}>
        Add column
      </button>
    </form>
  );
}

function RemoveColumn(p: { status: BoardStatus; holding: number; others: BoardStatus[]; onCancel: () => void; onRemove: (reassignTo: string | null) => void }) {
  const [to, setTo] = useState(p.others[0]?.id ?? "");
  const blocked = p.holding > 0 && p.others.length === 0;
  return (
    <div role="dialog" aria-label={`Delete ${p.status.name}`} className="fixed inset-0 flex items-start justify-center bg-black/30 pt-[12vh]">
      <div className="w-96 space-y-2 rounded-xl bg-card p-4 text-ink shadow-xl">
        <h2 className="font-semibold">Delete the column {p.status.name}?</h2>
        {p.holding > 0 && !blocked && (
          <label className="block">
            Move its {p.holding === 1 ? "task" : `${p.holding} tasks`} to
            <select aria-label="Move its tasks to" className={selectClass + " w-full"} value={to} onChange={(e) => setTo(e.target.value)}>
              {p.others.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          </label>
        )}
        {blocked && <p role="alert">Add another column first: its tasks need a column to go to.</p>}
        <div className="flex justify-end gap-2">
          <button type="button" className={plainButton} onClick={p.onCancel}>
            Cancel
          </button>
          <button type="button" className="rounded bg-red-700 px-2 py-1 text-white" disabled={blocked} onClick={() => p.onRemove(p.holding > 0 ? to : null)}>
            Delete column
          </button>
        </div>
      </div>
    </div>
  );
}

function TagManager({ tags, act }: { tags: Tag[]; act: (work: Promise<unknown>) => Promise<unknown> }) {
  const [name, setName] = useState("");
  const [colour, setColour] = useState("#534AB7");
  return (
    <section aria-label="Tags" className="flex flex-wrap items-center gap-2 border-b border-gray-200 p-2 dark:border-neutral-700">
      {tags.map((tag) => (
        <span key={tag.id} className="flex items-center gap-1 rounded border px-1">
          <input type="color" aria-label={`Colour of ${tag.name}`} value={tag.colour} onChange={(e) => void act(updateTag(tag.id, tag.name, e.target.value))} />
          <input
            aria-label={`Name of ${tag.name}`}
            className="w-24 px-1"
            defaultValue={tag.name}
            onBlur={(e) => {
              if (e.target.value !== tag.name) void act(updateTag(tag.id, e.target.value, tag.colour));
            }}
          />
          <button type="button" aria-label={`Delete tag ${tag.name}`} className="text-red-700" onClick={() => void act(deleteTag(tag.id))}>
            ×
          </button>
        </span>
      ))}
      <form
        className="flex items-center gap-1"
        onSubmit={(e) => {
          e.preventDefault();
          void act(createTag(name, colour).then(() => setName("")));
        }}
      >
        <input type="color" aria-label="New tag colour" value={colour} onChange={(e) => setColour(e.target.value)} />
        <input aria-label="New tag name" placeholder="New tag" className={inputClass + " w-28"} value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" className={plainButton}>
          Add tag
        </button>
      </form>
    </section>
  );
}

function CardDetail({ card, tags, act, onClose }: { card: BoardCard; tags: Tag[]; act: (work: Promise<unknown>) => Promise<unknown>; onClose: () => void }) {
  const toggle = (id: string) => {
    const next = card.tagIds.includes(id) ? card.tagIds.filter((t) => t !== id) : [...card.tagIds, id];
    void act(setEntryTags(card.id, next));
  };
  return (
    <div role="dialog" aria-label={card.title} className="fixed inset-0 flex items-start justify-center bg-black/30 pt-[12vh]">
      <div className="w-96 space-y-2 rounded-xl bg-card p-4 text-ink shadow-xl">
        <h2 className="font-semibold">{card.title}</h2>
        <fieldset className="flex flex-wrap gap-2">
          <legend className="text-xs text-gray-500">Tags</legend>
          {tags.length === 0 && <span className="text-gray-500">No tags yet</span>}
          {tags.map((tag) => (
            <label key={tag.id} className="flex items-center gap-1">
              <input type="checkbox" checked={card.tagIds.includes(tag.id)} onChange={() => toggle(tag.id)} />
              <span className="rounded px-1 text-white" style={{ backgroundColor: tag.colour }}>
                {tag.name}
              </span>
            </label>
          ))}
        </fieldset>
        <CardActivity entryId={card.id} />
        <div className="flex justify-end gap-2">
          <button type="button" className="mr-auto rounded bg-indigo-600 px-2 py-1 text-white" onClick={() => void act(startTask(card.id))}>
            Start timer
          </button>
          <button type="button" className={plainButton} onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
