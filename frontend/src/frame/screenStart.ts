// What a page starts before the frame's own code is here. React and the frame are most of a
// page's first scripts, and nothing of them is needed to ask a screen's first reads or to fetch
// the screen's code: both go out as the page's first module runs, so the back end reads while the
// engine fetches, compiles and runs React, and the screen's chunk arrives beside it.
import { chooseRoute, readQuery } from "./routes";

type Query = ReturnType<typeof readQuery>;

// A screen's first reads. The screen takes them when it renders for the same place; a read that
// cannot be asked here is asked by the screen. The calendar's settles with its answer (or a bounded
// wait): its screen is first rendered with its rows.
const FIRST_READS: Record<string, (query: Query, search: string) => Promise<void>> = {
  files: (query) => import("../views/files/filesStart").then((m) => m.askAhead(query.ws ?? "", query.folder)),
  calendar: (query, search) => import("../views/calendar/firstRead").then((m) => m.askAhead(query.ws ?? "", search)),
};

// The code of those screens, fetched beside their reads (the frame's own table of screens takes
// the same modules once it is here).
const SCREEN_CODE: Record<string, () => Promise<unknown>> = {
  files: () => import("../views/files/FilesScreen"),
  calendar: () => import("../views/calendar/CalendarView"),
};

/**
 * Asks the first reads of the screen the page address names and fetches its code. Settles when
 * both are done (a failure is left to the screen, which asks again or shows it).
 */
export function startScreen(search: string): Promise<void> {
  const query = readQuery(search);
  const route = chooseRoute(query.view, query.ws);
  if (!route) return Promise.resolve();
  const reads = FIRST_READS[route.view]?.(query, search).catch(() => undefined);
  const code = SCREEN_CODE[route.view]?.().catch(() => undefined);
  return Promise.all([reads, code]).then(() => undefined);
}
