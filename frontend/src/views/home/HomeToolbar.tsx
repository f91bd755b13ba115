// The row over the workspace cards: search, sort order, Active or Archived, card size, Close all
// and Add Workspace.
import { useState } from "react";
import { SORT_MODES, type SortMode, type ViewMode } from "../../domain/home";
import { HomeSearch } from "./HomeSearch";

export function HomeToolbar({
  search,
  onSearch,
  view,
  onView,
  canEdit,
  onEdit,
  sortMode,
  onSort,
  minStep,
  zoom,
  onZoom,
  openCount,
  onCloseAll,
  onAdd,
}: {
  search: string;
  onSearch(text: string): void;
  view: ViewMode;
  onView(view: ViewMode): void;
  canEdit(id: string): boolean;
  onEdit(id: string): void;
  sortMode: SortMode;
  onSort(mode: SortMode): void;
  minStep: number;
  zoom: number;
  onZoom(step: number): void;
  openCount: number;
  onCloseAll(): void;
  onAdd(): void;
}) {
  const [sortOpen, setSortOpen] = useState(false);
  return (
    <div className="flex flex-wrap items-center gap-2 px-8 py-4">
      <HomeSearch value={search} onChange={onSearch} enabled={view === "active"} canEdit={canEdit} onEdit={onEdit} />
      <div className="relative">
        <button type="button" title="Sort order" aria-haspopup="menu" className="rounded-md border border-line bg-card px-3 py-1.5 text-sm" onClick={() => setSortOpen((o) => !o)}>
          {SORT_MODES.find(([m]) => m === sortMode)![1]}
        </button>
        {sortOpen ? (
          <div role="menu" className="absolute z-40 mt-1 w-40 rounded-md bg-card py-1 shadow-lg">
            {SORT_MODES.map(([mode, label]) => (
              <button
                key={mode}
                type="button"
                role="menuitemradio"
                aria-checked={mode === sortMode}
                className="block w-full px-3 py-1 text-left text-sm hover:bg-raise"
                onClick={() => {
                  setSortOpen(false);
                  onSort(mode);
                }}
              >
                {mode === sortMode ? "✓ " : ""}
                {label}
              </button>
            ))}
          </div>
        ) : null}
      </div>
      <div role="group" aria-label="View" className="flex rounded-md border border-line bg-card text-sm">
        {(["active", "archived"] as const).map((v) => (
          <button key={v} type="button" aria-pressed={view === v} className={`px-3 py-1.5 ${view === v ? "bg-primary text-white" : ""}`} onClick={() => onView(v)}>
            {v === "active" ? "Active" : "Archived"}
          </button>
        ))}
      </div>
      <input
        type="range"
        aria-label="Workspace card size"
        title="Card size — drag to fit more or fewer workspaces per row"
        min={minStep}
        max={3}
        step={1}
        value={Math.max(minStep, zoom)}
        onChange={(e) => onZoom(Number(e.target.value))}
      />
      <div className="ml-auto flex gap-2">
        {openCount ? (
          <button type="button" title="Close all open workspace windows" className="rounded-md border border-line bg-card px-3 py-1.5 text-sm" onClick={onCloseAll}>
            {/* The count is a badge of its own, "2 open", not a number run into the words. */}
            Close all
            <span className="ml-1.5 rounded-full bg-raise px-1.5 text-xs tabular-nums text-ink-2">{`${openCount} open`}</span>
          </button>
        ) : null}
        <button type="button" className="rounded-md bg-primary px-3 py-1.5 text-sm font-semibold text-white" onClick={onAdd}>
          Add Workspace
        </button>
      </div>
    </div>
  );
}
