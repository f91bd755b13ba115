import { useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { permissionRequestEvent, respondPermission, type PermissionRequest } from "../../ipc/permissions";
import { errorText } from "../../domain/format";
import { dequeue, enqueue, promptDetail, promptTitle } from "../../domain/permissionPrompt";

/**
 * The camera and microphone prompt of a workspace window's toolbar. Requests of the window's tabs
 * queue in arrival order; the first is shown, and either answer is remembered for the site before
 * the next one shows.
 */
export function PermissionPrompt({ group, onOpenChange }: { group: string; onOpenChange?: (open: boolean) => void }) {
  const [queue, setQueue] = useState<PermissionRequest[]>([]);
  const [error, setError] = useState<string | null>(null);
  const open = queue.length > 0;
  useEffect(() => onOpenChange?.(open), [open, onOpenChange]);

  useShellEvent(permissionRequestEvent(group), (e) => setQueue((q) => enqueue(q, e.payload)));

  const current = queue[0];
  if (!current) return null;

  const answer = (allow: boolean) => {
    setError(null);
    respondPermission(current.id, allow, true).then(
      () => setQueue((q) => dequeue(q, current.id)),
      (reason: unknown) => setError(errorText(reason)),
    );
  };

  return (
    <div
      role="dialog"
      aria-label="Site permission"
      className="fixed right-3 top-3 z-50 w-80 rounded-xl border border-line bg-card p-4 shadow-lg"
    >
      <p className="text-sm font-semibold text-ink">{promptTitle(current.origin, current.kind)}</p>
      <p className="mt-1 text-xs text-ink-2">{promptDetail(current.kind)}</p>
      {error ? <p className="mt-2 text-xs text-brand-text">{error}</p> : null}
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className="rounded-md border border-line px-3 py-1 text-sm text-ink" onClick={() => answer(false)}>
          Block
        </button>
        <button type="button" className="rounded-md bg-primary px-3 py-1 text-sm text-white" onClick={() => answer(true)}>
          Allow
        </button>
      </div>
    </div>
  );
}
