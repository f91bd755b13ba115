// What a page starts before the frame's own code is here. React and the frame are most of a
// page's first scripts, and nothing of them is needed to ask a screen's first reads or to fetch
// the screen's code. The reads go out first: the page's one thread parses every script it has
// been sent in the order they come, so a read asked beside React's fetch waited for React to be
// parsed; asked first, the back end reads while the engine fetches, compiles and runs React and
// the screen's chunk, and its answer is here before them.
import { chooseRoute, readQuery } from "./routes";

type Query = ReturnType<typeof readQuery>;

// A screen's first reads: each calls `asked` once its reads are out, and settles when they are
// answered. The screen takes them when it renders for the same place; a read that cannot be asked
// here is asked by the screen. The calendar's settles with its answer (or a bounded wait): its
// screen is first rendered with its rows.
const FIRST_READS: Record<string, (query: Query, search: string, asked: () => void) => Promise<void>> = {
  files: (query, _search, asked) =>
    import("../views/files/filesStart").then((m) => {
      const answered = m.askAhead(query.ws ?? "", query.folder);
      asked();
      return answered;
    }),
  calendar: (query, search, asked) =>
    import("../views/calendar/firstRead").then((m) => {
      const answered = m.askAhead(query.ws ?? "", search);
      asked();
      return answered;
    }),
};

// The code of those screens, fetched once their reads are out (the frame's own table of screens
// takes the same modules once it is here).
const SCREEN_CODE: Record<string, () => Promise<unknown>> = {
  files: () => import("../views/files/FilesScreen"),
  calendar: () => import("../views/calendar/CalendarView"),
};

/**
 * Asks the first reads of the screen the page address names, then fetches its code and calls
 * `next` (the page's fetch of the frame): at once when the screen has no reads of its own, and
 * also when its reads could not be asked. Settles when the reads and the code are done (a failure
 * is left to the screen, which asks again or shows it).
 */
export function startScreen(search: string, next: () => void = () => undefined): Promise<void> {
  const query = readQuery(search);
  const route = chooseRoute(query.view, query.ws);
  const first = route ? FIRST_READS[route.view] : undefined;
  let out: () => void = () => undefined;
  const asked = first ? new Promise<void>((resolve) => (out = resolve)) : Promise.resolve();
  const reads = first?.(query, search, out).catch(() => undefined).finally(out);
  const code = asked.then(() => {
    next();
    return route ? SCREEN_CODE[route.view]?.() : undefined;
  });
  return Promise.all([reads, code.catch(() => undefined)]).then(() => undefined);
}
