// The calendar's first range, asked as early as the page knows it: while the page loads the
// calendar's screen, before the screen renders. The screen's first load takes the answer.
import { listGridEntries, type GridEntry } from "../../ipc/calendar";
import { initialMode, listArgs, sameListArgs, shownRange } from "./calendarRange";

type ListArgs = ReturnType<typeof listArgs>;

export interface FirstRead {
  args: ListArgs;
  answer: Promise<GridEntry[]>;
  /** The answer's rows once they are here: a screen that renders after that draws them at once. */
  rows: GridEntry[] | null;
}

function read(args: ListArgs): FirstRead {
  // The grid waits for these rows to be drawn at all: they are checked in one go.
  const answer = listGridEntries(args, { atOnce: true });
  const first: FirstRead = { args, answer, rows: null };
  // Left untaken (the screen moved on before its first load), its failure is nobody's to report.
  answer.then(
    (rows) => void (first.rows = rows),
    () => undefined,
  );
  return first;
}

let ahead: FirstRead | null = null;

/**
 * A read slower than this is not waited for: the screen renders without its rows and draws them
 * when they come.
 */
export const FIRST_ANSWER_WAIT_MS = 100;

/**
 * The page's address names the calendar of `workspaceId`: its first range is asked now. Settled
 * when the answer is here (or has failed), or after FIRST_ANSWER_WAIT_MS: the page renders the
 * screen then, so that its first render draws the rows and its first layout is laid out once, with
 * them, rather than the header first and the grid a frame later.
 */
export function askAhead(workspaceId: string, search: string, now = new Date()): Promise<void> {
  const first = read(listArgs(workspaceId, shownRange(initialMode(search), now)));
  ahead = first;
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FIRST_ANSWER_WAIT_MS);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    first.answer.then(done, done);
  });
}

/** The read asked ahead when it asks for `args` (taken once), else one asked now. */
export function takeFirstRead(args: ListArgs): FirstRead {
  const early = ahead;
  ahead = null;
  return early && sameListArgs(early.args, args) ? early : read(args);
}
