// Asks before a change or a delete goes to the linked calendar.
import { primaryButton, smallButton } from "../../components/controls";
import { consentLines } from "../../domain/writebackConsent";
import type { Consent } from "./calendarDraft";

export function ConsentDialog({ consent, providerName, onKeep, onSend }: { consent: Consent; providerName: string; onKeep(): void; onSend(): void }) {
  return (
    <div role="dialog" aria-label="Send to the linked calendar?" className="fixed inset-0 flex items-start justify-center bg-black/30 pt-[12vh]">
      <div className="w-96 space-y-2 rounded-xl bg-card p-4 text-ink shadow-xl">
        <h2 className="font-semibold">
          {consent.action === "delete" ? `Delete “${consent.before.title}” in ${providerName} too?` : `Send this change to ${providerName}?`}
        </h2>
        {consent.action === "update" ? (
          <table className="w-full text-left text-xs" data-testid="consent-fields">
            <tbody>
              {consentLines(consent.before, consent.after, consent.fields).map((line) => (
                <tr key={line.label}>
                  <th className="pr-2 align-top">{line.label}</th>
                  <td className="align-top text-gray-500 line-through">{line.from}</td>
                  <td className="align-top">{line.to}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p>The event is deleted in {providerName} as well, and its guests are told.</p>
        )}
        <p className="text-xs text-gray-500">Until you send it, the change stays in Tovelin only.</p>
        <div className="flex justify-end gap-2">
          <button type="button" className={smallButton} onClick={onKeep}>
            {consent.action === "delete" ? "Delete only here" : "Keep in Tovelin"}
          </button>
          <button type="button" className={primaryButton} onClick={onSend}>
            {consent.action === "delete" ? "Delete there too" : "Send"}
          </button>
        </div>
      </div>
    </div>
  );
}
