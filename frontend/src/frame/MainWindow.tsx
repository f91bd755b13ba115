import { useCallback, useEffect, useReducer } from "react";
import { subscribe, type EventName } from "../ipc/events";
import { syncSession, syncSignOut, type Session } from "../ipc/sync_session";
import { windowLabel } from "../ipc/bridge";
import { useShellEvent } from "../hooks/useShellEvent";
import { useReporter } from "../reporting/ReporterContext";
import type { Reporter } from "../reporting/reporter";
import { AlertHost } from "../components/alerts/AlertHost";
import { UpdateDialog } from "../components/update/UpdateDialog";
import { SignInScreen } from "../views/signin/SignInScreen";
import { OnboardingScreen } from "../views/onboarding/OnboardingScreen";
import { HomeShell } from "../views/home/HomeShell";
import { INITIAL_MAIN_STATE, mainReducer } from "./mainState";
import { seedBillingCurrency } from "./seedCurrency";
import { Splash } from "./Splash";

type Payload = Record<string, unknown>;

// Telemetry the home window forwards to error reporting. Nothing in this system
// sends "renderer-burst-telemetry", so it has no report and its listener is silent.
const FORWARDED: ReadonlyArray<[EventName, ((r: Reporter, p: Payload) => void) | null]> = [
  ["sync-outage-telemetry", (r, p) => r.syncOutage(p)],
  ["watchdog-telemetry", (r, p) => r.watchdog(p)],
  ["renderer-burst-telemetry", null],
  ["inv-stamp-heal-telemetry", (r, p) => r.invStampHeal(p)],
  ["updater-telemetry", (r, p) => r.updater(p)],
];

function useTelemetryForwarding(reporter: Reporter) {
  useEffect(() => {
    const releases = FORWARDED.map(([event, report]) =>
      subscribe(event, (e) => {
        // A view opened without its `ws` shows this content in another window; only the home window reports.
        if (!report || e.payload === null || e.payload === undefined || windowLabel() !== "main") return;
        try {
          report(reporter, typeof e.payload === "object" ? (e.payload as Payload) : {});
        } catch {
          // Reporting never throws into the page.
        }
      }),
    );
    return () => releases.forEach((release) => release());
  }, [reporter]);
}

/** The home window's content: splash, sign-in, onboarding or the signed-in Home. */
export function MainWindow() {
  const reporter = useReporter();
  const [state, dispatch] = useReducer(mainReducer, INITIAL_MAIN_STATE);

  useEffect(() => {
    let live = true;
    syncSession().then(
      (session) => live && dispatch({ type: "checked", session }),
      () => live && dispatch({ type: "checked", session: null }),
    );
    void seedBillingCurrency();
    return () => {
      live = false;
    };
  }, []);

  useShellEvent("force-signed-out", () => dispatch({ type: "signedOut" }));
  useTelemetryForwarding(reporter);

  const onSignedIn = useCallback((session: Session) => dispatch({ type: "signedIn", session }), []);
  const onOnboardingDone = useCallback(() => dispatch({ type: "onboardingDone" }), []);
  const onSignOut = useCallback(() => {
    syncSignOut().then(
      () => dispatch({ type: "signedOut" }),
      () => undefined,
    );
  }, []);
  const onSessionExpired = useCallback(() => dispatch({ type: "signedOut" }), []);
  const onAccountChanged = useCallback(() => {
    syncSession().then(
      (session) => dispatch({ type: "sessionRefreshed", session }),
      () => undefined,
    );
  }, []);

  switch (state.kind) {
    case "undecided":
      return <Splash />;
    case "signedOut":
      return <SignInScreen onSignedIn={onSignedIn} />;
    case "onboarding":
      return <OnboardingScreen onDone={onOnboardingDone} />;
    case "home":
      return (
        <>
          <UpdateDialog />
          <AlertHost />
          <HomeShell session={state.session} onSignOut={onSignOut} onSessionExpired={onSessionExpired} onAccountChanged={onAccountChanged} />
        </>
      );
  }
}
