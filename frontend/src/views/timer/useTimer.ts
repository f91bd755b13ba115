import { useCallback, useEffect, useRef, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { invoke } from "../../ipc/bridge";
import { reportDrift } from "../../ipc/pomodoro";
import {
  
  
  integrityPending,
  listCategories,
  timerStatus,
  type Category,
  type RecoveryOffer,
  type TimerStatus,
} from "../../ipc/timer";
import { NEW_CLOCK, arrive, setTo, statusSeen, tick, type DriftClock, type Figure, type Via } from "../../domain/driftClock";
import { z } from "zod/mini";

const TodaySchema = z.object({ seconds: z.number(), atMs: z.number(), dayStart: z.number(), error: z.boolean() });

/** The timer as one workspace's toolbar sees it: the status, today's clock here, its categories and offers. */
export function useTimer(workspaceId: string) {
  const [status, setStatus] = useState<TimerStatus | null>(null);
  const [clock, setClock] = useState<DriftClock>(NEW_CLOCK);
  const clockRef = useRef(clock);
  const statusRef = useRef<TimerStatus | null>(null);
  const [categories, setCategories] = useState<Category[]>([]);
  const [offers, setOffers] = useState<RecoveryOffer[]>([]);
  const [error, setError] = useState<string | null>(null);

  const put = useCallback((next: DriftClock) => {
    clockRef.current = next;
    setClock(next);
  }, []);
  const figureArrived = useCallback(
    (figure: Figure, via: Via) => {
      const { clock: next, report } = arrive(clockRef.current, figure, via, Date.now());
      put(next);
      if (report) reportDrift(workspaceId, report.shownSeconds, report.recordedSeconds, report.context).catch(() => undefined);
    },
    [workspaceId, put],
  );
  const recordingHere = useCallback(
    (s: TimerStatus | null) => s !== null && s.workspaceId === workspaceId && s.tracking && !s.paused,
    [workspaceId],
  );

  // Every status, from the event or a command's answer: a figure for this workspace, or a settle
  // when the timer moved away while this clock was ticking.
  const statusArrived = useCallback(
    (s: TimerStatus, via: "status" | "reply") => {
      const wasTicking = recordingHere(statusRef.current);
      statusRef.current = s;
      setStatus(s);
      put(statusSeen(clockRef.current, Date.now()));
      if (s.workspaceId === workspaceId) {
        if (!s.todayError) figureArrived({ seconds: s.todaySeconds, atMs: s.atMs, dayStart: s.dayStart }, via);
      } else if (wasTicking) {
        invoke("timer_today", { workspaceId }, TodaySchema).then(
          (t) => !t.error && figureArrived({ seconds: t.seconds, atMs: t.atMs, dayStart: t.dayStart }, "settle"),
          () => undefined,
        );
      }
    },
    [workspaceId, figureArrived, put, recordingHere],
  );

  const reloadCategories = useCallback(() => {
    listCategories(workspaceId).then(setCategories, () => undefined);
  }, [workspaceId]);
  const reloadOffers = useCallback(() => {
    integrityPending(workspaceId).then(setOffers, () => undefined);
  }, [workspaceId]);

  useEffect(() => {
    timerStatus().then((s) => {
      statusRef.current = s;
      setStatus(s);
      put(statusSeen(clockRef.current, Date.now()));
    }, () => undefined);
    invoke("timer_today", { workspaceId }, TodaySchema).then(
      (t) => !t.error && put(setTo(clockRef.current, { seconds: t.seconds, atMs: t.atMs, dayStart: t.dayStart }, Date.now())),
      () => undefined,
    );
    reloadCategories();
    reloadOffers();
  }, [workspaceId, reloadCategories, reloadOffers, put]);

  const recording = recordingHere(status);
  useEffect(() => {
    if (!recording) return undefined;
    const id = window.setInterval(() => put(tick(clockRef.current, Date.now(), recordingHere(statusRef.current))), 1000);
    return () => window.clearInterval(id);
  }, [recording, put, recordingHere]);

  useShellEvent("timer-status", (e) => statusArrived(e.payload, "status"));
  useShellEvent("time-today-changed", (e) => {
    if (e.payload.workspaceId !== workspaceId) return;
    const p = e.payload;
    const dayStart = typeof p.dayStart === "number" ? p.dayStart : null;
    put(setTo(clockRef.current, { seconds: p.seconds, atMs: typeof p.atMs === "number" ? p.atMs : null, dayStart }, Date.now()));
  });
  useShellEvent("categories-changed", reloadCategories);
  useShellEvent("timer-integrity", reloadOffers);
  useShellEvent("timer-integrity-answered", reloadOffers);

  /** Runs a command that answers the status; its failure is shown. */
  const act = useCallback(
    (call: Promise<TimerStatus>) => {
      call.then(
        (s) => {
          statusArrived(s, "reply");
          setError(null);
        },
        (e: unknown) => setError(String(e)),
      );
    },
    [statusArrived],
  );

  return { status, seconds: clock.shown, categories, offers, error, act, reloadOffers };
}
