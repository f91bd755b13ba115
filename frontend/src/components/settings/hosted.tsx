// Cards and panels that other parts of the product own; the settings dialog only places them.
import { Card } from "./controls";
import { ServerConnectionsCard } from "../accounting/ServerConnectionsCard";
import { AvailabilityForm } from "../../views/teams/AvailabilityForm";

export { SignInSecurityCard } from "./SignInSecurity";
export { EmailPreferencesCard } from "./EmailPreferences";

export { AccountingCard as AccountingPanel } from "../accounting/AccountingCard";

// Two different things share this page: a Workspace's own calendar link (not in this build) and
// the accounts the booking server reads, which do work. Each says which it is.
export function CalendarConnectionsPanel() {
  return (
    <>
      <Card title="Workspace calendars">
        <p className="text-xs text-ink-3" data-testid="hosted-placeholder">
          Linking a Workspace to your own Google or Microsoft calendar is not available in this build yet, so no Workspace shows or
          changes events of those calendars.
        </p>
      </Card>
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
