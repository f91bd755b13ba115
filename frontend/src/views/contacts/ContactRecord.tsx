import { useCallback, useEffect, useState } from "react";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { Modal } from "../../components/dialog/Modal";
import { initials, parseTags, safeLink } from "../../domain/contactsView";
import { useShellEvent } from "../../hooks/useShellEvent";
import { ComposeMenu } from "./ComposeMenu";
import { contactArchive, contactDelete, contactSave, mailTimeline, type Contact, type ContactEmail } from "../../ipc/contacts";

function size(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

function addrs(text: string | null): string[] {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    return Array.isArray(v) ? v.filter((a): a is string => typeof a === "string") : [];
  } catch {
    return [];
  }
}

function attachments(text: string | null): Array<{ name: string; size: number }> {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    if (!Array.isArray(v)) return [];
    return v.map((a: unknown) => {
      const o = (a ?? {}) as { name?: unknown; filename?: unknown; size?: unknown };
      const name = typeof o.name === "string" ? o.name : typeof o.filename === "string" ? o.filename : "attachment";
      return { name, size: typeof o.size === "number" ? o.size : 0 };
    });
  } catch {
    return [];
  }
}

const when = (e: ContactEmail) => e.sentAt ?? e.createdAt;

/** A contact's record: details, tags, notes and do-not-email edited in place, and its e-mail trail. */
export function ContactRecord({
  contact,
  workspaceName,
  onEdit,
  onAddToPipeline,
  onClose,
}: {
  contact: Contact;
  workspaceName: string;
  onEdit: () => void;
  onAddToPipeline: () => void;
  onClose: () => void;
}) {
  const [emails, setEmails] = useState<ContactEmail[]>([]);
  const [filter, setFilter] = useState<"all" | "out" | "in" | "files">("all");
  const [search, setSearch] = useState("");
  const [newest, setNewest] = useState(true);
  const [notes, setNotes] = useState(contact.notes ?? "");
  const [tags, setTags] = useState(parseTags(contact.tags));
  const [dnd, setDnd] = useState(contact.dnd);
  const [notice, setNotice] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [composing, setComposing] = useState(false);

  const reload = useCallback(() => {
    mailTimeline(contact.id).then(setEmails, () => undefined);
  }, [contact.id]);
  useEffect(reload, [reload]);
  useShellEvent("contact-emails-changed", reload);

  const counts = {
    all: emails.length,
    out: emails.filter((e) => e.direction === "out").length,
    in: emails.filter((e) => e.direction === "in").length,
    files: emails.filter((e) => attachments(e.attachments).length > 0).length,
  };
  const q = search.trim().toLowerCase();
  const shown = emails
    .filter((e) => filter === "all" || (filter === "files" ? attachments(e.attachments).length > 0 : e.direction === filter))
    .filter((e) => q === "" || [e.subject, e.bodyText, e.fromAddr, ...addrs(e.toAddrs), ...addrs(e.ccAddrs)].some((f) => f?.toLowerCase().includes(q)))
    .sort((a, b) => (newest ? when(b) - when(a) : when(a) - when(b)));

  function saveChanges() {
    contactSave({
      id: contact.id,
      workspaceId: contact.workspaceId,
      firstName: contact.firstName,
      lastName: contact.lastName,
      role: contact.role,
      company: contact.company,
      email: contact.email,
      phone: contact.phone,
      links: contact.links,
      notes: notes.trim() === "" ? null : notes.trim(),
      tags: tags.length > 0 ? JSON.stringify(tags) : null,
      dnd,
    }).then(onClose, (e: unknown) => setNotice(String(e)));
  }

  const link = contact.links ? safeLink(contact.links) : null;
  const details: Array<[string, string | null]> = [
    ["Email", contact.email],
    ["Phone", contact.phone],
    ["Company", contact.company],
    ["Role", contact.role],
    ["Link", contact.links],
    ["Workspace", workspaceName],
  ];

  return (
    <Modal label={`Contact ${shownText(contact.name)}`} onBackdrop={onClose} wide>
      <div className="flex max-h-[85vh] flex-col gap-3 overflow-auto p-4 text-sm">
        <div className="flex items-center gap-3">
          <span className="flex h-10 w-10 items-center justify-center rounded-full bg-chrome-2 font-semibold">{initials(contact.name)}</span>
          <div className="flex-1">
            <h2 className="text-lg font-semibold">
              <OthersText text={contact.name} />
            </h2>
            <p>
              <OthersText text={[contact.role, contact.company ?? workspaceName].filter(Boolean).join(" · ")} /> · added {new Date(contact.createdAt * 1000).toLocaleDateString()}
            </p>
          </div>
          {contact.email ? (
            <button type="button" onClick={() => setComposing(true)}>
              New email
            </button>
          ) : null}
          <button type="button" onClick={onEdit}>
            Edit
          </button>
          <button type="button" onClick={onAddToPipeline}>
            Add to pipeline
          </button>
          <button type="button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <dl className="grid grid-cols-[8rem_1fr] gap-1">
          {details.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-muted">{label}</dt>
              <dd>
                {label === "Link" && value && link ? (
                  <a href={link} target="_blank" rel="noreferrer noopener">
                    {value}
                  </a>
                ) : (
                  (value ?? "")
                )}
              </dd>
            </div>
          ))}
        </dl>
        <div className="flex flex-wrap gap-1">
          {tags.map((t) => (
            <button key={t} type="button" className="rounded bg-chrome-2 px-2 text-xs" onClick={() => setTags(tags.filter((x) => x !== t))}>
              {t} ×
            </button>
          ))}
        </div>
        <textarea
          aria-label="Notes"
          className="rounded border px-2 py-1"
          placeholder="Sign-off habits, availability, anything the team should know…"
          value={notes}
          onChange={(e) => setNotes(e.target.value)}
        />
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={dnd} onChange={(e) => setDnd(e.target.checked)} />
          Do not email - this person has asked not to receive emails
        </label>
        <div className="flex gap-2">
          <button type="button" onClick={saveChanges}>
            Save changes
          </button>
          <button
            type="button"
            onClick={() =>
              contactArchive(contact.id, contact.archivedAt === null).then(
                () => setNotice(contact.archivedAt === null ? "Contact archived" : "Contact restored"),
                (e: unknown) => setNotice(String(e)),
              )
            }
          >
            {contact.archivedAt === null ? "Archive" : "Restore"}
          </button>
          {confirm ? (
            <button type="button" className="text-red-600" onClick={() => contactDelete(contact.id).then(onClose, (e: unknown) => setNotice(String(e)))}>
              Really delete <OthersText text={contact.name} />?
            </button>
          ) : (
            <button type="button" onClick={() => setConfirm(true)}>
              Delete contact
            </button>
          )}
        </div>
        {notice ? <p role="status">{notice}</p> : null}
        <section className="flex flex-col gap-2">
          <h3 className="font-semibold">
            {emails.length === 0
              ? "no messages yet"
              : `${emails.length} message${emails.length === 1 ? "" : "s"} · last ${new Date(Math.max(...emails.map(when)) * 1000).toLocaleDateString()}`}
          </h3>
          {emails.length === 0 ? (
            <p>
              No logged emails yet. BCC your logging address (Settings, Email logging) on any email to <OthersText text={contact.firstName || contact.name} /> and it lands
              here for the whole team.
            </p>
          ) : (
            <>
              <div className="flex gap-1">
                {(
                  [
                    ["all", `All ${counts.all}`],
                    ["out", `Sent ${counts.out}`],
                    ["in", `Received ${counts.in}`],
                    ["files", `With attachments ${counts.files}`],
                  ] as const
                ).map(([key, label]) => (
                  <button key={key} type="button" aria-pressed={filter === key} onClick={() => setFilter(key)}>
                    {label}
                  </button>
                ))}
                <input aria-label="Search emails" className="rounded border px-2" value={search} onChange={(e) => setSearch(e.target.value)} />
                <button type="button" onClick={() => setNewest(!newest)}>
                  {newest ? "Newest first" : "Oldest first"}
                </button>
              </div>
              <ul className="flex flex-col gap-2">
                {shown.map((e) => (
                  <li key={e.id} className="rounded border p-2">
                    <p>
                      <strong>{e.direction === "out" ? "Sent" : "Received"}</strong> {e.subject ? <OthersText text={e.subject} /> : "(no subject)"} ·{" "}
                      {new Date(when(e) * 1000).toLocaleString()}
                    </p>
                    <p className="text-muted">
                      <OthersText text={e.fromAddr} /> → <OthersText text={addrs(e.toAddrs).join(", ")} />
                    </p>
                    <p dir="auto" className="line-clamp-2 whitespace-pre-wrap">
                      {shownText(e.bodyText)}
                    </p>
                    {attachments(e.attachments).map((a, i) => (
                      <span key={i} className="mr-2 text-xs">
                        <OthersText text={a.name} /> ({size(a.size)})
                      </span>
                    ))}
                  </li>
                ))}
              </ul>
            </>
          )}
        </section>
      </div>
      {composing && contact.email ? <ComposeMenu workspaceId={contact.workspaceId} to={contact.email} onClose={() => setComposing(false)} /> : null}
    </Modal>
  );
}
