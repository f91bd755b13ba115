// The workspace's profile panel over the contacts, and one contact's card.
import { memo, useCallback, useEffect, useState } from "react";
import { shownText, textDirection } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { initials, tagsOf } from "../../domain/contactsView";
import { openInNewTab } from "../../ipc/workspace_window";
import { profileGet, profileSet, type Contact, type WorkspaceProfile } from "../../ipc/contacts";
import { CopyButton } from "./CopyButton";
import { INITIALS_CLASS, tagClass } from "./tagStyle";
import { inputClass, plainButton, primaryButton, smallButton } from "./styles";


const EMAIL_TICK_MS = 1200;
export const contractsPage = (folderId: string | null) => (folderId ? `tovelin://files?folder=${encodeURIComponent(folderId)}` : "tovelin://files");

export function ProfilePanel({ workspaceId, contractsFolder }: { workspaceId: string; contractsFolder: string | null }) {
  const [stored, setStored] = useState<WorkspaceProfile | null>(null);
  const [draft, setDraft] = useState({ address: "", phone: "", notes: "" });
  const [saved, setSaved] = useState(false);
  const load = useCallback(() => {
    profileGet(workspaceId).then((p) => {
      setStored(p);
      setDraft({ address: p.address ?? "", phone: p.phone ?? "", notes: p.notes ?? "" });
    }, () => undefined);
  }, [workspaceId]);
  useEffect(load, [load]);
  const changed = stored !== null && (draft.address !== (stored.address ?? "") || draft.phone !== (stored.phone ?? "") || draft.notes !== (stored.notes ?? ""));
  const orNull = (t: string) => (t.trim() === "" ? null : t.trim());
  function save() {
    profileSet({ workspaceId, address: orNull(draft.address), phone: orNull(draft.phone), notes: orNull(draft.notes) }).then(() => {
      setSaved(true);
      setTimeout(() => setSaved(false), 1800);
      load();
    }, () => undefined);
  }
  return (
    <section aria-label="Workspace profile" className="grid shrink-0 grid-cols-[1fr_1fr_2fr_auto] items-end gap-3 rounded-md border border-line bg-card p-3 text-sm">
      <label className="flex flex-col gap-1 text-xs font-medium text-ink-2">
        Main Address
        <input className={inputClass} placeholder="Registered / office address" value={draft.address} onChange={(e) => setDraft({ ...draft, address: e.target.value })} />
      </label>
      <label className="flex flex-col gap-1 text-xs font-medium text-ink-2">
        Main Phone
        <input className={inputClass} placeholder="Switchboard" value={draft.phone} onChange={(e) => setDraft({ ...draft, phone: e.target.value })} />
      </label>
      <label className="flex flex-col gap-1 text-xs font-medium text-ink-2">
        Notes
        <input
          className={inputClass}
          placeholder="Anything the team should know about this client"
          value={draft.notes}
          onChange={(e) => setDraft({ ...draft, notes: e.target.value })}
        />
      </label>
      <div className="flex items-center gap-2">
        {changed ? (
          <button type="button" className={primaryButton} onClick={save}>
            Save
          </button>
        ) : null}
        {saved ? <span className="text-ink-2">Saved ✓</span> : null}
        <button type="button" className={plainButton} onClick={() => void openInNewTab(workspaceId, contractsPage(contractsFolder)).catch(() => undefined)}>
          Contracts
        </button>
      </div>
    </section>
  );
}

// A card is drawn again only when what it shows changed: a page of contacts that arrives, a last
// meeting found for someone else or the clock's next second leave the cards on screen as they are.
// Its labels come worked out and its actions take the contact, so its props compare by value.
export const Card = memo(function Card({
  contact,
  large,
  emailed,
  quiet,
  quietWarn,
  onOpen,
  onPipeline,
  onEmail,
}: {
  contact: Contact;
  large: boolean;
  /** What the card says of the last e-mail (emailedLabel). */
  emailed: string;
  /** The quiet badge's text (quietBadge), null for none. */
  quiet: string | null;
  quietWarn: boolean;
  onOpen: (contact: Contact) => void;
  onPipeline: (contact: Contact) => void;
  onEmail: (contact: Contact) => void;
}) {
  return (
    // A card of an Arabic or Hebrew name reads from the right, its lines aligned there.
    <article dir={textDirection(contact.name)} className={`flex h-full flex-col gap-1 rounded-md border border-line bg-card p-3 text-start ${large ? "text-base" : "text-sm"}`} aria-label={shownText(contact.name)}>
      <div className="flex items-center gap-2">
        <span className={`flex h-8 w-8 items-center justify-center rounded-full ${INITIALS_CLASS}`}>{initials(contact.name)}</span>
        <OthersText className="font-bold" text={contact.name} />
        {tagsOf(contact.tags).map((t) => (
          <span key={t} className={`rounded px-1 text-xs ${tagClass(t)}`}>
            {t}
          </span>
        ))}
      </div>
      <p>
        <OthersText text={[contact.role, contact.company].filter(Boolean).join(" · ")} />
      </p>
      <p className="flex flex-wrap items-center gap-1">
        {contact.email ? <OthersText text={contact.email} /> : null}
        {!large && contact.email ? <CopyButton text={contact.email} label={`${shownText(contact.name)}'s email`} tickMs={EMAIL_TICK_MS} /> : null}
        {contact.phone ? <OthersText text={contact.phone} /> : null}
        {!large && contact.dnd ? <span>No email</span> : null}
      </p>
      <p className="text-xs text-muted">
        {emailed}
        {quiet !== null ? <span className={quietWarn ? " text-amber-600" : ""}> · {quiet}</span> : null}
      </p>
      <div className="mt-auto flex flex-wrap gap-2 pt-1">
        {contact.email && !contact.dnd ? (
          <button type="button" className={smallButton} onClick={() => onEmail(contact)}>
            Email
          </button>
        ) : null}
        <button type="button" className={smallButton} onClick={() => onOpen(contact)}>
          Open record
        </button>
        <button type="button" className={smallButton} onClick={() => onPipeline(contact)}>
          Add to pipeline
        </button>
      </div>
    </article>
  );
});

/** The contacts page of one workspace window. */
