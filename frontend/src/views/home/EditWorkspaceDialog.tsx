// A workspace's settings: its name, look, homepage, search engine, bookmarks and calendar link.
import { useEffect, useState } from "react";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { homeCreateTab, openWorkspace, repairWorkspaceNow, updateWorkspaceProps, type HomeWorkspaceRecord } from "../../ipc/home";
import { extcalSetExportLocal, extcalSetWritebackPref, extcalStatus, type WritebackPref } from "../../ipc/extcal";
import { DEFAULT_HOMEPAGE } from "../../ipc/app_settings";
import { errorText } from "../../domain/format";
import { calendarLinkPrefs, type CalendarLinkPrefs } from "../../domain/calendarLink";
import { CalendarConnectionPanel } from "../../components/settings/CalendarConnection";
import { MAX_CHARS } from "../../domain/fieldBounds";
import { Swatches, LogoPreview, Field, inputClass, UploadLink, DialogHead, DEFAULT_COLOUR } from "./workspaceFields";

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

