import type { PendingWorkspace } from "../../ipc/home";
import { initialsOf } from "../../domain/format";

/** A workspace shared with the person that its owner has not moved to V2 yet: it can only be left. */
export function PendingCard({ pending: p, onLeave }: { pending: PendingWorkspace; onLeave(): void }) {
  const owner = p.ownerName;
  return (
    <div
      className="flex flex-col rounded-xl bg-card p-4 shadow-sm"
      style={{ borderTop: `3px solid ${p.colour || "#9C9AA8"}` }}
      title={`${p.name} - waiting for ${owner || "its owner"} to migrate to V2`}
    >
      <div className="flex items-center gap-3">
        <div className="flex h-12 w-12 items-center justify-center rounded-lg bg-raise font-semibold">{initialsOf(p.name)}</div>
        <div className="min-w-0">
          <div className="truncate font-semibold">{p.name}</div>
          <span className="rounded-full bg-raise px-2 text-xs">Still on V1</span>
        </div>
      </div>
      <p className="mt-3 flex-1 text-sm text-ink-2">{`Waiting for ${owner || "the workspace owner"} to migrate to V2 before you can use this.`}</p>
      <button type="button" title="Leave - remove this placeholder" className="self-end text-sm text-primary underline" onClick={onLeave}>
        Leave
      </button>
    </div>
  );
}
