import { useEffect, useState } from "react";
import { clockText } from "../../domain/timerClock";
import { openCategoryManager, timerPause, timerResume, timerStart, timerSwitchCategory } from "../../ipc/timer";
import { IntegrityPrompts } from "./IntegrityPrompts";
import { useTimer } from "./useTimer";

const MANAGE = "__manage__";

/** The timer in a workspace's toolbar: the task, today's clock, start / pause / resume, and time to review. */
export function TimerControl({ workspaceId, onOpenChange }: { workspaceId: string; onOpenChange?(open: boolean): void }) {
  const { status, seconds, categories, offers, error, act, reloadOffers } = useTimer(workspaceId);
  const [chosen, setChosen] = useState<string>("");
  const [reviewOpen, setReviewOpen] = useState(false);

  const here = status?.workspaceId === workspaceId;
  const tracking = here && status?.tracking === true;
  const paused = here && status?.paused === true;

  useEffect(() => {
    onOpenChange?.(reviewOpen && offers.length > 0);
  }, [reviewOpen, offers.length]);

  const current = here && status?.categoryId ? status.categoryId : chosen || (categories[0]?.id ?? "");

  function pickCategory(id: string) {
    if (id === MANAGE) {
      openCategoryManager(workspaceId).catch(() => undefined);
      return;
    }
    setChosen(id);
    if (tracking) act(timerSwitchCategory(id));
  }

  return (
    <div className="flex shrink-0 items-center gap-1" data-timer>
      <select
        aria-label="Task"
        value={current}
        onChange={(e) => pickCategory(e.target.value)}
        className="h-7 max-w-[150px] rounded-md border border-line bg-card px-1 text-[12px] text-ink"
      >
        {categories.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name}
          </option>
        ))}
        <option value={MANAGE}>Manage categories…</option>
      </select>
      <span aria-label="Time today" className={`w-[64px] text-right font-mono text-[12px] tabular-nums ${tracking ? "text-ink" : "text-ink-2"}`}>
        {clockText(seconds)}
      </span>
      {tracking ? (
        <button type="button" className="h-7 rounded-md border border-line px-2 text-[12px] text-ink hover:bg-raise" onClick={() => act(timerPause(workspaceId))}>
          Pause timer
        </button>
      ) : paused ? (
        <button type="button" className="h-7 rounded-md bg-primary px-2 text-[12px] text-white" onClick={() => act(timerResume(workspaceId))}>
          Resume timer
        </button>
      ) : (
        <button
          type="button"
          className="h-7 rounded-md bg-primary px-2 text-[12px] text-white disabled:opacity-50"
          disabled={!current}
          onClick={() => act(timerStart(workspaceId, current))}
        >
          Start timer
        </button>
      )}
      {offers.length > 0 ? (
        <button
          type="button"
          data-menu-toggle
          className="h-7 rounded-md border border-amber-400 px-2 text-[12px] text-ink"
          onClick={() => setReviewOpen((open) => !open)}
        >
          Review time ({offers.length})
        </button>
      ) : null}
      {error ? (
        <span role="alert" className="max-w-[160px] truncate text-[11px] text-red-600" title={error}>
          {error}
        </span>
      ) : null}
      {reviewOpen && offers.length > 0 ? (
        <IntegrityPrompts offers={offers} categories={categories} onAnswered={reloadOffers} onClose={() => setReviewOpen(false)} />
      ) : null}
    </div>
  );
}
