import { useCallback, useEffect, useState } from "react";
import { dayText } from "../../domain/format";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { Modal } from "../../components/dialog/Modal";
import { composeBcc, initials, parseTags, safeLink, tagSuggestions } from "../../domain/contactsView";
import { useShellEvent } from "../../hooks/useShellEvent";
import { mailAddress } from "../../ipc/mail_in";
import { ComposeMenu } from "./ComposeMenu";
import { CopyButton } from "./CopyButton";
import { TagPicker } from "./TagPicker";
import { INITIALS_CLASS } from "./tagStyle";
import { useOfferedTags } from "./useOfferedTags";
import { contactArchive, contactDelete, contactSave, mailTimeline, type Contact, type ContactEmail } from "../../ipc/contacts";
import { DATE_AND_TIME, dateTimeText } from "../../domain/intlFormats";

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

const DETAIL_TICK_MS = 1400;

/** The e-mails in their order, cut into runs of one calendar month each, with the month's name. */
function byMonth(emails: readonly ContactEmail[]): Array<[string, ContactEmail[]]> {
  const groups: Array<[string, ContactEmail[]]> = [];
  for (const e of emails) {
    const month = dateTimeText(when(e) * 1000, undefined, { month: "long", year: "numeric" });
    const last = groups[groups.length - 1];
    if (last && last[0] === month) last[1].push(e);
    else groups.push([month, [e]]);
  }
  return groups;
}

/** A contact's record: details, tags, notes and do-not-email edited in place, and its e-mail trail. */
export function ContactRecord({
  contact,
  workspaceName,
  onEdit,
  onAddToPipeline,
  onClose,
  tagSource = [],
}: {
  contact: Contact;
  workspaceName: string;
  /** The contacts whose tags are suggested after the offered ones. */
  tagSource?: readonly { tags: string | null }[];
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
  const [bcc, setBcc] = useState<string | null>(null);
  const [opened, setOpened] = useState<ReadonlySet<string>>(new Set());
  const toggle = (id: string) =>
    setOpened((was) => {
      const next = new Set(was);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const offered = useOfferedTags();

  useEffect(() => {
    let live = true;
    // Without the mail-in address the trail simply shows none.
    mailAddress().then(
      (info) => live && setBcc(composeBcc(info)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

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
          <span className={`flex h-10 w-10 items-center justify-center rounded-full ${INITIALS_CLASS}`}>{initials(contact.name)}</span>
          <div className="flex-1">
            <h2 className="text-lg font-semibold">
              <OthersText text={contact.name} />
            </h2>
            <p>
              <OthersText text={[contact.role, contact.company ?? workspaceName].filter(Boolean).join(" · ")} /> · added {dayText(contact.createdAt * 1000)}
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
              <dd className="flex items-center gap-1">
                {label === "Link" && value && link ? (
                  <a href={link} target="_blank" rel="noreferrer noopener">
                    {value}
                  </a>
                ) : (
                  (value ?? "")
                )}
                {value ? <CopyButton text={value} label={label} tickMs={DETAIL_TICK_MS} /> : null}
              </dd>
            </div>
          ))}
        </dl>
        <TagPicker tags={tags} suggestions={tagSuggestions(offered, tagSource, tags)} onChange={setTags} />
        <textarea
          aria-label="Notes"
          className="rounded border border-line px-2 py-1"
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
          <div className="flex flex-wrap items-center gap-2">
            <h3 className="font-semibold">
              {emails.length === 0
                ? "no messages yet"
                : `${emails.length} message${emails.length === 1 ? "" : "s"} · last ${dayText(Math.max(...emails.map(when)) * 1000)}`}
            </h3>
            {bcc ? (
              <span className="flex items-center gap-1 text-xs" aria-label="Mail-in address">
                <span className="font-semibold">BCC</span>
                <span>{bcc}</span>
                <CopyButton text={bcc} label="BCC address" tickMs={DETAIL_TICK_MS} />
              </span>
            ) : null}
          </div>
          {emails.length === 0 ? (
            <div>
              <p className="font-semibold">No logged emails yet</p>
              <p>
                BCC your logging address (Settings, Email logging) on any email to <OthersText text={contact.firstName || contact.name} /> and it lands here for the whole
                team.
              </p>
            </div>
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
                <input aria-label="Search emails" className="rounded border border-line px-2" value={search} onChange={(e) => setSearch(e.target.value)} />
                <button type="button" onClick={() => setNewest(!newest)}>
                  {newest ? "Newest first" : "Oldest first"}
                </button>
              </div>
              {byMonth(shown).map(([month, rows]) => (
                <section key={month} aria-label={month} className="flex flex-col gap-2">
                  <h4 className="text-xs font-semibold uppercase text-muted">{month}</h4>
                  <ul className="flex flex-col gap-2">
                    {rows.map((e) => (
                      <li key={e.id} className="rounded border border-line p-2">
                        <p>
                          <strong>{e.direction === "out" ? "Sent" : "Received"}</strong> {e.subject ? <OthersText text={e.subject} /> : "(no subject)"} ·{" "}
                          {dateTimeText(when(e) * 1000, undefined, DATE_AND_TIME)}
                        </p>
                        <p className="text-muted">
                          <OthersText text={e.fromAddr} /> → <OthersText text={addrs(e.toAddrs).join(", ")} />
                        </p>
                        <button
                          type="button"
                          aria-expanded={opened.has(e.id)}
                          className={`text-left whitespace-pre-wrap ${opened.has(e.id) ? "" : "line-clamp-2"}`}
                          onClick={() => toggle(e.id)}
                        >
                          {shownText(e.bodyText)}
                        </button>
                        {attachments(e.attachments).map((a, i) => (
                          <span key={i} className="mr-2 text-xs">
                            <OthersText text={a.name} /> ({size(a.size)})
                          </span>
                        ))}
                      </li>
                    ))}
                  </ul>
                </section>
              ))}
            </>
          )}
        </section>
      </div>
      {composing && contact.email ? <ComposeMenu workspaceId={contact.workspaceId} to={contact.email} onClose={() => setComposing(false)} /> : null}
    </Modal>
  );
}
