import { useMemo } from "react";
import { useTheme } from "../hooks/useTheme";
import { ProjectBoard } from "../views/board/ProjectBoard";
import { CalendarView } from "../views/calendar/CalendarView";
import { CategoryManager } from "../views/categories/CategoryManager";
import { ContactsView } from "../views/contacts/ContactsView";
import { DownloadsScreen } from "../views/downloads/DownloadsScreen";
import { BookmarksView } from "../views/library/BookmarksView";
import { HistoryView } from "../views/library/HistoryView";
import { NewTabPage } from "../views/library/NewTabPage";
import { PasswordsScreen } from "../views/passwords/PasswordsScreen";
import { PipelineView } from "../views/pipeline/PipelineView";
import { PwSavePanel } from "../views/pwsave/PwSavePanel";
import { PlannerView } from "../views/planner/PlannerView";
import { StickiesRail } from "../views/rail/StickiesRail";
import { InvoicesScreen } from "../views/invoices/InvoicesScreen";
import { FilesScreen } from "../views/files/FilesScreen";
import { RatesPage } from "../views/rates/RatesPage";
import { TimesheetPage } from "../views/timesheet/TimesheetPage";
import { WorkspaceToolbar } from "../views/toolbar/WorkspaceToolbar";
import { BillingLoad } from "./BillingLoad";
import { MainWindow } from "./MainWindow";
import { chooseRoute, readQuery } from "./routes";
import { ScreenPlaceholder } from "./ScreenPlaceholder";

/** Shows exactly one screen, chosen from the page address's `view` and `ws`. */
export function Router({ search }: { search: string }) {
  useTheme();
  const query = useMemo(() => readQuery(search), [search]);
  const route = chooseRoute(query.view, query.ws);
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
  if (route.view === "pipeline") return <PipelineView workspaceId={query.ws ?? ""} />;
  if (route.view === "categories") return <CategoryManager workspaceId={query.ws ?? ""} />;
  if (route.view === "newtab") return <NewTabPage workspaceId={query.ws ?? ""} isPrivate={new URLSearchParams(search).get("private") === "1"} />;
  return <ScreenPlaceholder title={route.title} owner={route.owner} />;
}
