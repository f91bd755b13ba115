import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { inShell } from "../ipc/bridge";
import { syncSession } from "../ipc/sync_session";
import { httpTransport, type Transport } from "../reporting/client";
import { REPORT_ENDPOINT } from "../reporting/build_info";
import { Reporter } from "../reporting/reporter";
import { ReporterProvider } from "../reporting/ReporterContext";
import { PLATFORM } from "./platform";
import { rememberedDark } from "./theme";
import { preloadScreen, Router } from "./Router";
import { flushTypedTextOnPress } from "../hooks/fieldValues";
import { catchTypeAhead } from "./typeAhead";

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/**
 * What every view does when its page loads, in this order: start error
 * reporting, apply the remembered theme before the first paint, name the
 * current user for reports, and mount the router into `root`. `started`: the page's start of its
 * screen (startScreen), when it was made before this code was here.
 */
export function startPage(root: HTMLElement | null, transport: Transport = httpTransport(REPORT_ENDPOINT), started?: Promise<void>): Reporter {
  // First, before the page's first word to the shell (which tells the shell it takes keys now):
  // the workspace toolbar's address field is where a new window's first keys go (Ctrl+L).
  // Other pages take keys directly from now on; what was typed before they ran is dropped, as
  // the bare document would have.
  if (new URLSearchParams(window.location.search).get("view") === "toolbar") catchTypeAhead(document);
  else window.__tovelinTypeAhead = () => undefined;
  const reporter = new Reporter(transport);
  reporter.start(inShell());
  window.addEventListener("error", (e) => reporter.captureError(e.error ?? e.message));
  window.addEventListener("unhandledrejection", (e) => reporter.captureError(e.reason));

  document.documentElement.dataset.os = PLATFORM.platform;
  if (rememberedDark(safeStorage())) document.documentElement.classList.add("dark");
  // Every form of every view: a click right after typing acts on the whole text typed.
  flushTypedTextOnPress(document);

  syncSession().then(
    (session) => reporter.setCurrentUser(session?.accountId ?? null),
    () => undefined,
  );

  if (root) {
    const search = window.location.search;
    void preloadScreen(search, started).then(() =>
      createRoot(root).render(
        <StrictMode>
          <ReporterProvider reporter={reporter}>
            <Router search={search} />
          </ReporterProvider>
        </StrictMode>,
      ),
    );
  }
  return reporter;
}
