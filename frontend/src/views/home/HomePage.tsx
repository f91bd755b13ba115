import type { ReactNode } from "react";

/** A page the Home window shows in place of its workspaces, under a bar leading back to them. */
export function HomePage({ onBack, children }: { onBack: () => void; children: ReactNode }) {
  return (
    <div className="flex h-full flex-col">
      <div className="px-6 pt-4">
        <button type="button" className="rounded-md px-2 py-1 text-sm text-ink-2 hover:bg-raise" onClick={onBack}>
          ← Workspaces
        </button>
      </div>
      <div className="min-h-0 flex-1">{children}</div>
    </div>
  );
}
