import { useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { shownText } from "../../domain/othersText";
import type { GridEntry } from "../../ipc/calendar";
import { dayText } from "./calendarRange";

const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
/** Heights in px of a cell's parts: its day line, one entry, the "+N more" line. */
const DAY_LINE = 20;
const ENTRY_LINE = 20;
const MORE_LINE = 20;
/**
 * The toolbar's height above the grid. The cells' first height is guessed from the window less it,
 * so the first layout is the grid's only one; the grid's own size, observed after that layout and
 * before its first paint, decides (a wrong guess costs one more layout, never a wrong count).
 */
const TOOLBAR_GUESS = 49;

/**
 * How many of a day's entries its cell draws: all that fit under the day line, or, when they do not
 * all fit, as many as leave room for the "+N more" line (at least one).
 */
export function entriesShown(cellHeight: number, entries: number): number {
  const room = Math.max(0, cellHeight - DAY_LINE);
  if (entries * ENTRY_LINE <= room) return entries;
  return Math.min(entries, Math.max(1, Math.floor((room - MORE_LINE) / ENTRY_LINE)));
}

/**
 * The month view: the weeks that cover the month share the height, each day cell draws its first
 * entries that fit and "+N more", which lists the whole day in a dialog.
 */
export function MonthGrid({
  days,
  month,
  byDay,
  todayKey,
  label,
  onOpen,
  onNew,
}: {
  days: Date[];
  month: number;
  byDay: ReadonlyMap<string, GridEntry[]>;
  todayKey: string;
  label: (entry: GridEntry) => string;
  onOpen: (entry: GridEntry) => void;
  onNew: (day: Date) => void;
}) {
  const grid = useRef<HTMLDivElement | null>(null);
  const weeks = Math.max(1, Math.ceil(days.length / 7));
  const [height, setHeight] = useState(() => Math.max(0, window.innerHeight - TOOLBAR_GUESS));
  const [opened, setOpened] = useState<Date | null>(null);

  // The grid's height is read when the engine reports it (after a layout it does anyway, before
  // that frame is painted), not asked for at once: asking forced the page's first layout before
  // its first frame, and laid the cells out twice. Watched from the commit, so that the first
  // report comes before the first paint, and the count it gives is drawn before that paint.
  useLayoutEffect(() => {
    const el = grid.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => {
      if (el.clientHeight > 0) flushSync(() => setHeight(el.clientHeight));
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  // Cells share the grid's height (less their bottom borders), never below the smallest readable one.
  const cellHeight = Math.max(DAY_LINE + ENTRY_LINE + MORE_LINE, Math.floor(height / weeks) - 1);
  const entryButton = (entry: GridEntry) => (
    <li key={`${entry.id}:${entry.occurrenceUnix ?? ""}`} className="h-5">
      <button
        type="button"
        className="block w-full truncate rounded bg-indigo-100 px-1 text-left text-xs leading-5 text-indigo-900 dark:bg-indigo-900 dark:text-indigo-100"
        onClick={() => onOpen(entry)}
      >
        {shownText(label(entry))}
      </button>
    </li>
  );
  const dayName = (day: Date) => `${WEEKDAYS[(day.getDay() + 6) % 7]} ${day.getDate()}`;
  const openedEntries = opened ? (byDay.get(dayText(opened)) ?? []) : [];

  return (
    <>
      <div
        ref={grid}
        className="grid min-h-0 flex-1 grid-cols-7 overflow-auto"
        style={{ gridTemplateRows: `repeat(${weeks}, minmax(${DAY_LINE + ENTRY_LINE + MORE_LINE}px, 1fr))` }}
        data-testid="calendar-grid"
      >
        {days.map((day) => {
          const key = dayText(day);
          const isToday = key === todayKey;
          const outside = day.getMonth() !== month;
          const all = byDay.get(key) ?? [];
          const shown = entriesShown(cellHeight, all.length);
          return (
            <section
              key={key}
              className={`min-h-0 overflow-hidden border-b border-r border-gray-200 px-1 dark:border-neutral-700 ${
                isToday ? "bg-indigo-50 dark:bg-indigo-950" : outside ? "bg-gray-50 text-gray-400 dark:bg-neutral-950" : ""
              }`}
              data-day={key}
              data-today={isToday || undefined}
              data-outside={outside || undefined}
            >
              <h2
                className={`h-5 text-xs leading-5 ${isToday ? "font-semibold text-indigo-700 dark:text-indigo-300" : outside ? "text-gray-400" : "text-gray-500"}`}
                onDoubleClick={() => onNew(day)}
              >
                {dayName(day)}
                {isToday ? " · Today" : ""}
              </h2>
              <ul>{all.slice(0, shown).map(entryButton)}</ul>
              {shown < all.length && (
                <button type="button" className="h-5 text-xs leading-5 text-gray-600 hover:underline dark:text-gray-300" onClick={() => setOpened(day)}>
                  +{all.length - shown} more
                </button>
              )}
            </section>
          );
        })}
      </div>
      {opened !== null && (
        <div role="dialog" aria-label={`All of ${dayName(opened)}`} className="fixed inset-0 z-10 flex items-center justify-center bg-black/30" onClick={() => setOpened(null)}>
          <div className="flex max-h-[80vh] w-80 flex-col gap-2 rounded bg-white p-3 shadow dark:bg-neutral-800" onClick={(e) => e.stopPropagation()}>
            <h2 className="font-semibold">
              {opened.toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" })} · {openedEntries.length}
            </h2>
            <ul className="min-h-0 flex-1 space-y-0.5 overflow-y-auto">
              {openedEntries.map((entry) => (
                <li key={`${entry.id}:${entry.occurrenceUnix ?? ""}`}>
                  <button
                    type="button"
                    className="block w-full truncate rounded bg-indigo-100 px-1 text-left text-indigo-900 dark:bg-indigo-900 dark:text-indigo-100"
                    onClick={() => {
                      setOpened(null);
                      onOpen(entry);
                    }}
                  >
                    {shownText(label(entry))}
                  </button>
                </li>
              ))}
            </ul>
            <button type="button" className="self-end rounded border px-2 py-1" onClick={() => setOpened(null)}>
              Close
            </button>
          </div>
        </div>
      )}
    </>
  );
}
