// Cards and panels that other parts of the product own; the settings dialog only places them.
import { WorkspaceCalendarsCard } from "./CalendarConnections";
import { ServerConnectionsCard } from "../accounting/ServerConnectionsCard";
import { AvailabilityForm } from "./AvailabilityForm";

export { SignInSecurityCard } from "./SignInSecurity";
export { EmailPreferencesCard } from "./EmailPreferences";

export { AccountingCard as AccountingPanel } from "../accounting/AccountingCard";

// The page holds both the Workspaces' own calendar links and the accounts the booking server reads.
export function CalendarConnectionsPanel() {
  return (
    <>
      <WorkspaceCalendarsCard />
      <ServerConnectionsCard />
    </>
  );
}

export { EmailLoggingPanel } from "./EmailLogging";

/** The one global working pattern, read and saved by the form itself. */
export function WorkingHoursEditor({ onClose }: { onClose: () => void }) {
  return (
    <div className="fixed inset-0 z-[55] flex items-center justify-center bg-black/40">
      <div role="dialog" aria-label="My working hours" className="w-[520px] rounded-xl bg-card p-5 text-ink">
        <AvailabilityForm title="My working hours" />
        <div className="mt-3 flex justify-end">
          <button type="button" className="rounded-md border border-line px-3 py-1.5 text-sm" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
