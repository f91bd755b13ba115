import { useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { pomodoroGet, type Pomodoro } from "../../ipc/pomodoro";

/** Milliseconds from `nowMs` until the shown count of seconds left next changes (it counts whole
 * seconds up, so it changes each time the time left passes a whole second); null once the phase's
 * end has passed and nothing shown changes any more. */
export function untilNextSecond(endsAtMs: number, nowMs: number): number | null {
  const left = endsAtMs - nowMs;
  if (left <= 0) return null;
  return left % 1000 || 1000;
}

/** One view's copy of the pomodoro: asked once, then replaced by every "pomodoro" event; while a
 * phase runs, redrawn each time the seconds it shows change, and at no other time. */
export function usePomodoro(): { record: Pomodoro | null; now: number } {
  const [record, setRecord] = useState<Pomodoro | null>(null);
  const [now, setNow] = useState(Date.now());

  useEffect(() => {
    let live = true;
    pomodoroGet().then(
      (r) => live && setRecord((held) => held ?? r),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  useShellEvent("pomodoro", (e) => {
    setRecord(e.payload);
    setNow(Date.now());
  });

  const endsAt = record !== null && record.running && !record.paused ? record.endsAtMs : null;
  useEffect(() => {
    if (endsAt === null) return undefined;
    // Every window with the pill or the header's button shares one web process: a redraw more
    // often than the text changes only costs every one of them frames.
    let id: number | undefined;
    const arm = () => {
      const wait = untilNextSecond(endsAt, Date.now());
      if (wait === null) return;
      id = window.setTimeout(() => {
        setNow(Date.now());
        arm();
      }, wait);
    };
    arm();
    return () => window.clearTimeout(id);
  }, [endsAt]);

  return { record, now };
}
