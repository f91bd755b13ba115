import { useEffect, useRef, useState, type ReactNode } from "react";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { createWorkspace, homeCreateTab, nestWorkspace, openWorkspace, repairWorkspaceNow, updateWorkspaceProps, dismissPendingWorkspace, extcalSetExportLocal, extcalSetWritebackPref, extcalStatus, DEFAULT_HOMEPAGE, type WritebackPref, type HomeWorkspaceRecord, type PendingWorkspace } from "../../ipc";
import { errorText } from "../../domain/format";
import { importBrowserBookmarks, type BrowserProfile } from "../../ipc/library";
import { readIcon } from "../../media/imageReader";
import { initialsOf } from "../../domain/format";
import { calendarLinkPrefs, type CalendarLinkPrefs } from "../../domain/calendarLink";
import { CalendarConnectionPanel } from "../../components/settings/CalendarConnection";
import { ImportDialog } from "../library/ImportDialog";
import { MAX_CHARS } from "../../domain/fieldBounds";
import { typingSettled, valueOf } from "../../hooks/fieldValues";

export const BRIGHT = [
  "#E11D48", "#F43F5E", "#F97316", "#F5A524", "#EAB308", "#84CC16", "#16A34A", "#10B981", "#14B8A6",
  "#06B6D4", "#0EA5E9", "#2563EB", "#6366F1", "#8B5CF6", "#A855F7", "#D946EF", "#EC4899", "#F87171",
];
export const DEEP = [
  "#7F1D1D", "#9A3412", "#78350F", "#854D0E", "#3F6212", "#14532D", "#065F46", "#134E4A", "#155E75",
  "#1E3A8A", "#3730A3", "#534AB7", "#4C1D95", "#701A75", "#831843", "#5F5E5A", "#374151", "#1F2937",
];
export const DEFAULT_COLOUR = "#534AB7";
const FAVICON = "https://www.google.com/s2/favicons?sz=64&domain=";

/** The favicon address for a typed website, or null when it does not parse as a web address. */
export function faviconFor(website: string): string | null {
  const text = website.trim();
  if (!text) return null;
  try {
    const url = new URL(/^https?:/i.test(text) ? text : `https://${text}`);
    return url.hostname ? FAVICON + encodeURIComponent(url.hostname) : null;
  } catch {
    return null;
  }
}

function Swatches({ value, onChange }: { value: string; onChange: (c: string) => void }) {
  return (
    <div className="space-y-1">
      {[BRIGHT, DEEP].map((row, i) => (
        // The swatches shrink to fit a narrow column (the edit dialog's) instead of running out of it.
        <div key={i} className="flex gap-[3px]">
          {row.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={`Accent ${c}`}
              aria-pressed={c.toLowerCase() === value.toLowerCase()}
              className="aspect-square min-w-0 max-w-[18px] flex-1 rounded-full"
              style={{ background: c, outline: c.toLowerCase() === value.toLowerCase() ? `2px solid ${c}` : undefined, outlineOffset: 2 }}
              onClick={() => onChange(c)}
            />
          ))}
        </div>
      ))}
    </div>
  );
}

function LogoPreview({ logo, website, name, colour }: { logo: string | null; website: string; name: string; colour: string }) {
  const src = logo ?? faviconFor(website);
  if (src) return <img src={src} alt="" className="h-12 w-12 rounded-lg object-contain" />;
  return (
    <div className="flex h-12 w-12 items-center justify-center rounded-lg text-lg font-semibold" style={{ background: `${colour}33`, color: colour }}>
      {(name.trim()[0] ?? "?").toUpperCase()}
    </div>
  );
}

function Field({ label, extra, children }: { label: string; extra?: string; children: ReactNode }) {
  return (
    <label className="block text-sm">
      <span className="mb-1 block font-medium">
        {label}
        {extra ? <span className="ml-1 font-normal text-ink-3">{extra}</span> : null}
      </span>
      {children}
    </label>
  );
}

const inputClass = "w-full rounded-md border border-line bg-card px-3 py-2 text-sm";

function UploadLink({ label, onPicked }: { label: string; onPicked: (dataUrl: string) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className="text-xs text-primary underline" onClick={() => ref.current?.click()}>
        {label}
      </button>
      <input
        ref={ref}
        type="file"
        accept="image/*"
        hidden
        data-testid="logo-file"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) readIcon(file).then(onPicked, () => undefined);
        }}
      />
    </>
  );
}

function DialogHead({ title, onClose, eyebrow }: { title: string; onClose: () => void; eyebrow?: string }) {
  return (
    <div className="mb-4 flex items-start justify-between">
      <div>
        {eyebrow ? <div className="text-xs uppercase tracking-wide text-ink-3">{eyebrow}</div> : null}
        <h2 className="text-lg font-semibold">{title}</h2>
      </div>
      <button type="button" aria-label="Close" className="text-ink-3" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

export function NewWorkspaceDialog({ onClose, onCreated }: { onClose: () => void; onCreated: () => void }) {
  const [name, setName] = useState("");
  const [website, setWebsite] = useState("");
  const [logo, setLogo] = useState<string | null>(null);
  const [colour, setColour] = useState(DEFAULT_COLOUR);
  const [profile, setProfile] = useState<BrowserProfile | null>(null);
  const [picking, setPicking] = useState(false);
  const [busy, setBusy] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const siteRef = useRef<HTMLInputElement>(null);
  const settling = useRef(false);
  // False once the dialog is gone: closed while the keys were waited for, it creates nothing.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  const create = async () => {
    if (busy || settling.current) return;
    // Keys the window gave the page before the click may still be on their way to the fields, so
    // they are waited for, then the fields are read as they are: their last keys may not have
    // rendered yet.
    settling.current = true;
    await typingSettled();
    settling.current = false;
    if (!open.current) return;
    const typedName = valueOf(nameRef.current, name).trim();
    const typedSite = valueOf(siteRef.current, website).trim();
    setBusy(true);
    try {
      const input: { name?: string; colour: string; companyUrl?: string; logo?: string } = { colour };
      if (typedName) input.name = typedName;
      if (typedSite) input.companyUrl = typedSite;
      if (logo) input.logo = logo;
      const created = await createWorkspace(input);
      if (profile) {
        // The workspace exists either way; an import that fails leaves it without those bookmarks.
        await importBrowserBookmarks(created.id, profile.browser, profile.dir).catch(() => undefined);
      }
      onCreated();
      onClose();
    } catch {
      // The dialog stays open with its fields.
    } finally {
      setBusy(false);
    }
  };
  const onEnter = (e: React.KeyboardEvent) => e.key === "Enter" && void create();
  return (
    <Modal label="New workspace" onBackdrop={onClose}>
      <DialogHead title="New workspace" onClose={onClose} />
      <div className="space-y-4">
        <Field label="Name">
          <input ref={nameRef} autoFocus className={inputClass} maxLength={MAX_CHARS.workspaceName} placeholder="Unnamed Workspace" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={onEnter} />
        </Field>
        <Field label="Logo" extra="(optional)">
          <div className="flex items-center gap-3">
            <LogoPreview logo={logo} website={website} name={name} colour={colour} />
            <div className="flex-1 space-y-1">
              <input ref={siteRef} className={inputClass} maxLength={MAX_CHARS.companyWebsite} placeholder="Company website — finds the favicon" value={website} onChange={(e) => setWebsite(e.target.value)} onKeyDown={onEnter} />
              <UploadLink label={logo ? "Change uploaded logo" : "…or upload your own"} onPicked={setLogo} />
            </div>
          </div>
        </Field>
        <Field label="Accent colour">
          <Swatches value={colour} onChange={setColour} />
        </Field>
        <div className="text-sm">
          <span className="mb-1 block font-medium">
            Bookmarks
            <span className="ml-1 font-normal text-ink-3">(optional)</span>
          </span>
          {profile ? (
            <div className="flex items-center gap-2">
              <span data-testid="bookmark-import-choice">{bookmarkChoiceText(profile)}</span>
              <button type="button" title="Don't import" aria-label="Don't import" className="text-ink-3" onClick={() => setProfile(null)}>
                ×
              </button>
            </div>
          ) : (
            <button type="button" className="text-xs text-primary underline" onClick={() => setPicking(true)}>
              Import bookmarks from a browser
            </button>
          )}
        </div>
      </div>
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
        <PrimaryButton disabled={busy} keepsFocus onClick={() => void create()}>
          {busy ? "Creating…" : "Create workspace"}
        </PrimaryButton>
      </div>
      {picking ? <ImportDialog onPick={setProfile} onClose={() => setPicking(false)} /> : null}
    </Modal>
  );
}

/** What the bookmark field reads once a browser profile is chosen. */
export function bookmarkChoiceText(profile: BrowserProfile): string {
  return `Import from ${profile.browser === "edge" ? "Edge" : "Chrome"} · ${profile.name}`;
}

const ENGINES: ReadonlyArray<[string, string]> = [
  ["default", "Use app default"],
  ["google", "Google"],
  ["bing", "Bing"],
  ["duckduckgo", "DuckDuckGo"],
  ["ecosia", "Ecosia"],
];

export const CALENDAR_NOT_SAVED = "Calendar setting not saved - please try again";

/** The workspace's calendar link as stored, or null when the Calendar group is not shown. */
function useCalendarLink(workspaceId: string): [CalendarLinkPrefs | null, (prefs: CalendarLinkPrefs) => void] {
  const [link, setLink] = useState<CalendarLinkPrefs | null>(null);
  useEffect(() => {
    let live = true;
    extcalStatus(workspaceId).then(
      (status) => live && setLink(calendarLinkPrefs(status)),
      // Without an answer there is nothing to show: the group stays hidden.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId]);
  return [link, setLink];
}

function CalendarGroup({
  link,
  writeback,
  exportLocal,
  onWriteback,
  onExportLocal,
}: {
  link: CalendarLinkPrefs;
  writeback: WritebackPref;
  exportLocal: boolean;
  onWriteback: (pref: WritebackPref) => void;
  onExportLocal: (on: boolean) => void;
}) {
  const choices: ReadonlyArray<[WritebackPref, string]> = [
    ["ask", "Ask each time"],
    ["always", `Update ${link.providerName} for everyone`],
    ["never", "Keep changes in Tovelin"],
  ];
  const switchLabel = `Add entries made in Tovelin to ${link.providerName}`;
  return (
    <div className="text-sm" data-testid="calendar-group">
      <span className="mb-1 block font-medium">Calendar</span>
      <fieldset className="rounded-md border border-line p-3">
        <legend className="px-1 text-ink-2">{`When you change an entry that came from ${link.providerName}`}</legend>
        {choices.map(([value, label]) => (
          <label key={value} className="flex items-center gap-2 py-0.5">
            <input type="radio" name="calendar-writeback" value={value} checked={writeback === value} onChange={() => onWriteback(value)} />
            {label}
          </label>
        ))}
      </fieldset>
      <div className="mt-2 flex items-start gap-2">
        <button
          type="button"
          role="switch"
          aria-checked={exportLocal}
          aria-label={switchLabel}
          className={`mt-0.5 h-5 w-9 shrink-0 rounded-full p-0.5 ${exportLocal ? "bg-primary" : "bg-line"}`}
          onClick={() => onExportLocal(!exportLocal)}
        >
          <span className={`block h-4 w-4 rounded-full bg-card transition-transform ${exportLocal ? "translate-x-4" : ""}`} />
        </button>
        <div>
          <div>{switchLabel}</div>
          <div className="text-xs text-ink-3">{`Off: Tovelin only reads your ${link.calendarWord}.`}</div>
        </div>
      </div>
    </div>
  );
}

export function EditWorkspaceDialog({
  workspace,
  onClose,
  onSaved,
}: {
  workspace: HomeWorkspaceRecord;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [name, setName] = useState(workspace.name);
  const [website, setWebsite] = useState(workspace.companyUrl ?? "");
  const [logo, setLogo] = useState<string | null>(workspace.logo ?? null);
  const [colour, setColour] = useState(workspace.colour || DEFAULT_COLOUR);
  const [homepage, setHomepage] = useState(workspace.homepageUrl ?? "");
  const [engine, setEngine] = useState(ENGINES.some(([v]) => v === workspace.searchEngine) ? workspace.searchEngine! : "default");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [repair, setRepair] = useState<"idle" | "running" | "done">("idle");
  const [link, setLink] = useCalendarLink(workspace.id);
  // The choices the user made in the Calendar group; null until one is changed.
  const [writeback, setWriteback] = useState<WritebackPref | null>(null);
  const [exportLocal, setExportLocal] = useState<boolean | null>(null);

  // Sends only the calendar settings that differ from the stored ones; false when one failed.
  const saveCalendar = async (): Promise<boolean> => {
    if (!link) return true;
    let stored = link;
    try {
      if (writeback !== null && writeback !== stored.writeback) {
        await extcalSetWritebackPref(workspace.id, writeback);
        stored = { ...stored, writeback };
        setLink(stored);
      }
      if (exportLocal !== null && exportLocal !== stored.exportLocal) {
        await extcalSetExportLocal(workspace.id, exportLocal);
        stored = { ...stored, exportLocal };
        setLink(stored);
      }
      return true;
    } catch {
      return false;
    }
  };

  const save = async () => {
    if (busy) return;
    if (!name.trim()) {
      setError("Name is required");
      return;
    }
    setBusy(true);
    setError("");
    try {
      if (!(await saveCalendar())) {
        setError(CALENDAR_NOT_SAVED);
        return;
      }
      await updateWorkspaceProps({
        id: workspace.id,
        name: name.trim(),
        colour,
        logo,
        homepageUrl: homepage.trim(),
        companyUrl: website.trim() || null,
        searchEngine: engine,
      });
      onSaved();
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const onEnter = (e: React.KeyboardEvent) => e.key === "Enter" && void save();
  return (
    <Modal label="Edit workspace" onBackdrop={onClose} wide>
      <DialogHead title="Edit workspace" onClose={onClose} />
      <div className="grid grid-cols-2 gap-4">
        <div className="space-y-4">
          <Field label="Name">
            <input autoFocus className={inputClass} maxLength={MAX_CHARS.workspaceName} value={name} onChange={(e) => setName(e.target.value)} onKeyDown={onEnter} />
          </Field>
          <Field label="Logo">
            <div className="flex items-center gap-3">
              <LogoPreview logo={logo} website={website} name={name} colour={colour} />
              <div className="flex-1 space-y-1">
                <input
                  className={inputClass}
                  placeholder="Company website - finds the favicon"
                  value={website}
                  onChange={(e) => {
                    setWebsite(e.target.value);
                    if (logo && !logo.startsWith("data:")) setLogo(null);
                  }}
                />
                <div className="flex gap-3">
                  <UploadLink label={logo ? "Change uploaded logo" : "Upload a logo"} onPicked={setLogo} />
                  {logo ? (
                    <button type="button" className="text-xs text-ink-3 underline" onClick={() => setLogo(null)}>
                      Remove
                    </button>
                  ) : null}
                </div>
              </div>
            </div>
          </Field>
          <Field label="Accent colour">
            <Swatches value={colour} onChange={setColour} />
          </Field>
        </div>
        <div className="space-y-4">
          <Field label="Homepage URL">
            <input className={inputClass} maxLength={MAX_CHARS.homePage} placeholder={DEFAULT_HOMEPAGE} value={homepage} onChange={(e) => setHomepage(e.target.value)} onKeyDown={onEnter} />
          </Field>
          <Field label="Search engine">
            <select className={inputClass} value={engine} onChange={(e) => setEngine(e.target.value)}>
              {ENGINES.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </Field>
          <CalendarConnectionPanel workspaceId={workspace.id} />
          {link ? (
            <CalendarGroup
              link={link}
              writeback={writeback ?? link.writeback}
              exportLocal={exportLocal ?? link.exportLocal}
              onWriteback={setWriteback}
              onExportLocal={setExportLocal}
            />
          ) : null}
          <div className="rounded-md border border-line p-3 text-sm">
            <div className="font-medium">Workspace running slowly?</div>
            <p className="my-1 text-ink-2">
              Clears this Workspace's stored browsing data (page and image caches). It closes and reopens the Workspace, takes a few seconds, and you stay signed in to your sites.
            </p>
            {repair === "done" ? (
              <p>Repairing - the Workspace will reopen in a moment.</p>
            ) : (
              <SecondaryButton
                disabled={repair === "running"}
                onClick={() => {
                  setRepair("running");
                  repairWorkspaceNow(workspace.id).then(
                    () => setRepair("done"),
                    (e) => {
                      setError(errorText(e));
                      setRepair("idle");
                    },
                  );
                }}
              >
                Repair browsing data
              </SecondaryButton>
            )}
          </div>
        </div>
      </div>
      {error ? <p className="mt-3 text-sm text-burn-hot-text">{error}</p> : null}
      <div className="mt-6 flex items-center justify-between">
        <button
          type="button"
          className="text-sm text-primary underline"
          onClick={() => {
            onClose();
            void openWorkspace(workspace.id)
              .then(() => homeCreateTab(workspace.id, "tovelin://rates"))
              .catch(() => undefined);
          }}
        >
          Billing &amp; rates
        </button>
        <div className="flex gap-2">
          <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
          <PrimaryButton disabled={busy} onClick={() => void save()}>
            {busy ? "Saving…" : "Save changes"}
          </PrimaryButton>
        </div>
      </div>
    </Modal>
  );
}

function Mark({ w }: { w: HomeWorkspaceRecord }) {
  const colour = w.colour || DEFAULT_COLOUR;
  return w.logo ? (
    <img src={w.logo} alt="" className="h-8 w-8 rounded-md object-contain" />
  ) : (
    <div className="flex h-8 w-8 items-center justify-center rounded-md text-xs font-semibold" style={{ background: `${colour}33`, color: colour }}>
      {initialsOf(w.name)}
    </div>
  );
}

export function NestDialog({
  child,
  parent,
  childMembers,
  onClose,
  onNested,
  onFailed,
}: {
  child: HomeWorkspaceRecord;
  parent: HomeWorkspaceRecord;
  childMembers: number;
  onClose: () => void;
  onNested: () => void;
  onFailed: (message: string) => void;
}) {
  return (
    <Modal label="Nest this workspace?" onBackdrop={onClose}>
      <DialogHead eyebrow="Sub-workspace" title="Nest this workspace?" onClose={onClose} />
      <div className="mb-4 rounded-md border border-line p-3 text-sm">
        <div className="flex items-center gap-2">
          <Mark w={parent} />
          <div>
            <div className="font-medium">{parent.name}</div>
            <div className="text-xs text-ink-3">Parent workspace</div>
          </div>
        </div>
        <div className="ml-8 mt-2 flex items-center gap-2">
          <Mark w={child} />
          <div>
            <div className="font-medium">{child.name}</div>
            <div className="text-xs text-ink-3">Becomes a sub-workspace</div>
          </div>
        </div>
      </div>
      <p className="text-sm">{`Make ${child.name} a sub-workspace of ${parent.name}? Its billing and settings will roll up to ${parent.name}.`}</p>
      {childMembers > 1 ? (
        <p className="mt-2 text-sm">{`Everyone on ${child.name} will see it grouped under ${parent.name}. They keep exactly the access they have now - nesting files the team, it doesn't share ${parent.name} with them.`}</p>
      ) : null}
      <p className="mt-2 text-xs text-ink-3">{`Change your mind? Right-click it in ${parent.name}'s rail and choose Make top-level workspace.`}</p>
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
        <PrimaryButton
          onClick={() => {
            onClose();
            nestWorkspace(child.id, parent.id).then(onNested, (e) => onFailed(errorText(e)));
          }}
        >
          Nest it
        </PrimaryButton>
      </div>
    </Modal>
  );
}

export function LeaveDialog({ pending, onClose, onLeft }: { pending: PendingWorkspace; onClose: () => void; onLeft: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const owner = pending.ownerName || "the workspace owner";
  return (
    <Modal label={`Leave ${pending.name}?`} onBackdrop={() => !busy && onClose()}>
      <h2 className="mb-3 text-lg font-semibold">{`Leave ${pending.name}?`}</h2>
      <p className="text-sm">{`This removes the placeholder from your Home screen. You're waiting on ${owner} to move to V2 - if they ever do, the real workspace will still appear for you. Nothing you've done is lost.`}</p>
      {error ? <p className="mt-2 text-sm text-burn-hot-text">{error}</p> : null}
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton disabled={busy} onClick={onClose}>
          Cancel
        </SecondaryButton>
        <PrimaryButton
          disabled={busy}
          onClick={() => {
            setBusy(true);
            dismissPendingWorkspace(pending.id).then(
              () => {
                onLeft();
                onClose();
              },
              (e) => {
                setError(`Couldn't leave just now. ${errorText(e)}`);
                setBusy(false);
              },
            );
          }}
        >
          {busy ? "Leaving…" : "Leave"}
        </PrimaryButton>
      </div>
    </Modal>
  );
}

export function MessageBox({ message, onClose }: { message: string; onClose: () => void }) {
  return (
    <Modal label="Message" onBackdrop={onClose}>
      <p className="text-sm">{message}</p>
      <div className="mt-6 flex justify-end">
        <PrimaryButton onClick={onClose}>OK</PrimaryButton>
      </div>
    </Modal>
  );
}
