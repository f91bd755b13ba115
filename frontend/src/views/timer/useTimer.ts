import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { invoke } from "../../ipc/bridge";
import {
  TimerStatusSchema,
  TodayChangedSchema,
  integrityPending,
  listCategories,
  timerStatus,
  type Category,
  type RecoveryOffer,
  type TimerStatus,
} from "../../ipc/timer";
import { z } from "zod";

const TodaySchema = z.object({ seconds: z.number(), atMs: z.number(), dayStart: z.number(), error: z.boolean() });

/** The timer as one workspace's toolbar sees it: the status, today's figure here, its categories and offers. */
export function useTimer(workspaceId: string) {
  const [status, setStatus] = useState<TimerStatus | null>(null);
  const [today, setToday] = useState<{ seconds: number; atMs: number }>({ seconds: 0, atMs: Date.now() });
  const [categories, setCategories] = useState<Category[]>([]);
  const [offers, setOffers] = useState<RecoveryOffer[]>([]);
  const [error, setError] = useState<string | null>(null);

  const reloadCategories = useCallback(() => {
    listCategories(workspaceId).then(setCategories, () => undefined);
  }, [workspaceId]);
  const reloadOffers = useCallback(() => {
    integrityPending(workspaceId).then(setOffers, () => undefined);
  }, [workspaceId]);

  useEffect(() => {
    timerStatus().then(setStatus, () => undefined);
    invoke("timer_today", { workspaceId }, TodaySchema).then(
      (t) => !t.error && setToday({ seconds: t.seconds, atMs: t.atMs }),
      () => undefined,
    );
    reloadCategories();
    reloadOffers();
  }, [workspaceId, reloadCategories, reloadOffers]);

  useShellEvent("timer-status", (e) => {
    const parsed = TimerStatusSchema.safeParse(e.payload);
    if (parsed.success) setStatus(parsed.data);
  });
  useShellEvent("time-today-changed", (e) => {
    const parsed = TodayChangedSchema.safeParse(e.payload);
    if (parsed.success && parsed.data.workspaceId === workspaceId) setToday({ seconds: parsed.data.seconds, atMs: Date.now() });
  });
  useShellEvent("categories-changed", reloadCategories);
  useShellEvent("timer-integrity", reloadOffers);
  useShellEvent("timer-integrity-answered", reloadOffers);

  /** Runs a command that answers the status; its failure is shown. */
  const act = useCallback((call: Promise<TimerStatus>) => {
    call.then(
      (s) => {
        setStatus(s);
        setError(null);
      },
      (e: unknown) => setError(String(e)),
    );
  }, []);

  return { status, today, categories, offers, error, act, reloadOffers };
}
