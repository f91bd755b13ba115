import { lazyScreen } from "../../components/lazyScreen";

// What the calendar shows only when asked is fetched then: the page's first rows wait for the
// screen's code to be fetched and evaluated, and these are most of it.
export const ProjectBoard = lazyScreen(() => import("../board/ProjectBoard").then((m) => m.ProjectBoard));
export const BookingScreen = lazyScreen(() => import("../booking/BookingScreen").then((m) => m.BookingScreen));
export const UnlockView = lazyScreen(() => import("../passwords/UnlockView").then((m) => m.UnlockView));
export const EntryDialog = lazyScreen(() => import("./EntryDialog").then((m) => m.EntryDialog));
export const ConsentDialog = lazyScreen(() => import("./ConsentDialog").then((m) => m.ConsentDialog));
export const openScreen = (view: string, workspaceId: string) => void import("../planner/PlannerView").then((m) => m.openScreen(view, workspaceId));
// Shown once fetched: a part that is rendered before it is here would blank its place a while.
export const whenHere = (part: { preload: () => Promise<void> }, show: () => void) => void part.preload().then(show, show);
// The dialogs' code, fetched after the first rows are drawn (a dialog opened before waits for it).
export const dialogs = () => Promise.all([EntryDialog.preload(), ConsentDialog.preload()]).then(() => undefined);
