import { useEffect, useState } from "react";
import { dayText } from "../../domain/format";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { isEmailShape, parseTags, safeLink, tagSuggestions, type TreeEntry } from "../../domain/contactsView";
import { contactArchive, contactDelete, contactSave, mailTimeline, type Contact, type ContactEmail } from "../../ipc/contacts";
import { TagPicker } from "./TagPicker";
import { useOfferedTags } from "./useOfferedTags";
import { WorkspaceTree } from "./WorkspaceTree";

const orNull = (text: string) => (text.trim() === "" ? null : text.trim());

// The editor suggests at most this many tags beyond the offered ones.
const USED_TAG_SUGGESTIONS = 8;

/** An existing contact's logged e-mails, newest first, in brief. */
function LoggedEmails({ contactId }: { contactId: string }) {
  const [emails, setEmails] = useState<ContactEmail[] | null>(null);
  useEffect(() => {
    let live = true;
    mailTimeline(contactId).then(
      (list) => live && setEmails(list),
      () => live && setEmails([]),
    );
    return () => {
      live = false;
    };
  }, [contactId]);
  if (emails === null) return null;
  const when = (e: ContactEmail) => e.sentAt ?? e.createdAt;
  const newest = [...emails].sort((a, b) => when(b) - when(a));
  return (
    <section aria-label="Logged emails" className="flex flex-col gap-1 text-sm">
      <h3 className="font-semibold">Logged emails ({emails.length})</h3>
      <ul className="flex max-h-32 flex-col gap-1 overflow-auto">
        {newest.map((e) => (
          <li key={e.id} className="truncate">
            {e.direction === "out" ? "Sent" : "Received"} · {e.subject || "(no subject)"} · {dayText(when(e) * 1000)}
          </li>
        ))}
      </ul>
    </section>
  );
}

/** "New contact" or "Edit contact": the fields, the tags and the do-not-email box. */
export function ContactEditor({
  workspaceId,
  contact,
  defaultCompany,
  moveTargets,
  tagSource = [],
  tree,
  onSaved,
  onClose,
}: {
  /** The hub's choice of workspace for a new contact, with the making of a new one. */
  tree?: { entries: readonly TreeEntry[]; create: (name: string) => Promise<{ id: string; name: string }> };
  workspaceId: string;
  contact: Contact | null;
  defaultCompany?: string;
  /** The contacts whose tags are suggested after the offered ones. */
  tagSource?: readonly { tags: string | null }[];
  /** The workspaces the contact may be put in; none offers no choice. */
  moveTargets?: ReadonlyArray<{ id: string; name: string }>;
  onSaved: (saved: Contact) => void;
  onClose: () => void;
}) {
  const [first, setFirst] = useState(contact?.firstName ?? "");
  const [last, setLast] = useState(contact?.lastName ?? "");
  const [role, setRole] = useState(contact?.role ?? "");
  const [company, setCompany] = useState(contact ? (contact.company ?? "") : (defaultCompany ?? ""));
  const [email, setEmail] = useState(contact?.email ?? "");
  const [phone, setPhone] = useState(contact?.phone ?? "");
  const [links, setLinks] = useState(contact?.links ?? "");
  const [notes, setNotes] = useState(contact?.notes ?? "");
  const [tags, setTags] = useState<string[]>(parseTags(contact?.tags ?? null));
  const [dnd, setDnd] = useState(contact?.dnd ?? false);
  const [target, setTarget] = useState(contact?.workspaceId ?? workspaceId);
  const [error, setError] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const offered = useOfferedTags();

  const emailBad = email.trim() !== "" && !isEmailShape(email.trim());
  const storedLink = contact?.links ? safeLink(contact.links) : null;
  const canSave = (first.trim() !== "" || last.trim() !== "") && !emailBad;

  function save() {
    contactSave({
      id: contact?.id ?? null,
      workspaceId: target,
      firstName: first.trim(),
      lastName: last.trim(),
      role: orNull(role),
      company: orNull(company),
      email: orNull(email),
      phone: orNull(phone),
      links: orNull(links),
      notes: orNull(notes),
      tags: tags.length > 0 ? JSON.stringify(tags) : null,
      dnd,
    }).then(onSaved, (e: unknown) => setError(`Couldn't save the contact - ${String(e)}`));
  }

  const field = (label: string, value: string, set: (v: string) => void, placeholder?: string) => (
    <label className="flex flex-col gap-1 text-sm">
      <span>{label}</span>
      <input className="rounded border border-line px-2 py-1" value={value} placeholder={placeholder} onChange={(e) => set(e.target.value)} />
    </label>
  );

  return (
    <Modal label={contact ? "Edit contact" : "New contact"} onBackdrop={onClose}>
      {/* The title and the buttons stay put and the fields scroll between them, so that Save is in
          reach in a short window and the title is not scrolled away (3rem: the dialog's padding above
          and below). The fields' scroll bar stands in the dialog's right padding, clear of the fields. */}
      <div className="flex max-h-[calc(92vh-3rem)] flex-col gap-2">
        <h2 className="text-lg font-semibold">{contact ? "Edit contact" : "New contact"}</h2>
        <div className="-ml-1 -mr-4 flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto pb-1 pl-1 pr-3">
          <div className="grid grid-cols-2 gap-2">
            {field("First name", first, setFirst)}
            {field("Last name", last, setLast)}
          </div>
          {tree ? <WorkspaceTree entries={tree.entries} value={target} onChange={setTarget} onCreate={tree.create} /> : null}
          {!tree && moveTargets && moveTargets.length > 0 ? (
            <label className="flex flex-col gap-1 text-sm">
              <span>Workspace</span>
              <select className="rounded border border-line px-2 py-1" value={target} onChange={(e) => setTarget(e.target.value)}>
                {moveTargets.map((w) => (
                  <option key={w.id} value={w.id}>
                    {w.name}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          {contact && target !== contact.workspaceId ? <p className="text-sm">Moves this contact - their logged emails, notes and tags go with them.</p> : null}
          <div className="grid grid-cols-2 gap-2">
            {field("Role", role, setRole, "e.g. Finance lead")}
            {field("Company", company, setCompany)}
          </div>
          <div className="grid grid-cols-2 gap-2">
            {field("Email", email, setEmail)}
            {field("Phone", phone, setPhone)}
          </div>
          {emailBad ? <p className="text-sm text-red-600">That does not look like a valid email address</p> : null}
          <div className="flex flex-col gap-1 text-sm">
            <span>Tags</span>
            <TagPicker tags={tags} suggestions={tagSuggestions(offered, tagSource, tags, USED_TAG_SUGGESTIONS)} onChange={setTags} />
          </div>
          <div className="flex items-end gap-2">
            <div className="flex-1">{field("Link (website, LinkedIn...)", links, setLinks)}</div>
            {storedLink ? (
              <a href={storedLink} target="_blank" rel="noreferrer noopener" className="text-sm">
                Open
              </a>
            ) : null}
          </div>
          <label className="flex flex-col gap-1 text-sm">
            <span>Notes</span>
            <textarea className="rounded border border-line px-2 py-1" value={notes} onChange={(e) => setNotes(e.target.value)} />
          </label>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={dnd} onChange={(e) => setDnd(e.target.checked)} />
            Do not email - this person has asked not to receive emails
          </label>
          {contact ? <LoggedEmails contactId={contact.id} /> : null}
        </div>
        {error ? <p className="text-sm text-red-600">{error}</p> : null}
        <div className="flex justify-between gap-2">
          <div className="flex gap-2">
            {contact ? (
              <button type="button" onClick={() => contactArchive(contact.id, contact.archivedAt === null).then(onClose, (e: unknown) => setError(String(e)))}>
                {contact.archivedAt === null ? "Archive" : "Restore"}
              </button>
            ) : null}
            {contact && !confirmDelete ? (
              <button type="button" onClick={() => setConfirmDelete(true)}>
                Delete
              </button>
            ) : null}
            {contact && confirmDelete ? (
              <button type="button" className="text-red-600" onClick={() => contactDelete(contact.id).then(onClose, (e: unknown) => setError(String(e)))}>
                Really delete?
              </button>
            ) : null}
          </div>
          <div className="flex gap-2">
            <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
            <PrimaryButton disabled={!canSave} onClick={save}>
              Save
            </PrimaryButton>
          </div>
        </div>
      </div>
    </Modal>
  );
}
