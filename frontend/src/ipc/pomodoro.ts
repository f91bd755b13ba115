// The pomodoro's commands and its record, and the answers to the pause nudges.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const PomodoroSchema = z.object({
  focusMin: z.number(),
  breakMin: z.number(),
  reps: z.number(),
  running: z.boolean(),
  paused: z.boolean(),
  phase: z.string(),
  currentRep: z.number(),
  endsAtMs: z.nullable(z.number()),
  remainingSec: z.number(),
  breakPrompt: z.string(),
});
export type Pomodoro = z.infer<typeof PomodoroSchema>;

export const pomodoroGet = () => invoke("pomodoro_get", {}, PomodoroSchema);
export const pomodoroStart = (focusMin: number, breakMin: number, reps: number) =>
  invoke("pomodoro_start", { focusMin, breakMin, reps }, PomodoroSchema);
export const pomodoroPause = () => invoke("pomodoro_pause", {}, PomodoroSchema);
export const pomodoroResume = () => invoke("pomodoro_resume", {}, PomodoroSchema);
export const pomodoroSkip = () => invoke("pomodoro_skip", {}, PomodoroSchema);
export const pomodoroEnd = () => invoke("pomodoro_end", {}, PomodoroSchema);

export const PauseNudgeSchema = z.looseObject({ workspaceId: z.string(), pausedMinutes: z.number() });
export const PauseRecoverSchema = z.looseObject({
  workspaceId: z.string(),
  fromUnix: z.number(),
  toUnix: z.number(),
  pausedSeconds: z.number(),
  categoryId: z.optional(z.nullable(z.string())),
});
export type PauseOffer = z.infer<typeof PauseRecoverSchema>;

export const pauseNudgeAnswer = (workspaceId: string, answer: "resumed" | "closed") =>
  invoke("timer_pause_nudge_answer", { workspaceId, answer }, z.null());
export const pauseRecover = (workspaceId: string, fromUnix: number, toUnix: number, categoryId: string, answer: "add" | "dismissed") =>
  invoke("timer_pause_recover", { workspaceId, fromUnix, toUnix, categoryId, answer }, z.nullable(z.string()));

export const reportDrift = (workspaceId: string, shownSeconds: number, recordedSeconds: number, context: Record<string, unknown>) =>
  invoke("timer_report_drift", { workspaceId, shownSeconds, recordedSeconds, context }, z.null());
