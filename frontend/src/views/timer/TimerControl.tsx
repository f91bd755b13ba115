import { useEffect, useRef, useState } from "react";
import { z } from "zod/mini";
import { clockText } from "../../domain/timerClock";
import { invoke } from "../../ipc/bridge";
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

  // The owner hears when the review opens or closes, not each time it hands a new callback.
  const onOpenChangeRef = useRef(onOpenChange);
  onOpenChangeRef.current = onOpenChange;
  useEffect(() => {
    onOpenChangeRef.current?.(reviewOpen && offers.length > 0);
  }, [reviewOpen, offers.length]);

  const elsewhere = !here && status?.tracking === true && !status.paused && status.workspaceId ? status.workspaceId : null;
  const [elsewhereName, setElsewhereName] = useState<string | null>(null);
  useEffect(() => {
    setElsewhereName(null);
    if (!elsewhere) return undefined;
    let live = true;
    invoke("get_workspace", { id: elsewhere }, z.looseObject({ name: z.string() })).then(
      (w) => live && setElsewhereName(w.name),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [elsewhere]);

  // A running entry's category is the truth from then on; a pick made before it is spent.
  const runningCategory = tracking ? status?.categoryId ?? null : null;
  useEffect(() => {
    if (runningCategory) setChosen("");
  }, [runningCategory]);

  // While an entry runs the list shows its category; otherwise the person's own pick stands until
  // the next start or resume uses it.
  const current = tracking && status?.categoryId ? status.categoryId : chosen || (here && status?.categoryId) || (categories[0]?.id ?? "");

  function pickCategory(id: string) {
    if (id === MANAGE) {
      openCategoryManager(workspaceId).catch(() => undefined);
      return;
    }
    setChosen(id);
    if (tracking) act(timerSwitchCategory(id));
  }

  function resume() {
    // A category changed during the pause: switching to it resumes the recording in it.
    if (chosen && chosen !== status?.categoryId) act(timerSwitchCategory(chosen));
    else act(timerResume(workspaceId));
  }

  const stateText = tracking ? "Recording" : paused ? "Paused" : elsewhere ? `Waiting - recording in ${elsewhereName ?? "another workspace"}` : "Not recording";
  // The recording dot is bright and dim by turns, a second each, turned by the clock's own tick:
  // the window is drawn once a second for both. An animation of its own drew the window once more
  // each second and kept the engine's frame clock running, and a command waits for every frame of
  // the process these views share.
  const dot = tracking ? `bg-red-600${Math.floor(seconds) % 2 === 1 ? " opacity-50" : ""}` : paused ? "bg-amber-500" : "bg-ink-3";

  return (
    <div className="flex shrink-0 items-center gap-1" data-timer>
      <span
        data-timer-state
        aria-label="Timer state"
        title={tracking ? "Time is being recorded in this workspace" : elsewhere ? "Only one workspace records at a time" : undefined}
        className={`flex max-w-[200px] items-center gap-1 truncate text-[11px] ${tracking ? "font-semibold text-red-600" : "text-ink-2"}`}
      >
        <span aria-hidden data-timer-dot className={`inline-block h-2 w-2 shrink-0 rounded-full ${dot}`} />
        <span className="truncate">{stateText}</span>
      </span>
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
        <button
          type="button"
          title="Stop recording time in this workspace until you resume"
          className="h-7 rounded-md border border-line px-2 text-[12px] text-ink hover:bg-raise"
          onClick={() => act(timerPause(workspaceId))}
        >
          Pause timer
        </button>
      ) : paused ? (
        <button type="button" className="h-7 rounded-md bg-primary px-2 text-[12px] text-white" onClick={resume}>
          Resume timer
        </button>
      ) : (
        <button
          type="button"
          className="h-7 rounded-md bg-primary px-2 text-[12px] text-white disabled:opacity-50"
          disabled={!current}
          title={elsewhere ? "Record here instead; the other workspace stops" : undefined}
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
