/**
 * The frame of a screen whose own code is not part of this build yet. It says
 * which screen belongs here and shows no data.
 */
export function ScreenPlaceholder({ title, owner, detail }: { title: string; owner: string; detail?: string }) {
  return (
    <div className="flex h-full items-center justify-center bg-app p-8" data-testid="screen-placeholder">
      <div className="max-w-md rounded-xl border border-dashed border-line bg-card p-6 text-center">
        <h1 className="text-lg font-semibold text-ink">{title}</h1>
        <p className="mt-2 text-sm text-ink-2">{`This screen belongs to ${owner} and is not available in this build yet.`}</p>
        {detail ? <p className="mt-1 text-xs text-ink-3">{detail}</p> : null}
      </div>
    </div>
  );
}
