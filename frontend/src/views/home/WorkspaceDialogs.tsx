// Making a workspace; the other workspace dialogs live beside it (EditWorkspaceDialog, NestDialogs).
import { useEffect, useRef, useState } from "react";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { createWorkspace } from "../../ipc/home";
import { importBrowserBookmarks, type BrowserProfile } from "../../ipc/library";
import { ImportDialog } from "../library/ImportDialog";
import { MAX_CHARS } from "../../domain/fieldBounds";
import { typingSettled, valueOf } from "../../hooks/fieldValues";
import { Swatches, LogoPreview, Field, inputClass, UploadLink, DialogHead, DEFAULT_COLOUR } from "./workspaceFields";

export { BRIGHT, DEEP, DEFAULT_COLOUR, faviconFor } from "./workspaceFields";
export { CALENDAR_NOT_SAVED, EditWorkspaceDialog } from "./EditWorkspaceDialog";
export { LeaveDialog, MessageBox, NestDialog } from "./NestDialogs";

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

