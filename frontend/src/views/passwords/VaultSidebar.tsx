// The vault screen's side bar: all items, the vault's health and the workspaces the logins fill
// in; while rows are dragged, the entries they can be dropped on.
import { dropHint, scoreHint, type ListCounts, type ListFilter } from "../../domain/vaultList";
import type { Drag, DropTarget } from "./useRowDrag";

type DropProps = (target: DropTarget) => object;

export function VaultSidebar({
  filter,
  onFilter,
  counts,
  shownCount,
  score,
  drag,
  dropOver,
  dropProps,
}: {
  filter: ListFilter;
  onFilter(filter: ListFilter): void;
  counts: ListCounts;
  shownCount: number;
  score: number;
  drag: Drag | null;
  dropOver: string | null;
  dropProps: DropProps;
}) {
  const dragging = drag !== null;
  const sideEntry = (label: string, count: number, f: ListFilter, extra?: { drop?: DropTarget; colour?: string | null }) => {
    const active = JSON.stringify(filter) === JSON.stringify(f);
    return (
      <li key={label + JSON.stringify(f)}>
        <button
          type="button"
          aria-pressed={active}
          className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-[13px] ${active ? "bg-raise font-medium text-ink" : "text-ink-2 hover:bg-raise"} ${
            extra?.drop && dropOver === extra.drop.key ? "ring-2 ring-primary" : ""
          }`}
          onClick={() => onFilter(f)}
          {...(extra?.drop ? dropProps(extra.drop) : {})}
        >
          {extra?.colour ? <span className="h-2.5 w-2.5 rounded-full" style={{ background: extra.colour }} aria-hidden="true" /> : null}
          <span className="mr-auto truncate">{label}</span>
          <span className="text-[12px]">{count}</span>
        </button>
      </li>
    );
  };
  return (
    <aside className="w-64 shrink-0 overflow-y-auto border-r border-line p-3" aria-label="Vault filters">
      <ul>{sideEntry("All items", shownCount, { kind: "all" })}</ul>
      <h3 className="mt-4 px-2 text-[11px] font-semibold uppercase tracking-wide text-ink-2">Vault health</h3>
      <div className="mx-2 mt-2 rounded-lg border border-line p-3" aria-label="Vault score">
        <div className="text-[14px] font-semibold text-ink">Vault score {score}</div>
        <div className="mt-1 h-1.5 rounded bg-line">
          <div className={`h-1.5 rounded ${score >= 80 ? "bg-green-600" : "bg-amber-500"}`} data-good={score >= 80} style={{ width: `${score}%` }} />
        </div>
        <div className="mt-1 text-[12px] text-ink-2">{scoreHint(counts, shownCount)}</div>
      </div>
      <ul className="mt-2">
        {sideEntry("Weak", counts.weak, { kind: "weak" })}
        {sideEntry("Reused", counts.reused, { kind: "reused" })}
        {sideEntry("Over a year old", counts.old, { kind: "old" })}
      </ul>
      <h3 className="mt-4 px-2 text-[11px] font-semibold uppercase tracking-wide text-ink-2">Workspace access</h3>
      <ul className="mt-1" aria-label="Workspace access">
        {counts.personal > 0 || dragging
          ? sideEntry("All Workspaces", counts.personal, { kind: "personal" }, { drop: { key: "personal", scope: "personal", workspaceId: null } })
          : null}
        {counts.xteam > 0 || dragging
          ? sideEntry("All except teams", counts.xteam, { kind: "personal_xteam" }, { drop: { key: "personal_xteam", scope: "personal_xteam", workspaceId: null } })
          : null}
        {counts.groups.map((g) =>
          sideEntry(g.name, g.count, { kind: "group", key: g.key, name: g.name }, {
            colour: g.colour,
            drop: g.workspaceId !== null ? { key: g.key, scope: "workspace", workspaceId: g.workspaceId } : undefined,
          }),
        )}
      </ul>
      {dragging ? <p className="mt-3 px-2 text-[12px] text-ink-2">{dropHint(drag.ids.length)}</p> : null}
    </aside>
  );
}
