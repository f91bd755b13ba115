import { lazy, Suspense, useMemo } from "react";
import { useTheme } from "../hooks/useTheme";
import { BillingLoad } from "./BillingLoad";
import { chooseRoute, readQuery } from "./routes";
import { MainWindow } from "./MainWindow";
import { ScreenPlaceholder } from "./ScreenPlaceholder";

// Every view but the home window is a chunk of its own, fetched when its page opens, so a page
// parses less than the whole front end. The home window stays in the first chunk: the page's
// load event does not wait for a chunk fetched later, and the home window is what a start shows.
const ProjectBoard = lazy(() => import("../views/board/ProjectBoard").then((m) => ({ default: m.ProjectBoard })));
const CapacityView = lazy(() => import("../views/teams/CapacityView").then((m) => ({ default: m.CapacityView })));
const CalendarView = lazy(() => import("../views/calendar/CalendarView").then((m) => ({ default: m.CalendarView })));
const CategoryManager = lazy(() => import("../views/categories/CategoryManager").then((m) => ({ default: m.CategoryManager })));
const ChatView = lazy(() => import("../views/chat/ChatView").then((m) => ({ default: m.ChatView })));
const ContactsView = lazy(() => import("../views/contacts/ContactsView").then((m) => ({ default: m.ContactsView })));
const DownloadsScreen = lazy(() => import("../views/downloads/DownloadsScreen").then((m) => ({ default: m.DownloadsScreen })));
const BookmarksView = lazy(() => import("../views/library/BookmarksView").then((m) => ({ default: m.BookmarksView })));
const HistoryView = lazy(() => import("../views/library/HistoryView").then((m) => ({ default: m.HistoryView })));
const NewTabPage = lazy(() => import("../views/library/NewTabPage").then((m) => ({ default: m.NewTabPage })));
const PasswordsScreen = lazy(() => import("../views/passwords/PasswordsScreen").then((m) => ({ default: m.PasswordsScreen })));
const PwSavePanel = lazy(() => import("../views/pwsave/PwSavePanel").then((m) => ({ default: m.PwSavePanel })));
const PipelineView = lazy(() => import("../views/pipeline/PipelineView").then((m) => ({ default: m.PipelineView })));
const PlannerView = lazy(() => import("../views/planner/PlannerView").then((m) => ({ default: m.PlannerView })));
const StickiesRail = lazy(() => import("../views/rail/StickiesRail").then((m) => ({ default: m.StickiesRail })));
const InvoicesScreen = lazy(() => import("../views/invoices/InvoicesScreen").then((m) => ({ default: m.InvoicesScreen })));
const FilesScreen = lazy(() => import("../views/files/FilesScreen").then((m) => ({ default: m.FilesScreen })));
const RatesPage = lazy(() => import("../views/rates/RatesPage").then((m) => ({ default: m.RatesPage })));
const TeamPage = lazy(() => import("../views/teams/TeamPage").then((m) => ({ default: m.TeamPage })));
const TimesheetPage = lazy(() => import("../views/timesheet/TimesheetPage").then((m) => ({ default: m.TimesheetPage })));
const WorkspaceToolbar = lazy(() => import("../views/toolbar/WorkspaceToolbar").then((m) => ({ default: m.WorkspaceToolbar })));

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
  if (!route) return <MainWindow />;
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
