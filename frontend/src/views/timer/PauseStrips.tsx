import { useCallback, useEffect, useRef, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { debugNote } from "../../ipc/debug_log";
import { pauseNudgeAnswer, pauseRecover, type PauseOffer } from "../../ipc/pomodoro";
import { TimerStatusSchema, listCategories, timerResume, timerStatus } from "../../ipc/timer";
import { nudgeText, pausedText } from "../../domain/pomodoro";

interface Offer extends PauseOffer {
  task: string;
}

const strip = "flex items-center gap-2 border-t border-line bg-amber-50 px-3 py-1.5 text-[12px] text-ink";
const button = "rounded-md border border-line bg-card px-2 py-0.5 text-[12px] text-ink hover:bg-raise";

/**
 * The strips under a workspace window's tab row: the nudge after a long pause with presence, and
 * the offer to add back time that passed while paused. Plus the brief toast of the answer.
 */
export function PauseStrips({ workspaceId }: { workspaceId: string }) {
  const [paused, setPaused] = useState(false);
  const [nudge, setNudge] = useState<number | null>(null);
  const [offer, setOffer] = useState<Offer | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const toastTimer = useRef<number | undefined>(undefined);

  // The paused flag follows the statuses that name this workspace; a change clears what no longer fits.
  const takeStatus = useCallback(
    (payload: unknown) => {
      const parsed = TimerStatusSchema.safeParse(payload);
      if (!parsed.success || parsed.data.workspaceId !== workspaceId) return;
      const now = parsed.data.paused;
      setPaused(now);
      if (!now) setNudge(null);
      else setOffer(null);
    },
    [workspaceId],
  );
  useEffect(() => {
    timerStatus().then(takeStatus, () => undefined);
  }, [takeStatus]);
  useShellEvent("timer-status", (e) => takeStatus(e.payload));
  useShellEvent("timer-pause-nudge", (e) => {
    if (e.payload.workspaceId === workspaceId) setNudge(Math.max(1, e.payload.pausedMinutes));
  });
  useShellEvent("timer-pause-recover", (e) => {
    if (e.payload.workspaceId !== workspaceId) return;
    const found = e.payload;
    listCategories(workspaceId).then(
      (list) => setOffer({ ...found, task: list.find((c) => c.id === found.categoryId)?.name ?? "this Task" }),
      () => setOffer({ ...found, task: "this Task" }),
    );
  });
  useEffect(() => () => window.clearTimeout(toastTimer.current), []);

  const showToast = (text: string) => {
    setToast(text);
    window.clearTimeout(toastTimer.current);
    toastTimer.current = window.setTimeout(() => setToast(null), 1500);
  };

  const answerNudge = (answer: "resumed" | "closed") => {
    void debugNote(answer === "resumed" ? "PAUSE-NUDGE resume" : "PAUSE-NUDGE close");
    const answered = pauseNudgeAnswer(workspaceId, answer).catch(() => undefined);
    setNudge(null);
    if (answer === "resumed") void answered.then(() => timerResume(workspaceId).then(takeStatus, () => undefined));
  };
  const answerOffer = (held: Offer, answer: "add" | "dismissed") => {
    setOffer(null);
    void debugNote(`PAUSE-NUDGE recover ${answer}`);
    const call = pauseRecover(workspaceId, held.fromUnix, held.toUnix, held.categoryId ?? "", answer);
    if (answer === "add")
      call.then(
        () => showToast(`Added ${pausedText(held.pausedSeconds)} to ${held.task}.`),
        () => showToast("That time could not be added."),
      );
    else call.catch(() => undefined);
  };

  return (
    <>
      {paused && nudge !== null ? (
        <div className={strip} data-pause-nudge role="status">
          <span className="flex-1">{nudgeText(nudge)}</span>
          <button type="button" className={button} onClick={() => answerNudge("resumed")}>
            Resume
          </button>
          <button type="button" className={button} onClick={() => answerNudge("closed")}>
            Close
          </button>
        </div>
      ) : null}
      {!paused && offer !== null ? (
        <div className={strip} data-pause-offer role="status">
          <span className="flex-1">
            Your timer was PAUSED for {pausedText(offer.pausedSeconds)} but it looked like you were active in this Workspace.{" "}
            <button type="button" className="text-primary underline" onClick={() => answerOffer(offer, "add")}>
              Click here if you'd like to add that time to {offer.task}
            </button>
          </span>
          <button type="button" className={button} onClick={() => answerOffer(offer, "dismissed")}>
            Dismiss
          </button>
        </div>
      ) : null}
      {toast !== null ? (
        // In the strip's place: the toolbar's view covers only the toolbar.
        <div role="status" data-toast className="flex items-center justify-center gap-2 border-t border-line bg-card px-3 py-1.5 text-[12px] text-ink">
          <span aria-hidden="true" className="text-green-600">
            ✓
          </span>
          {toast}
        </div>
      ) : null}
    </>
  );
}
