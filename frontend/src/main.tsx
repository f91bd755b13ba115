import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { inShell, syncSession } from "./ipc";
import { PLATFORM } from "./frame/platform";
import { rememberedDark } from "./frame/theme";
import { Router } from "./frame/Router";
import { httpTransport } from "./reporting/client";
import { REPORT_ENDPOINT } from "./reporting/build_info";
import { Reporter } from "./reporting/reporter";
import { ReporterProvider } from "./reporting/ReporterContext";

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// 1. Error reporting, before anything else can fail.
const reporter = new Reporter(httpTransport(REPORT_ENDPOINT));
reporter.start(inShell());
window.addEventListener("error", (e) => reporter.captureError(e.error ?? e.message));
window.addEventListener("unhandledrejection", (e) => reporter.captureError(e.reason));

// 2. The remembered theme, so the first paint already has it.
document.documentElement.dataset.os = PLATFORM.platform;
if (rememberedDark(safeStorage())) document.documentElement.classList.add("dark");

// 3. The current user for reports.
syncSession().then(
  (session) => reporter.setCurrentUser(session?.accountId ?? null),
  () => undefined,
);

// 4. The router.
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ReporterProvider reporter={reporter}>
        <Router search={window.location.search} />
      </ReporterProvider>
    </StrictMode>,
  );
}
