import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { shownText } from "../../domain/othersText";
import type { GridEntry } from "../../ipc/calendar";
import { dayText, placeOnDay } from "./calendarRange";

const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
const HOUR_PX = 48;
const HOURS = Array.from({ length: 24 }, (_, h) => h);

function timed(entry: GridEntry): boolean {
  return !entry.allDay && (entry.startUnix !== null || entry.dueUnix !== null);
}

function hourText(h: number): string {
  return `${String(h).padStart(2, "0")}:00`;
}

/**
 * The day and week views: one column a day over an hour grid, entries at their hours (overlapping ones
 * side by side), all-day and undated-time entries in a strip above. Opens scrolled to the working day.
 */
export function HourGrid({
  days,
  byDay,
  todayKey,
  label,
  onOpen,
  onNew,
}: {
  days: Date[];
  byDay: Map<string, GridEntry[]>;
  todayKey: string;
  label: (entry: GridEntry) => string;
  onOpen: (entry: GridEntry) => void;
  onNew: (at: Date) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  // The line marking the present moves with the clock.
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(new Date()), 60_000);
    return () => window.clearInterval(timer);
  }, []);
  // Opens at the working day, scrolled there when the engine first reports the scroller's size:
  // after the first frame's layout and before its paint. Scrolled from an effect, the first frame
  // came painted at midnight and jumped a frame later; scrolled in the commit, it forced the
  // page's first layout before that frame.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (typeof ResizeObserver === "undefined") {
      el.scrollTop = 8 * HOUR_PX;
      return;
    }
    const watch = new ResizeObserver(() => {
      watch.disconnect();
      el.scrollTop = 8 * HOUR_PX;
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const columns = `4rem repeat(${days.length}, minmax(0, 1fr))`;
  const nowMinutes = now.getHours() * 60 + now.getMinutes();
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="calendar-grid">
      <div className="grid border-b border-gray-200 dark:border-neutral-700" style={{ gridTemplateColumns: columns }}>
        <div />
        {days.map((day) => {
          const key = dayText(day);
          const isToday = key === todayKey;
          const untimed = (byDay.get(key) ?? []).filter((e) => !timed(e));
          return (
            <section
              key={key}
              data-day-head={key}
              data-today={isToday || undefined}
              className={`border-l border-gray-200 p-1 dark:border-neutral-700 ${isToday ? "bg-indigo-50 dark:bg-indigo-950" : ""}`}
            >
              <h2 className={`text-xs ${isToday ? "font-semibold text-indigo-700 dark:text-indigo-300" : "text-gray-500"}`}>
                {WEEKDAYS[(day.getDay() + 6) % 7]} {day.getDate()}
                {isToday ? " · Today" : ""}
              </h2>
              <ul>
                {untimed.map((entry) => (
                  <li key={`${entry.id}:${entry.occurrenceUnix ?? ""}`}>
                    <button
                      type="button"
                      className="w-full truncate rounded bg-indigo-100 px-1 text-left text-indigo-900 dark:bg-indigo-900 dark:text-indigo-100"
                      onClick={() => onOpen(entry)}
                    >
                      {shownText(label(entry))}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          );
        })}
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto">
        <div className="relative grid" style={{ gridTemplateColumns: columns, height: 24 * HOUR_PX }}>
          <div className="relative">
            {HOURS.map((h) => (
              <span key={h} className="absolute right-1 -translate-y-1/2 text-xs text-gray-400" style={{ top: h * HOUR_PX }}>
                {h === 0 ? "" : hourText(h)}
              </span>
            ))}
          </div>
          {days.map((day) => {
            const key = dayText(day);
            const isToday = key === todayKey;
            const placed = placeOnDay((byDay.get(key) ?? []).filter(timed), day);
            return (
              <div key={key} className={`relative border-l border-gray-200 dark:border-neutral-700 ${isToday ? "bg-indigo-50/40 dark:bg-indigo-950/40" : ""}`} data-day={key}>
                {HOURS.map((h) => (
                  <div
                    key={h}
                    data-hour={h}
                    className="border-t border-gray-100 dark:border-neutral-800"
                    style={{ height: HOUR_PX }}
                    onDoubleClick={() => onNew(new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, 0))}
                  />
                ))}
                {isToday && <div data-testid="now-line" className="pointer-events-none absolute inset-x-0 border-t-2 border-red-500" style={{ top: (nowMinutes * HOUR_PX) / 60 }} />}
                {placed.map((p) => (
                  <button
                    key={`${p.entry.id}:${p.entry.occurrenceUnix ?? ""}`}
                    type="button"
                    data-top={p.top}
                    className="absolute rounded border border-white bg-indigo-100 text-left text-xs text-indigo-900 dark:border-neutral-900 dark:bg-indigo-900 dark:text-indigo-100"
                    style={{
                      top: (p.top * HOUR_PX) / 60,
                      height: (p.length * HOUR_PX) / 60,
                      left: `${(p.lane / p.lanes) * 100}%`,
                      width: `${100 / p.lanes}%`,
                    }}
                    onClick={() => onOpen(p.entry)}
                  >
                    {/* The title is clipped by a plain rectangle over the button's inside: a clip
                        that follows the rounded corners, on every entry, cost each scroll frame
                        about a quarter of its time. Placed as a button places its text: centred,
                        or from the top when it is taller than the entry. */}
                    <span className="absolute inset-0 flex flex-col overflow-hidden px-1">
                      <span className="my-auto">{shownText(label(p.entry))}</span>
                    </span>
                  </button>
                ))}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
