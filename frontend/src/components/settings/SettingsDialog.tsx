import { useCallback, useMemo, useState } from "react";
import type { AppSettings } from "../../ipc/app_settings";
import type { InvoiceSettings } from "../../ipc/invoice_settings";
import { currencyPromptTexts, displayName, savedAgo, settingsInitials } from "../../domain/settings";
import { ChimePlayer } from "../alerts/chimePlayer";
import { InvoiceDetailsEditor } from "../invoice-details/InvoiceDetailsEditor";
import { PrimaryButton, SecondaryButton } from "../dialog/Modal";
import { CalendarConnectionsPanel, EmailLoggingPanel, WorkingHoursEditor } from "./hosted";
import { PhotoCropper } from "./PhotoCropper";
import {
  AccountSection,
  AppSection,
  InvoicingSection,
  NotificationsSection,
  OrganisationSection,
  RatesSection,
  RegionalSection,
  TimerSection,
  type SectionProps,
} from "./sections";
import { useSettings } from "./useSettings";

export const SECTIONS = [
  { group: "Personal", key: "Account", subtitle: "Your personal profile and how you appear across Tovelin." },
  { group: "Personal", key: "Notifications & Privacy", subtitle: "How alerts reach you, and which emails we may send you." },
  { group: "Organisation", key: "Organisation", subtitle: "Your business identity, and which Workspace is home base." },
  { group: "Organisation", key: "Regional", subtitle: "Currency and date formats." },
  { group: "Billing & time", key: "Rates", subtitle: "The global fallback rate for any workspace without its own." },
  { group: "Billing & time", key: "Invoicing", subtitle: "Your letterhead and invoice defaults." },
  { group: "Billing & time", key: "Timer & calendar", subtitle: "Tracking behaviour and your working pattern." },
  { group: "App", key: "App settings", subtitle: "How the browser behaves in every workspace." },
  { group: "App", key: "Calendar connections", subtitle: "Which Workspace is connected to which calendar." },
  { group: "App", key: "Email logging", subtitle: "Your private BCC address that files email onto client contacts." },
] as const;

export type SettingsSection = (typeof SECTIONS)[number]["key"];
const GROUPS = ["Personal", "Organisation", "Billing & time", "App"] as const;

export interface SettingsDialogProps {
  /** The section to open on; "Account" when not given. */
  firstSection?: SettingsSection;
  onClose: () => void;
  /** Plays the "Play it" chime; one per page. */
  player?: ChimePlayer;
  /** Called after the e-mail change dialog closes, so that other views can read the address again. */
  onEmailChanged?: () => void;
}

/** The one editor of the user's settings, opened over the home window. */
export function SettingsDialog({ firstSection, onClose, player: givenPlayer, onEmailChanged }: SettingsDialogProps) {
  const s = useSettings(onClose, onEmailChanged);
  const player = useMemo(() => givenPlayer ?? new ChimePlayer(), [givenPlayer]);
  const [section, setSection] = useState<SettingsSection>(
    SECTIONS.some((x) => x.key === firstSection) ? firstSection! : "Account",
  );
  const [cropping, setCropping] = useState<string | null>(null);
  const [editingInvoice, setEditingInvoice] = useState(false);
  const [editingHours, setEditingHours] = useState(false);
  const current = SECTIONS.find((x) => x.key === section)!;
  const { setApp: setAppRecord, setInvoice: setInvoiceRecord } = s;
  const setApp = useCallback(
    (change: Partial<AppSettings>) => setAppRecord((a) => (a ? { ...a, ...change } : a)),
    [setAppRecord],
  );
  const setInvoice = useCallback(
    (change: Partial<InvoiceSettings>) => setInvoiceRecord((v) => (v ? { ...v, ...change } : v)),
    [setInvoiceRecord],
  );
  const closeCropper = useCallback(() => setCropping(null), []);

  const first = s.app?.firstName ?? "";
  const last = s.app?.lastName ?? "";

  const body = () => {
    if (section === "Calendar connections") return <CalendarConnectionsPanel />;
    if (section === "Email logging") return <EmailLoggingPanel />;
    if (!s.app || !s.invoice) return <p className="text-sm text-ink-2">Loading settings…</p>;
    const props: SectionProps = { s, app: s.app, invoice: s.invoice, setApp, setInvoice };
    switch (section) {
      case "Account":
        return <AccountSection {...props} onPhotoChosen={setCropping} />;
      case "Notifications & Privacy":
        return <NotificationsSection {...props} player={player} />;
      case "Organisation":
        return <OrganisationSection {...props} />;
      case "Regional":
        return <RegionalSection {...props} />;
      case "Rates":
        return <RatesSection {...props} />;
      case "Invoicing":
        return <InvoicingSection {...props} onEdit={() => setEditingInvoice(true)} />;
      case "Timer & calendar":
        return <TimerSection {...props} onEditHours={() => setEditingHours(true)} />;
      case "App settings":
        return <AppSection {...props} />;
    }
  };

  const prompt = s.prompt ? currencyPromptTexts(s.prompt) : null;

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40">
      <div role="dialog" aria-label="Settings" className="flex h-[640px] max-h-[92vh] w-[960px] max-w-[96vw] overflow-hidden rounded-xl bg-card text-ink shadow-xl">
        <nav className="flex w-56 flex-col border-r border-line bg-raise p-3">
          <h2 className="mb-2 text-base font-semibold">Settings</h2>
          <div className="flex-1 space-y-3 overflow-y-auto">
            {GROUPS.map((group) => (
              <div key={group}>
                <p className="text-xs font-semibold uppercase text-ink-3">{group}</p>
                {SECTIONS.filter((x) => x.group === group).map((x) => (
                  <button
                    key={x.key}
                    type="button"
                    aria-current={x.key === section ? "page" : undefined}
                    className={`block w-full rounded px-2 py-1 text-left text-sm ${x.key === section ? "bg-primary-pale text-primary-text" : ""}`}
                    onClick={() => setSection(x.key)}
                  >
                    {x.key}
                  </button>
                ))}
              </div>
            ))}
          </div>
          <div className="flex items-center gap-2 border-t border-line pt-2">
            <span className="flex h-8 w-8 items-center justify-center rounded-full bg-primary-pale text-xs font-semibold text-primary-text">
              {settingsInitials(first, last, s.email)}
            </span>
            <div className="min-w-0">
              <p className="truncate text-sm" data-testid="settings-owner-name">{displayName(first, last, s.email)}</p>
              <p className="text-xs text-ink-3">Owner</p>
            </div>
          </div>
        </nav>
        <div className="flex min-w-0 flex-1 flex-col">
          <header className="flex items-start justify-between border-b border-line p-4">
            <div>
              <h2 className="text-lg font-semibold">{current.key}</h2>
              <p className="text-sm text-ink-2">{current.subtitle}</p>
            </div>
            <button type="button" aria-label="Close settings" className="text-ink-3" onClick={onClose}>
              ×
            </button>
          </header>
          <div className="min-h-0 flex-1 overflow-y-auto p-4">{body()}</div>
          <footer className="flex items-center justify-end gap-2 border-t border-line p-3">
            {s.saveError !== null ? (
              <span role="alert" className="mr-auto text-xs text-burn-hot-text">
                {s.saveError}
              </span>
            ) : s.savedAt !== null ? (
              <span className="mr-auto text-xs text-ink-3">{`All changes saved ${savedAgo(s.savedAt, s.now)}`}</span>
            ) : null}
            <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
            <PrimaryButton disabled={!s.loaded || s.saving} onClick={() => void s.save()}>
              Save and Close
            </PrimaryButton>
          </footer>
        </div>
      </div>
      {cropping ? (
        <PhotoCropper
          source={cropping}
          onCancel={closeCropper}
          onUse={(dataUrl) => {
            s.savePhoto(dataUrl);
            setCropping(null);
          }}
        />
      ) : null}
      {editingInvoice && s.invoice ? (
        <InvoiceDetailsEditor
          mode="settings"
          value={s.invoice}
          onChange={(next) => s.setInvoice(next)}
          onClose={() => setEditingInvoice(false)}
        />
      ) : null}
      {editingHours ? <WorkingHoursEditor onClose={() => setEditingHours(false)} /> : null}
      {prompt ? (
        <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/40">
          <div role="alertdialog" aria-label="Apply the new currency to your Workspaces?" className="w-[460px] rounded-xl bg-card p-5 text-ink shadow-xl">
            <h2 className="text-lg font-semibold">Apply the new currency to your Workspaces?</h2>
            <p className="mt-2 text-sm">{prompt.first}</p>
            <p className="mt-2 text-sm text-ink-2">{prompt.second}</p>
            <div className="mt-4 flex justify-end gap-2">
              <SecondaryButton onClick={s.leaveCurrency}>Leave them</SecondaryButton>
              <PrimaryButton onClick={s.switchCurrency}>{prompt.button}</PrimaryButton>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
