import { Suspense, useMemo } from "react";
import { lazyScreen as screen } from "../components/lazyScreen";
import { useTheme } from "../hooks/useTheme";
import { BillingLoad } from "./BillingLoad";
import { chooseRoute, readQuery } from "./routes";
import { startScreen } from "./screenStart";
import { ScreenPlaceholder } from "./ScreenPlaceholder";
import { Splash } from "./Splash";

// Every view, the home window too, is a chunk of its own, fetched when its page opens, so a page
// parses the frame and its own screen only: the toolbar and the side strip hold none of Home.

const MainWindow = screen(() => import("./MainWindow").then((m) => m.MainWindow));
const ProjectBoard = screen(() => import("../views/board/ProjectBoard").then((m) => m.ProjectBoard));
const CapacityView = screen(() => import("../views/teams/CapacityView").then((m) => m.CapacityView));
const CalendarView = screen(() => import("../views/calendar/CalendarView").then((m) => m.CalendarView));
const CategoryManager = screen(() => import("../views/categories/CategoryManager").then((m) => m.CategoryManager));
const ChatView = screen(() => import("../views/chat/ChatView").then((m) => m.ChatView));
const ContactsView = screen(() => import("../views/contacts/ContactsView").then((m) => m.ContactsView));
const DownloadsScreen = screen(() => import("../views/downloads/DownloadsScreen").then((m) => m.DownloadsScreen));
const BookmarksView = screen(() => import("../views/library/BookmarksView").then((m) => m.BookmarksView));
const HistoryView = screen(() => import("../views/library/HistoryView").then((m) => m.HistoryView));
const NewTabPage = screen(() => import("../views/library/NewTabPage").then((m) => m.NewTabPage));
const PasswordsScreen = screen(() => import("../views/passwords/PasswordsScreen").then((m) => m.PasswordsScreen));
const PwSavePanel = screen(() => import("../views/pwsave/PwSavePanel").then((m) => m.PwSavePanel));
const PipelineView = screen(() => import("../views/pipeline/PipelineView").then((m) => m.PipelineView));
const PlannerView = screen(() => import("../views/planner/PlannerView").then((m) => m.PlannerView));
const StickiesRail = screen(() => import("../views/rail/StickiesRail").then((m) => m.StickiesRail));
const InvoicesScreen = screen(() => import("../views/invoices/InvoicesScreen").then((m) => m.InvoicesScreen));
const FilesScreen = screen(() => import("../views/files/FilesScreen").then((m) => m.FilesScreen));
const RatesPage = screen(() => import("../views/rates/RatesPage").then((m) => m.RatesPage));
const TeamPage = screen(() => import("../views/teams/TeamPage").then((m) => m.TeamPage));
const TimesheetPage = screen(() => import("../views/timesheet/TimesheetPage").then((m) => m.TimesheetPage));
const WorkspaceToolbar = screen(() => import("../views/toolbar/WorkspaceToolbar").then((m) => m.WorkspaceToolbar));

const SCREENS: Record<string, { preload: () => Promise<void> }> = {
  calendar: CalendarView,
  planner: PlannerView,
  projects: ProjectBoard,
  downloads: DownloadsScreen,
  stickies: StickiesRail,
  history: HistoryView,
  bookmarks: BookmarksView,
  rates: RatesPage,
  invoices: InvoicesScreen,
  files: FilesScreen,
  timesheet: TimesheetPage,
  pwsave: PwSavePanel,
  passwords: PasswordsScreen,
  contacts: ContactsView,
  chat: ChatView,
  pipeline: PipelineView,
  categories: CategoryManager,
  team: TeamPage,
  capacity: CapacityView,
  newtab: NewTabPage,
  toolbar: WorkspaceToolbar,
  torn: WorkspaceToolbar,
};

/**
 * Fetches the screen the page address names, so the first render draws it. `started` is the
 * page's start of that screen's reads and code (startScreen), made here when the page did not
 * make it before the frame was here; a failed fetch is left to that render.
 */
export async function preloadScreen(search: string, started: Promise<void> = startScreen(search)): Promise<void> {
  const query = readQuery(search);
  const route = chooseRoute(query.view, query.ws);
  await Promise.all([(route ? SCREENS[route.view] : MainWindow)?.preload().catch(() => undefined), started]);
}

/** Shows exactly one screen, chosen from the page address's `view` and `ws`. */
export function Router({ search }: { search: string }) {
  useTheme();
  const query = useMemo(() => readQuery(search), [search]);
  const route = chooseRoute(query.view, query.ws);
  return (
    <Suspense fallback={null}>
      <Screen search={search} query={query} route={route} />
    </Suspense>
  );
}

function Screen({ search, query, route }: { search: string; query: ReturnType<typeof readQuery>; route: ReturnType<typeof chooseRoute> }) {
  if (!route)
    return (
      // Until its chunk is here the home window shows what it shows before its session is known.
      <Suspense fallback={<Splash />}>
        <MainWindow />
      </Suspense>
    );
  if (route.view === "billingload") return <BillingLoad note={query.note ?? ""} />;
  if (route.view === "toolbar") return <WorkspaceToolbar workspaceId={query.ws ?? ""} />;
  if (route.view === "torn") {
    const win = new URLSearchParams(search).get("win");
    if (win) return <WorkspaceToolbar workspaceId={query.ws ?? ""} windowId={win} />;
  }
  if (route.view === "calendar") return <CalendarView workspaceId={query.ws ?? ""} />;
  if (route.view === "planner") return <PlannerView workspaceId={query.ws ?? ""} />;
  if (route.view === "projects") return <ProjectBoard workspaceId={query.ws ?? ""} />;
  if (route.view === "downloads") return <DownloadsScreen workspaceId={query.ws ?? ""} />;
  if (route.view === "stickies") return <StickiesRail workspaceId={query.ws ?? ""} />;
  if (route.view === "history") return <HistoryView workspaceId={query.ws ?? ""} />;
  if (route.view === "bookmarks") return <BookmarksView workspaceId={query.ws ?? ""} />;
  if (route.view === "rates") return <RatesPage workspaceId={query.ws ?? ""} />;
  if (route.view === "invoices") return <InvoicesScreen workspaceId={query.ws ?? ""} />;
  if (route.view === "files") return <FilesScreen workspaceId={query.ws ?? ""} initialFolder={query.folder} />;
  if (route.view === "timesheet") return <TimesheetPage workspaceId={query.ws ?? ""} />;
  if (route.view === "pwsave") return <PwSavePanel workspaceId={query.ws ?? ""} />;
  if (route.view === "passwords") return <PasswordsScreen workspaceId={query.ws ?? ""} />;
  if (route.view === "contacts") return <ContactsView workspaceId={query.ws ?? ""} />;
  if (route.view === "chat") return <ChatView workspaceId={query.ws ?? null} />;
  if (route.view === "pipeline") return <PipelineView workspaceId={query.ws ?? ""} />;
  if (route.view === "categories") return <CategoryManager workspaceId={query.ws ?? ""} />;
  if (route.view === "team") return <TeamPage workspaceId={query.ws ?? ""} />;
  if (route.view === "capacity") return <CapacityView workspaceId={query.ws ?? ""} />;
  if (route.view === "newtab") return <NewTabPage workspaceId={query.ws ?? ""} isPrivate={new URLSearchParams(search).get("private") === "1"} />;
  return <ScreenPlaceholder title={route.title} owner={route.owner} />;
}
