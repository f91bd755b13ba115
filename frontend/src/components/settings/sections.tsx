import { useState } from "react";
import { DEFAULT_HOMEPAGE, type AppSettings } from "../../ipc/app_settings";
import type { InvoiceSettings } from "../../ipc/invoice_settings";
import { CURRENCIES, currencySymbol } from "../../domain/currency";
import { parseCapacity, parseGrace, parseResetMinutes, settingsInitials, MARKET_VERTICALS } from "../../domain/settings";
import { readAsDataUrl, readLogo } from "../../media/imageReader";
import type { ChimePlayer } from "../alerts/chimePlayer";
import { Card, Field, Hint, inputClass, NumberInput, Select, Switch } from "./controls";
import { AccountingPanel, EmailPreferencesCard, SignInSecurityCard } from "./hosted";
import type { SettingsState } from "./useSettings";
import { WorkspacesCard } from "./WorkspacesCard";
import { MAX_CHARS } from "../../domain/fieldBounds";

export interface SectionProps {
  s: SettingsState;
  app: AppSettings;
  invoice: InvoiceSettings;
  setApp: (change: Partial<AppSettings>) => void;
  setInvoice: (change: Partial<InvoiceSettings>) => void;
}


export function AccountSection({ s, app, setApp, onPhotoChosen }: SectionProps & { onPhotoChosen: (dataUrl: string) => void }) {
  const choose = (file: File | undefined) => {
    if (file) readAsDataUrl(file).then(onPhotoChosen, () => undefined);
  };
  const picker = (label: string, title?: string) => (
    <label className="cursor-pointer rounded-md border border-line px-3 py-1.5 text-sm" title={title}>
      {label}
      <input type="file" accept="image/*" className="hidden" onChange={(e) => choose(e.target.files?.[0])} />
    </label>
  );
  return (
    <div className="space-y-4">
      <div className="flex items-center gap-3">
        <label className="relative cursor-pointer" title="Change photo">
          {s.photo ? (
            <img src={s.photo} alt="" className="h-16 w-16 rounded-full object-cover" />
          ) : (
            <span className="flex h-16 w-16 items-center justify-center rounded-full bg-primary-pale text-lg font-semibold text-primary-text">
              {settingsInitials(app.firstName, app.lastName, s.email)}
            </span>
          )}
          <span className="absolute -bottom-1 -right-1 flex h-6 w-6 items-center justify-center rounded-full border border-line bg-card text-ink-2" aria-hidden="true">
            {/* Drawn, not a character: the emoji needs a font the desktop may not have. */}
            <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
              <path d="M4 8h3l2-3h6l2 3h3a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V9a1 1 0 0 1 1-1z" />
              <circle cx="12" cy="13.5" r="3.5" />
            </svg>
          </span>
          <input type="file" accept="image/*" className="hidden" onChange={(e) => choose(e.target.files?.[0])} />
        </label>
        {picker(s.photo ? "Change photo" : "Upload photo")}
        {s.photo ? (
          <button type="button" className="text-sm text-ink-2" onClick={() => s.savePhoto(null)}>
            Remove
          </button>
        ) : null}
      </div>
      <Card title="Profile">
        <div className="grid grid-cols-2 gap-2">
          <input className={inputClass} maxLength={MAX_CHARS.personName} placeholder="First name" value={app.firstName} onChange={(e) => setApp({ firstName: e.target.value })} />
          <input className={inputClass} maxLength={MAX_CHARS.personName} placeholder="Last name" value={app.lastName} onChange={(e) => setApp({ lastName: e.target.value })} />
        </div>
        <Field label="Email" hint="Change your email or password under Sign-in & security, below.">
          <input className={inputClass} value={s.email} readOnly />
        </Field>
      </Card>
      <Card title="Work">
        <Field label="Market / vertical" hint="Helps us tailor features to your line of work.">
          <Select
            value={app.marketVertical}
            choices={[{ value: "", label: "Not set" }, ...MARKET_VERTICALS.map((m) => ({ value: m, label: m }))]}
            onChange={(marketVertical) => setApp({ marketVertical })}
          />
        </Field>
      </Card>
      <SignInSecurityCard onEmailChanged={s.emailChanged} />
    </div>
  );
}

export function NotificationsSection({ s, app, setApp, player }: SectionProps & { player: ChimePlayer }) {
  const silent = app.notificationsMode === "off" || app.notificationsMode === "visual";
  return (
    <div className="space-y-4">
      <Card title="Alerts">
        <div className="flex items-end gap-2">
          <div className="flex-1">
            <Field label="Notifications">
              <Select
                value={app.notificationsMode}
                choices={[
                  { value: "off", label: "Off" },
                  { value: "visual", label: "Visual only" },
                  { value: "sound", label: "Sound only" },
                  { value: "both", label: "Both" },
                ]}
                onChange={(notificationsMode) => setApp({ notificationsMode })}
              />
            </Field>
          </div>
          <button type="button" className="rounded-md border border-line px-3 py-1.5 text-sm disabled:opacity-50" disabled={silent} onClick={() => player.play("alert")}>
            Play it
          </button>
        </div>
        <Hint>How due-date and activity alerts reach you. The sound is a soft two-note chime - try it before you decide.</Hint>
        <Switch
          label="Enable DND During Pomodoro Sessions"
          hint="During a Pomodoro focus session, reminders, chat and email alerts wait. When the session ends they arrive together in one list."
          checked={app.focusSilence}
          onChange={(focusSilence) => setApp({ focusSilence })}
        />
      </Card>
      <Card title="Chat">
        <Switch
          label="Show message notifications"
          hint="System notification when a message arrives (this device). Unread badges stay on either way - and you can mute individual conversations from the bell in their header."
          checked={s.chatOn}
          onChange={s.setChatOn}
        />
      </Card>
      <EmailPreferencesCard />
    </div>
  );
}

export function OrganisationSection({ invoice, setInvoice }: SectionProps) {
  const [logoBusy, setLogoBusy] = useState(false);
  const chooseLogo = (file: File | undefined) => {
    if (!file) return;
    setLogoBusy(true);
    readLogo(file)
      .then((bizLogo) => setInvoice({ bizLogo }), () => undefined)
      .finally(() => setLogoBusy(false));
  };
  return (
    <div className="space-y-4">
      <Card title="Your identity">
        <p className="text-sm text-ink-2">Used to white label invoices and other client-facing reports with your identity.</p>
        <Field label="Business name">
          <input className={inputClass} value={invoice.bizName} onChange={(e) => setInvoice({ bizName: e.target.value })} />
        </Field>
        <div className="text-sm">
          <span className="font-medium">Logo</span>
          <Hint>Sits at the top of invoices and reports at its real proportions - a wide wordmark works best.</Hint>
          <div className="mt-2 flex items-center gap-2">
            {invoice.bizLogo ? <img src={invoice.bizLogo} alt="Logo" className="max-h-12" /> : <span className="text-ink-3">No logo yet</span>}
            <label className="cursor-pointer rounded-md border border-line px-3 py-1.5" aria-disabled={logoBusy}>
              {invoice.bizLogo ? "Change logo" : "Upload logo"}
              <input type="file" accept="image/*" className="hidden" onChange={(e) => chooseLogo(e.target.files?.[0])} />
            </label>
            {invoice.bizLogo ? (
              <button type="button" className="text-ink-2" onClick={() => setInvoice({ bizLogo: "" })}>
                Remove
              </button>
            ) : null}
          </div>
        </div>
        <Field label="Address">
          <textarea className={inputClass} rows={2} value={invoice.bizAddress} onChange={(e) => setInvoice({ bizAddress: e.target.value })} />
        </Field>
        <div className="grid grid-cols-2 gap-2">
          <Field label="Email">
            <input className={inputClass} value={invoice.bizEmail} onChange={(e) => setInvoice({ bizEmail: e.target.value })} />
          </Field>
          <Field label="Phone">
            <input className={inputClass} value={invoice.bizPhone} onChange={(e) => setInvoice({ bizPhone: e.target.value })} />
          </Field>
        </div>
      </Card>
      <WorkspacesCard />
    </div>
  );
}

export function RegionalSection({ app, invoice, setApp, setInvoice }: SectionProps) {
  return (
    <Card title="Formats & defaults">
      <Field
        label="Currency"
        hint="Seeds any Workspace that hasn't picked its own (set that in the Workspace's Rates screen). Tovelin labels money - it never converts between currencies."
      >
        <Select
          value={invoice.defaultCurrency}
          choices={CURRENCIES.map((c) => ({ value: c.code, label: `${c.label} (${c.symbol}) - ${c.code}` }))}
          onChange={(defaultCurrency) => setInvoice({ defaultCurrency })}
        />
      </Field>
      <Field label="Date format">
        <Select
          value={app.dateFormat}
          choices={[
            { value: "system", label: "Match system" },
            { value: "DD/MM/YYYY", label: "DD/MM/YYYY" },
            { value: "MM/DD/YYYY", label: "MM/DD/YYYY" },
            { value: "YYYY-MM-DD", label: "YYYY-MM-DD" },
          ]}
          onChange={(dateFormat) => setApp({ dateFormat })}
        />
      </Field>
    </Card>
  );
}

export function RatesSection({ s, invoice }: SectionProps) {
  const symbol = currencySymbol(invoice.defaultCurrency || "GBP");
  const rate = (label: string, value: string, set: (v: string) => void) => (
    <div className="text-sm">
      <span className="font-medium">{label}</span>
      <div className="mt-1 flex items-center gap-1">
        <span className="text-ink-2">{symbol}</span>
        <input className={inputClass} inputMode="decimal" placeholder="0.00" aria-label={label} value={value} onChange={(e) => set(e.target.value)} />
      </div>
    </div>
  );
  return (
    <Card title="Default rate">
      <p className="text-sm text-ink-2">Used on any workspace that hasn't set its own rate.</p>
      <div className="grid grid-cols-2 gap-2">
        {rate("Default cost /hr", s.costRate, s.setCostRate)}
        {rate("Default bill /hr", s.billRate, s.setBillRate)}
      </div>
    </Card>
  );
}

export function InvoicingSection({ onEdit }: SectionProps & { onEdit: () => void }) {
  return (
    <div className="space-y-4">
      <Card title="Invoice details">
        <p className="text-sm text-ink-2">
          Only used if you create invoices. Tax and company numbers, payment details and terms, footer, and tax + numbering
          defaults. Your business name, logo and address live under Organisation - invoices pick them up from there. The editor
          shows a live sample invoice that updates as you type.
        </p>
        <button type="button" className="rounded-md border border-line px-3 py-1.5 text-sm" onClick={onEdit}>
          Edit invoice details
        </button>
      </Card>
      <Card title="Accounting">
        <AccountingPanel />
      </Card>
    </div>
  );
}

export function TimerSection({ app, setApp, onEditHours }: SectionProps & { onEditHours: () => void }) {
  return (
    <div className="space-y-4">
      <Card title="Timer">
        <Field label="Task-switch grace (seconds)" hint="A category switch within this window relabels the running segment; 0 = strict.">
          <NumberInput value={app.graceSeconds} parse={parseGrace} onChange={(graceSeconds) => setApp({ graceSeconds })} />
        </Field>
        <Field
          label="Reset interval (minutes)"
          hint="Return to a workspace within this window and the timer keeps the task you were on; after it, entering resets to the workspace's default task."
        >
          <NumberInput
            value={app.resetIntervalSeconds}
            show={(seconds) => String(Math.round(seconds / 60))}
            parse={parseResetMinutes}
            onChange={(resetIntervalSeconds) => setApp({ resetIntervalSeconds })}
          />
        </Field>
        <Field
          label="Ask about time with no activity"
          hint="If a Workspace is open and recording but there has been no mouse or keyboard activity for this long, Tovelin asks you about that time when you come back: keep it (and choose the right Task, for example a call or a meeting) or remove it. After two hours with no activity the clock stops, and you are offered the time back."
        >
          <Select
            value={String(app.idleAskMinutes)}
            choices={[
              { value: "5", label: "After 5 minutes" },
              { value: "10", label: "After 10 minutes" },
              { value: "15", label: "After 15 minutes" },
              { value: "30", label: "After 30 minutes" },
              { value: "0", label: "Never" },
            ]}
            onChange={(v) => setApp({ idleAskMinutes: Number.parseInt(v, 10) })}
          />
        </Field>
      </Card>
      <Card title="Calendar & planner">
        <Switch label="Calendar urgency heat-map" checked={app.heatMapEnabled} onChange={(heatMapEnabled) => setApp({ heatMapEnabled })} />
        <Field label="Day capacity (hours)" hint="The planner's daily capacity meter.">
          <NumberInput value={app.dayCapacityHours} parse={parseCapacity} onChange={(dayCapacityHours) => setApp({ dayCapacityHours })} />
        </Field>
        <div className="text-sm">
          <span className="font-medium">When I work</span>
          <Hint>
            Your ONE global working pattern - timezone, hours and days. Used by Find a time and the Capacity board across every
            team (the clock icon on team calendars opens this too). Saves immediately.
          </Hint>
          <button type="button" className="mt-2 rounded-md border border-line px-3 py-1.5" onClick={onEditHours}>
            Edit working hours
          </button>
        </div>
      </Card>
    </div>
  );
}

export function AppSection({ s, app, setApp }: SectionProps) {
  return (
    <div className="space-y-4">
      <Card title="Browsing">
        <Field label="Default search engine" hint="Used by the address bar in every workspace. A workspace can override it: card gear icon, Search engine.">
          <Select
            value={app.defaultSearchEngine}
            choices={[
              { value: "google", label: "Google" },
              { value: "bing", label: "Bing" },
              { value: "duckduckgo", label: "DuckDuckGo" },
              { value: "ecosia", label: "Ecosia" },
            ]}
            onChange={(defaultSearchEngine) => setApp({ defaultSearchEngine })}
          />
        </Field>
        <Field label="Default homepage" hint="What a new workspace opens on. Each workspace can set its own in the card gear editor.">
          <input className={inputClass} placeholder={DEFAULT_HOMEPAGE} value={app.defaultHomepage} onChange={(e) => setApp({ defaultHomepage: e.target.value })} />
        </Field>
        <Field label="Downloads folder" hint="Where downloads are saved. Leave empty to use your system Downloads folder.">
          <input className={inputClass} placeholder="/home/you/Downloads" value={app.downloadDir} onChange={(e) => setApp({ downloadDir: e.target.value })} />
        </Field>
        <Switch
          label="Ask where to save each download"
          hint="Off: each download is saved straight into the folder above. On: Tovelin asks for a name and a place for every download, so you can save to the Desktop or anywhere else."
          checked={app.downloadAsk}
          onChange={(downloadAsk) => setApp({ downloadAsk })}
        />
        <Switch
          label="Send anonymous crash reports"
          hint="Collected information is only used for diagnostics and improving the app's performance."
          checked={app.crashReportsEnabled}
          onChange={s.setCrashReports}
        />
      </Card>
      <Card title="Privacy">
        <Switch label="Built-in password manager" checked={app.passwordManagerEnabled} onChange={(passwordManagerEnabled) => setApp({ passwordManagerEnabled })} />
        <p className="text-xs text-ink-3">
          Off = no save offers and no autofill - for people who use a password extension instead. Your saved passwords stay in the
          manager. Tabs already open keep the old behaviour until reopened.
        </p>
      </Card>
      <Card title="Windows">
        <Field
          label="Opening a Workspace"
          hint="One at a time keeps your screen calm: opening a Workspace closes the one you had open, along with its sub-workspaces and torn-off windows."
        >
          <Select
            value={app.workspaceOpenMode}
            choices={[
              { value: "concurrent", label: "Opens alongside any already open" },
              { value: "single", label: "Closes the previous Workspace (one at a time)" },
            ]}
            onChange={(workspaceOpenMode) => setApp({ workspaceOpenMode })}
          />
        </Field>
        <Field
          label="Opening a Sub-Workspace"
          hint="In the same window, the sub takes over its parent's window and a Back button in the sub's bar returns to the parent."
        >
          <Select
            value={app.subOpenMode}
            choices={[
              { value: "concurrent", label: "Opens its own window" },
              { value: "same_window", label: "Opens in the same window (Back button)" },
            ]}
            onChange={(subOpenMode) => setApp({ subOpenMode })}
          />
        </Field>
        <Switch
          label="Always start on the Home screen"
          hint="Always land on the Home screen when Tovelin starts, instead of reopening whichever screen you last had open."
          checked={s.startOnHome}
          onChange={s.setStartOnHome}
        />
      </Card>
    </div>
  );
}
