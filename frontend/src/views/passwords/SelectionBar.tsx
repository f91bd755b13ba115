// The bar over the list while rows are ticked: how many, select all, move them, clear.
import type { MoveScope, moveTargets } from "../../domain/vaultList";
import { plainButton } from "./fields";

export function SelectionBar({
  tickedCount,
  listedCount,
  targets,
  onSelectAll,
  onMove,
  onClear,
  menuOpen,
  onMenuOpen,
}: {
  tickedCount: number;
  listedCount: number;
  targets: ReturnType<typeof moveTargets>;
  onSelectAll(): void;
  onMove(scope: MoveScope, workspaceId: string | null): void;
  onClear(): void;
  menuOpen: boolean;
  onMenuOpen(open: (was: boolean) => boolean): void;
}) {
  return (
    // It sits at the end of the list's summary row, of that row's height: ticking never moves the rows.
    <div className="ml-auto flex items-center gap-2 text-[13px] text-ink" aria-label="Selection">
      <span>{tickedCount} selected</span>
      <button type="button" className={plainButton} onClick={onSelectAll}>
        Select all {listedCount}
      </button>
      <button type="button" className={plainButton} aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => onMenuOpen((o) => !o)}>
        Move to…
      </button>
      <button type="button" className={plainButton} onClick={onClear}>
        Clear
      </button>
      {menuOpen ? (
        <ul role="menu" aria-label="Move to" className="absolute right-3 top-full z-20 max-h-80 w-64 overflow-y-auto rounded-md border border-line bg-card py-1 shadow-lg">
          {targets.map((t, i) => (
            <li key={`${t.scope}:${t.workspaceId}`} role="none">
              {t.underWorkspaces && !targets[i - 1]?.underWorkspaces ? <div className="px-3 pb-1 pt-2 text-[11px] font-semibold uppercase text-ink-2">Workspaces</div> : null}
              <button
                type="button"
                role="menuitem"
                className="block w-full whitespace-pre px-3 py-1.5 text-left text-[13px] text-ink hover:bg-raise"
                onClick={() => onMove(t.scope, t.workspaceId)}
              >
                {t.label}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
