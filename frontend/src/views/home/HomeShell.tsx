import { Suspense, useState } from "react";
import type { Session } from "../../ipc/sync_session";
import { accountPrefGet } from "../../ipc/account_prefs";
import { homeCreateTab, openWorkspace } from "../../ipc/home";
import { teamMemberships } from "../../ipc/teams";
import { funnelAllowed } from "../../domain/teams";
import { useShellEvent } from "../../hooks/useShellEvent";
import { ReportDialog } from "../../components/report/ReportDialog";
import { FeedbackDialog } from "../../components/report/FeedbackDialog";
import { UpdateMenuItems, UpdateTopBarButton } from "../../components/update/UpdateControls";
import { useUpdateControls } from "../../components/update/useUpdateControls";
import { HomeScreen } from "./HomeScreen";
import { useReporter } from "../../reporting/ReporterContext";
import { HomeNotices, useNotices, usePendingConsentsRetry } from "./HomeNotices";
import { RefusedRecords, useRefusedRecords } from "./RefusedRecords";
import { CalendarBell } from "./CalendarBell";
import { PomodoroButton, PomodoroDoneNotice, PomodoroPill } from "../timer/Pomodoro";
import { BillingIcon, useBillingRatesShown } from "../rates/ratesVisibility";
import { HomePage } from "./HomePage";
import { PasswordsOverlay } from "../passwords/PasswordsOverlay";
import { lazyScreen } from "../../components/lazyScreen";
import { V1PasswordsBanner } from "../passwords/V1PasswordsBanner";

// Each page behind the rail is fetched the first time it opens, so Home parses only the workspaces
// view until another page is wanted.
const HomeTimesheets = lazyScreen(() => import("../timesheet/HomeTimesheets").then((m) => m.HomeTimesheets));
const InvoicesScreen = lazyScreen(() => import("../invoices/InvoicesScreen").then((m) => m.InvoicesScreen));
const AllInvoicesScreen = lazyScreen(() => import("../invoices/AllInvoicesScreen").then((m) => m.AllInvoicesScreen));
const BusinessOverview = lazyScreen(() => import("../business/BusinessOverview").then((m) => m.BusinessOverview));
const HomeRates = lazyScreen(() => import("../rates/HomeRates").then((m) => m.HomeRates));
const ContactsHub = lazyScreen(() => import("../contacts/ContactsHub").then((m) => m.ContactsHub));
const ChatView = lazyScreen(() => import("../chat/ChatView").then((m) => m.ChatView));
const AllFilesScreen = lazyScreen(() => import("../files/AllFilesScreen").then((m) => m.AllFilesScreen));
// Settings are a dialog of many cards (sign-in, accounting, calendars, email): fetched when opened.
const SettingsDialog = lazyScreen(() => import("../../components/settings/SettingsDialog").then((m) => m.SettingsDialog));
const TeamsScreen = lazyScreen<{ initialTeam?: string }>(() => import("../teams/TeamsScreen").then((m) => m.TeamsScreen));

/** What the Home window shows: its workspaces, a workspace's timesheets or invoices, every invoice, the billing rates or the teams. */
type HomePage =
  | { kind: "workspaces" }
  | { kind: "allInvoices" }
  | { kind: "business" }
  | { kind: "files" }
  | { kind: "timesheets"; workspaceId: string }
  | { kind: "invoices"; workspaceId: string }
  | { kind: "rates"; sheet: string | null }
  | { kind: "contacts" }
  | { kind: "chat" }
  | { kind: "teams"; workspaceId?: string };

export interface HomeShellProps {
  session: Session;
  /** Signs out through the back end and then shows the sign-in screen. */
  onSignOut: () => void;
  /** Shows the sign-in screen at once. */
  onSessionExpired: () => void;
  /** Reads the session again after the account changed (its sign-in address). */
  onAccountChanged?: () => void;
}

const InvoicesIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M6 3h9l3 3v15H6z" />
    <path d="M9 9h6M9 13h6M9 17h4" />
  </svg>
);

const ContactsIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <circle cx="9" cy="8" r="4" />
    <path d="M2 21c0-4 3-6 7-6s7 2 7 6M17 11h5M19.5 8.5v5" />
  </svg>
);

const FilesIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z" />
  </svg>
);

const ChatIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.6A8 8 0 1 1 21 12z" />
  </svg>
);

const PipelineIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <rect x="3" y="4" width="5" height="16" rx="1" />
    <rect x="10" y="4" width="5" height="11" rx="1" />
    <rect x="17" y="4" width="4" height="6" rx="1" />
  </svg>
);

/**
 * Deals are kept in the organisation's Default Workspace: the rail opens that workspace's pipeline
 * in a tab of its window. Without a Default Workspace, or in a team's one without the pipeline
 * grant, nothing opens and the answer is the sentence that says why.
 */
export async function openPipeline(): Promise<string | null> {
  const id = await accountPrefGet("org_workspace_id");
  if (!id) return "The pipeline lives in your Default Workspace. Choose or create one first (Settings, Workspaces).";
  const membership = (await teamMemberships().catch(() => [])).find((m) => m.workspaceId === id);
  if (!funnelAllowed(membership)) return "You don't have access to this workspace's pipeline. Ask its owner to grant it.";
  await openWorkspace(id);
  await homeCreateTab(id, "tovelin://pipeline");
  return null;
}

const TeamsIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <circle cx="9" cy="8" r="3" />
    <circle cx="17" cy="9" r="2.5" />
    <path d="M3 20c0-3.3 2.7-6 6-6s6 2.7 6 6M15 14.5c3 0 6 2 6 5.5" />
  </svg>
);

const BusinessIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M4 20V10M10 20V4M16 20v-7M22 20H2" />
  </svg>
);

/**
 * The home window's signed-in frame around the Home screen: the account menu with the update entries, settings, sign-out, the top-bar
 * update button, the problem-report and feedback dialogs, and the timer
 * and sync telemetry it reports.
 */
export function HomeShell({ session, onSignOut, onSessionExpired, onAccountChanged }: HomeShellProps) {
  const updates = useUpdateControls();
  const [menuOpen, setMenuOpen] = useState(false);
  const [dialog, setDialog] = useState<"report" | "feedback" | "settings" | "passwords" | "passwords-v1" | null>(null);
  const [page, setPage] = useState<HomePage>({ kind: "workspaces" });
  const backToWorkspaces = () => setPage({ kind: "workspaces" });
  const ratesShown = useBillingRatesShown();
  const reporter = useReporter();
  useShellEvent("open-report-problem", () => setDialog("report"));
  useShellEvent("timer-healed", (e) => reporter.timerHealed(e.payload));
  useShellEvent("timer-integrity", (e) => reporter.timerIntegrity(e.payload));
  useShellEvent("sync-rejected-telemetry", (e) => reporter.syncRejected(e.payload));
  const closeMenu = () => setMenuOpen(false);
  const { notices, dismiss } = useNotices();
  const refused = useRefusedRecords();
  const [railNote, setRailNote] = useState<string | null>(null);
  usePendingConsentsRetry();

  return (
    <div className="flex h-full flex-col bg-app">
      <header className="flex items-center justify-end gap-2 bg-chrome px-3 py-2 text-white">
        <div className="mr-auto">
          <PomodoroButton />
        </div>
        <UpdateTopBarButton controls={updates} />
        <div className="relative">
          <button type="button" aria-haspopup="menu" className="flex items-center gap-1 rounded-md px-2 py-1 text-sm hover:bg-chrome-2" onClick={() => setMenuOpen((o) => !o)}>
            {session.email || session.accountId}
            <span aria-hidden="true" className="text-xs opacity-70">
              ▾
            </span>
          </button>
          {menuOpen ? (
            <div role="menu" className="absolute right-0 z-40 mt-1 w-64 rounded-md bg-card py-1 text-ink shadow-lg">
              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left text-sm" onClick={() => { closeMenu(); setDialog("settings"); }}>
                Settings
              </button>
              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left text-sm" onClick={() => { closeMenu(); setDialog("passwords"); }}>
                Passwords
              </button>
              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left text-sm" onClick={() => { closeMenu(); setDialog("report"); }}>
                Report a problem
              </button>
              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left text-sm" onClick={() => { closeMenu(); setDialog("feedback"); }}>
                Send feedback
              </button>
              <button type="button" role="menuitem" className="block w-full px-3 py-1.5 text-left text-sm" onClick={() => { closeMenu(); onSignOut(); }}>
                Sign out
              </button>
              <UpdateMenuItems controls={updates} closeMenu={closeMenu} />
            </div>
          ) : null}
        </div>
        <CalendarBell />
        <PomodoroPill />
      </header>
      <PomodoroDoneNotice />
      <HomeNotices notices={notices} onDismiss={dismiss} onOpenSettings={() => setDialog("settings")} />
      <RefusedRecords records={refused.records} onDismiss={refused.dismiss} />
      {railNote ? (
        <p role="status" className="flex items-center gap-3 border-b border-line bg-raise px-3 py-2 text-sm">
          <span className="flex-1">{railNote}</span>
          <button type="button" aria-label="Dismiss" className="text-ink-3" onClick={() => setRailNote(null)}>
            ×
          </button>
        </p>
      ) : null}
      {dialog !== "passwords-v1" ? <V1PasswordsBanner onOpen={() => setDialog("passwords-v1")} /> : null}
      <div className="flex min-h-0 flex-1">
      <nav aria-label="Home rail" className="flex w-14 shrink-0 flex-col items-center gap-2 bg-chrome py-3 text-white">
        <button
          type="button"
          title="Invoices"
          aria-label="Invoices"
          aria-pressed={page.kind === "allInvoices"}
          className={`rounded-md p-2 hover:bg-chrome-2 ${page.kind === "allInvoices" ? "bg-chrome-2" : ""}`}
          onClick={() => setPage({ kind: "allInvoices" })}
        >
          <InvoicesIcon />
        </button>
        <button
          type="button"
          title="Business overview"
          aria-label="Business overview"
          aria-pressed={page.kind === "business"}
          className={`rounded-md p-2 hover:bg-chrome-2 ${page.kind === "business" ? "bg-chrome-2" : ""}`}
          onClick={() => setPage({ kind: "business" })}
        >
          <BusinessIcon />
        </button>
        <button
          type="button"
          title="Contacts"
          aria-label="Contacts"
          aria-pressed={page.kind === "contacts"}
          className={`rounded-md p-2 hover:bg-chrome-2 ${page.kind === "contacts" ? "bg-chrome-2" : ""}`}
          onClick={() => setPage({ kind: "contacts" })}
        >
          <ContactsIcon />
        </button>
        <button
          type="button"
          title="Pipeline"
          aria-label="Pipeline"
          className="rounded-md p-2 hover:bg-chrome-2"
          onClick={() => void openPipeline().then(setRailNote, () => undefined)}
        >
          <PipelineIcon />
        </button>
        <button
          type="button"
          title="Chat"
          aria-label="Chat"
          aria-pressed={page.kind === "chat"}
          className={`rounded-md p-2 hover:bg-chrome-2 ${page.kind === "chat" ? "bg-chrome-2" : ""}`}
          onClick={() => setPage({ kind: "chat" })}
        >
          <ChatIcon />
        </button>
        <button
          type="button"
          title="Files"
          aria-label="Files"
          aria-pressed={page.kind === "files"}
          className={`rounded-md p-2 hover:bg-chrome-2 ${page.kind === "files" ? "bg-chrome-2" : ""}`}
          onClick={() => setPage({ kind: "files" })}
        >
          <FilesIcon />
        </button>
        <button
          type="button"
          title="Teams"
          aria-label="Teams"
          aria-pressed={page.kind === "teams"}
          className={`rounded-md p-2 hover:bg-chrome-2 ${page.kind === "teams" ? "bg-chrome-2" : ""}`}
          onClick={() => setPage({ kind: "teams" })}
        >
          <TeamsIcon />
        </button>
        {ratesShown ? (
          <button
            type="button"
            title="Billing Rates"
            aria-label="Billing Rates"
            aria-pressed={page.kind === "rates"}
            className={`rounded-md p-2 hover:bg-chrome-2 ${page.kind === "rates" ? "bg-chrome-2" : ""}`}
            onClick={() => setPage({ kind: "rates", sheet: null })}
          >
            <BillingIcon />
          </button>
        ) : null}
      </nav>
      <main className="min-h-0 flex-1">
        {/* The workspaces view stays mounted behind the others so coming back does not start it over. */}
        <div className="h-full" hidden={page.kind !== "workspaces"}>
          <HomeScreen
            onSessionExpired={onSessionExpired}
            onTimesheets={(workspaceId) => setPage({ kind: "timesheets", workspaceId })}
            onSetRetainer={(workspaceId) => setPage({ kind: "rates", sheet: workspaceId })}
            onManageTeam={(workspaceId) => setPage({ kind: "teams", workspaceId })}
          />
        </div>
        <Suspense fallback={null}>
          {page.kind === "timesheets" ? (
            <HomeTimesheets
              initialWorkspaceId={page.workspaceId}
              onBack={backToWorkspaces}
              onOpenInvoices={(workspaceId) => setPage({ kind: "invoices", workspaceId })}
            />
          ) : null}
          {page.kind === "business" ? (
            <HomePage onBack={backToWorkspaces}>
              <BusinessOverview onOpenTimesheet={(workspaceId) => setPage({ kind: "timesheets", workspaceId })} />
            </HomePage>
          ) : null}
          {page.kind === "invoices" || page.kind === "allInvoices" ? (
            <HomePage onBack={backToWorkspaces}>
              {page.kind === "invoices" ? <InvoicesScreen workspaceId={page.workspaceId} /> : <AllInvoicesScreen />}
            </HomePage>
          ) : null}
          {page.kind === "contacts" ? (
            <HomePage onBack={backToWorkspaces}>
              <ContactsHub />
            </HomePage>
          ) : null}
          {page.kind === "files" ? (
            <HomePage onBack={backToWorkspaces}>
              <AllFilesScreen />
            </HomePage>
          ) : null}
          {page.kind === "chat" ? (
            <HomePage onBack={backToWorkspaces}>
              <ChatView workspaceId={null} />
            </HomePage>
          ) : null}
          {page.kind === "teams" ? (
            <HomePage onBack={backToWorkspaces}>
              <TeamsScreen key={page.workspaceId ?? ""} initialTeam={page.workspaceId} />
            </HomePage>
          ) : null}
          {page.kind === "rates" ? <HomeRates key={page.sheet ?? ""} initialSheet={page.sheet} onBack={backToWorkspaces} /> : null}
        </Suspense>
      </main>
      </div>
      {dialog === "report" ? <ReportDialog onClose={() => setDialog(null)} /> : null}
      {dialog === "feedback" ? <FeedbackDialog onClose={() => setDialog(null)} /> : null}
      {dialog === "passwords" || dialog === "passwords-v1" ? (
        <PasswordsOverlay importV1={dialog === "passwords-v1"} onClose={() => setDialog(null)} />
      ) : null}
      {dialog === "settings" ? (
        <Suspense fallback={null}>
          <SettingsDialog onClose={() => setDialog(null)} onEmailChanged={onAccountChanged} />
        </Suspense>
      ) : null}
    </div>
  );
}
