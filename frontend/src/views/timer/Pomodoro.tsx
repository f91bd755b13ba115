import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { pomodoroEnd, pomodoroPause, pomodoroResume, pomodoroSkip, pomodoroStart, type Pomodoro } from "../../ipc/pomodoro";
import { STEPPERS, capitalised, progress, remainingSeconds, runTotalText, stepped, timeText } from "../../domain/pomodoro";
import { usePomodoro } from "./usePomodoro";

const AMBER = "#f4a63a";
const GREEN = "#37b26b";

// A failed command leaves the view as it was: the record changes only through the event.
function quietly(call: Promise<unknown>): void {
  call.catch(() => undefined);
}

function Tomato({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <circle cx="12" cy="13.5" r="8" fill="#e5533d" />
      <path d="M12 5.5c-1.5-2-3.5-2-4.5-1.5 1.5.5 2.5 1.5 3 2.5-1.5-.5-3 0-4 1 2 0 3.5.3 5.5 0 2 .3 3.5 0 5.5 0-1-1-2.5-1.5-4-1 .5-1 1.5-2 3-2.5-1-.5-3-.5-4.5 1.5z" fill="#3aa55d" />
    </svg>
  );
}

/** The progress ring around the tomato: amber while focusing, green in a break. */
export function PomodoroRing({ record, now, size }: { record: Pomodoro | null; now: number; size: number }) {
  const stroke = 3;
  const r = (size - stroke) / 2;
  const length = 2 * Math.PI * r;
  // The arc is drawn to the nearest half pixel: a phase of minutes moves it by a small part of a
  // pixel each second, and an attribute that does not change costs the window no frame.
  const offset = Math.round(length * (1 - progress(record, now)) * 2) / 2;
  const colour = record?.phase === "break" ? GREEN : AMBER;
  return (
    <span className="relative inline-flex shrink-0 items-center justify-center" style={{ width: size, height: size }} data-pomodoro-ring>
      <svg width={size} height={size} className="absolute inset-0 -rotate-90">
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="currentColor" strokeOpacity={0.15} strokeWidth={stroke} />
        <circle
          cx={size / 2}
          cy={size / 2}
          r={r}
          fill="none"
          stroke={colour}
          strokeWidth={stroke}
          strokeDasharray={length}
          strokeDashoffset={offset}
          strokeLinecap="round"
        />
      </svg>
      <Tomato size={Math.max(10, size * 0.55)} />
    </span>
  );
}

/** The panel of a run under way: time, state, suggestion, session dots and the three buttons. */
export function PomodoroPanel({ record, now, onClose }: { record: Pomodoro; now: number; onClose(): void }) {
  const state = record.paused ? "PAUSED" : record.phase === "break" ? "BREAK" : "FOCUS SESSION";
  return (
    <div role="dialog" aria-label="Pomodoro" data-pomodoro-panel className="w-[260px] rounded-xl border border-line bg-card p-4 text-ink shadow-xl">
      <div className="flex flex-col items-center gap-1">
        <PomodoroRing record={record} now={now} size={64} />
        <div className="font-mono text-[28px] tabular-nums" data-pomodoro-time>
          {timeText(remainingSeconds(record, now))}
        </div>
        <div className="text-[11px] font-semibold tracking-wider text-ink-2">{state}</div>
        {!record.paused && record.phase === "break" && record.breakPrompt ? <p className="text-center text-[13px]">{capitalised(record.breakPrompt)}</p> : null}
        <div className="mt-1 flex gap-1" aria-hidden="true">
          {Array.from({ length: record.reps }, (_, i) => {
            const n = i + 1;
            const style =
              n < record.currentRep
                ? { background: AMBER, borderColor: AMBER }
                : n === record.currentRep
                  ? { borderColor: AMBER }
                  : { borderColor: "currentColor", opacity: 0.35 };
            return <span key={n} className="h-2.5 w-2.5 rounded-full border-2" style={style} />;
          })}
        </div>
        <div className="text-[12px] text-ink-2">
          Session {record.currentRep} of {record.reps}
        </div>
      </div>
      <div className="mt-3 flex justify-center gap-2 text-[12px]">
        {record.paused ? (
          <button type="button" className="rounded-md bg-primary px-3 py-1 text-white" onClick={() => quietly(pomodoroResume())}>
            Resume
          </button>
        ) : (
          <button type="button" className="rounded-md border border-line px-3 py-1" onClick={() => quietly(pomodoroPause())}>
            Pause
          </button>
        )}
        <button type="button" className="rounded-md border border-line px-3 py-1" onClick={() => quietly(pomodoroSkip())}>
          Skip
        </button>
        <button
          type="button"
          className="rounded-md border border-line px-3 py-1"
          onClick={() => {
            onClose();
            quietly(pomodoroEnd());
          }}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}

/** The start dialog: three steppers, the run's total, Close and Start. */
export function PomodoroStartDialog({ record, onClose }: { record: Pomodoro | null; onClose(): void }) {
  const [values, setValues] = useState<number[]>([20, 5, 3]);
  const taken = useRef(false);
  useEffect(() => {
    if (record && !taken.current) {
      taken.current = true;
      setValues([record.focusMin, record.breakMin, record.reps]);
    }
  }, [record]);
  const [focus = 20, rest = 5, stints = 3] = values;
  return (
    <div role="dialog" aria-label="Start a Pomodoro" className="w-[300px] rounded-xl border border-line bg-card p-4 text-ink shadow-xl">
      <h2 className="text-[15px] font-semibold">Start a Pomodoro</h2>
      <p className="mb-3 text-[12px] text-ink-2">Focus, break, repeat - timed for you.</p>
      {STEPPERS.map((stepper, i) => {
        const value = values[i] ?? stepper.min;
        const change = (direction: 1 | -1) => setValues(values.map((v, j) => (j === i ? stepped(stepper, v, direction) : v)));
        return (
          <div key={stepper.label} className="mb-2 flex items-center justify-between" data-stepper={stepper.label}>
            <div>
              <div className="text-[13px]">{stepper.label}</div>
              <div className="text-[11px] text-ink-2">{stepper.hint}</div>
            </div>
            <div className="flex items-center gap-2">
              <button
                type="button"
                aria-label={`Less ${stepper.label.toLowerCase()}`}
                disabled={value <= stepper.min}
                className="h-6 w-6 rounded-md border border-line disabled:opacity-40"
                onClick={() => change(-1)}
              >
                −
              </button>
              <span className="w-12 text-center text-[13px] tabular-nums">{stepper.show(value)}</span>
              <button
                type="button"
                aria-label={`More ${stepper.label.toLowerCase()}`}
                disabled={value >= stepper.max}
                className="h-6 w-6 rounded-md border border-line disabled:opacity-40"
                onClick={() => change(1)}
              >
                +
              </button>
            </div>
          </div>
        );
      })}
      <div className="mt-3 flex items-center justify-between">
        <span className="text-[12px] text-ink-2" data-pomodoro-total>
          {runTotalText(focus, rest, stints)}
        </span>
        <div className="flex gap-2 text-[13px]">
          <button type="button" className="rounded-md border border-line px-3 py-1" onClick={onClose}>
            Close
          </button>
          <button
            type="button"
            className="rounded-md bg-primary px-3 py-1 text-white"
            onClick={() => {
              onClose();
              quietly(pomodoroStart(focus, rest, stints));
            }}
          >
            Start
          </button>
        </div>
      </div>
    </div>
  );
}

// The panel closes itself when the run ends.
function useClosedWhenDone(running: boolean, close: () => void) {
  const was = useRef(running);
  useEffect(() => {
    if (was.current && !running) close();
    was.current = running;
  }, [running, close]);
}

// Closes a popover on a press outside `box`.
function useOutsidePress(open: boolean, box: React.RefObject<HTMLElement | null>, close: () => void) {
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (e: MouseEvent) => {
      if (e.target instanceof Node && box.current?.contains(e.target)) return;
      close();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open, box, close]);
}

/** The home header's button: the start dialog, or the panel while a run is under way. */
export function PomodoroButton() {
  const { record, now } = usePomodoro();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsidePress(open, box, close);
  const running = record?.running === true;
  useClosedWhenDone(running, close);
  return (
    <div ref={box} className="relative" data-pomodoro-button>
      <button
        type="button"
        title="Pomodoro focus timer"
        aria-label="Pomodoro focus timer"
        onClick={() => setOpen((o) => !o)}
        className={`flex h-9 w-9 items-center justify-center rounded-md hover:bg-chrome-2 ${running ? "bg-white/15" : ""}`}
      >
        {running ? <PomodoroRing record={record} now={now} size={34} /> : <Tomato size={20} />}
      </button>
      {open ? (
        <div className="absolute left-0 top-full z-50 mt-1">
          {running && record ? <PomodoroPanel record={record} now={now} onClose={close} /> : <PomodoroStartDialog record={record} onClose={close} />}
        </div>
      ) : null}
    </div>
  );
}

const PILL_COLOURS = {
  paused: { background: "#c9c6d6", color: "#2e2c40" },
  break: { background: "#5fd396", color: "#06301c" },
  focus: { background: "#f4a63a", color: "#2a1d04" },
};

/** The compact pill of a run under way, with its panel; nothing at all otherwise. */
export function PomodoroPill({ onOpenChange }: { onOpenChange?(open: boolean): void }) {
  const { record, now } = usePomodoro();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const running = record?.running === true;
  const shown = open && running;
  const close = useCallback(() => setOpen(false), []);
  useOutsidePress(shown, box, close);
  useClosedWhenDone(running, close);
  const told = useRef(false);
  useEffect(() => {
    if (told.current === shown) return;
    told.current = shown;
    onOpenChange?.(shown);
  }, [shown, onOpenChange]);
  if (!running || !record) return null;
  const colours = record.paused ? PILL_COLOURS.paused : record.phase === "break" ? PILL_COLOURS.break : PILL_COLOURS.focus;
  return (
    <div ref={box} className="relative shrink-0" data-pomodoro-pill data-toolbar-menu>
      <button
        type="button"
        title="Pomodoro - click for controls"
        onClick={() => setOpen((o) => !o)}
        style={colours}
        className="flex h-7 items-center gap-1 rounded-full px-2 font-mono text-[12px] tabular-nums"
      >
        <PomodoroRing record={record} now={now} size={16} />
        {timeText(remainingSeconds(record, now))}
      </button>
      {shown ? (
        <div className="absolute right-0 top-full z-50 mt-1">
          <PomodoroPanel record={record} now={now} onClose={close} />
        </div>
      ) : null}
    </div>
  );
}

/** A screen without a header of its own (sign-in, onboarding) with the pill at the right end of its
 * title-bar area; the pill takes no room until a run is under way. */
export function WithPomodoroPill({ children }: { children: ReactNode }) {
  return (
    <div className="relative h-full">
      <div className="absolute right-3 top-2 z-40" data-title-bar-pill>
        <PomodoroPill />
      </div>
      {children}
    </div>
  );
}

/** "All sessions done" for seven seconds after a run completes (home window). */
export function PomodoroDoneNotice() {
  const [shown, setShown] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useShellEvent("pomodoro-complete", () => {
    setShown(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setShown(false), 7000);
  });
  useEffect(() => () => window.clearTimeout(timer.current), []);
  if (!shown) return null;
  return (
    <div role="status" className="fixed right-4 top-14 z-50 flex items-center gap-2 rounded-lg bg-card px-3 py-2 text-[13px] text-ink shadow-lg">
      <span aria-hidden="true" className="text-green-600">
        ✓
      </span>
      All sessions done - nice work.
    </div>
  );
}
