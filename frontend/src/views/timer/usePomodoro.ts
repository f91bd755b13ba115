import { useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { pomodoroGet, type Pomodoro } from "../../ipc/pomodoro";

/** One view's copy of the pomodoro: asked once, then replaced by every "pomodoro" event; redrawn
 * four times a second while a phase runs. */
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

  const ticking = record !== null && record.running && !record.paused;
  useEffect(() => {
    if (!ticking) return undefined;
    const id = window.setInterval(() => setNow(Date.now()), 250);
    return () => window.clearInterval(id);
  }, [ticking]);

  return { record, now };
}
