import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { WindowedList } from "../../components/WindowedList";
import { sameRow, usePagedRows } from "../../hooks/usePagedRows";
import { emailedLabel, quietBadge, searchKey, searchText } from "../../domain/contactsView";
import { contactsList, type ContactsWalk, type ListRow } from "./contactsList";
import { useSearchIndex } from "../../hooks/useSearchIndex";
import { useShellEvent } from "../../hooks/useShellEvent";
import { getAppSettings } from "../../ipc/app_settings";
import { cfmEnsureContracts } from "../../ipc/cloud_files";
import { contactsListPage, mailLastEmailed, type Contact } from "../../ipc/contacts";
import { teamMemberships, type Membership } from "../../ipc/teams";
import { getWorkspace, listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { AddToPipeline } from "./AddToPipeline";
import { ComposeMenu } from "./ComposeMenu";
import { ContactEditor } from "./ContactEditor";
import { ContactRecord } from "./ContactRecord";
import { ImportDialog } from "./ImportDialog";
import { ManageTags } from "./ManageTags";
import { useLastTouch } from "./useLastTouch";
import { chipClass, inputClass, plainButton, primaryButton } from "./styles";

import { ProfilePanel, Card } from "./ContactCard";
export { contractsPage } from "./ContactCard";
const FIRST_PAGE = 120;
// A first guess of a row of cards' height; each drawn row is measured.
const CARD_ROW_HEIGHT = 150;

const rowKey = (row: ListRow) => row.key;
const contactText = (c: Contact) => searchText(c);

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

/** The workspaces a contact may be moved to: unarchived ones where the user may keep contacts. */
export function moveTargets(workspaces: readonly Workspace[], memberships: readonly Membership[]): Workspace[] {
  return workspaces.filter((w) => !w.archivedAt && contactsAllowed(memberships.find((m) => m.workspaceId === w.id)));
}

/** Whether the user may see this workspace's contacts: own workspace, owner, admin, or the contacts grant. */
export function contactsAllowed(membership: Membership | undefined): boolean {
  if (!membership) return true;
  if (membership.role === "owner" || membership.role === "admin") return true;
  const permissions = (membership as { permissions?: unknown }).permissions;
  return typeof permissions === "object" && permissions !== null && (permissions as Record<string, unknown>).contacts === true;
}

/** The files page of the workspace's Contracts folder, or the files page itself without one. */

export function ContactsView({ workspaceId, nowUnix }: { workspaceId: string; nowUnix?: () => number }) {
  const now = (nowUnix ?? (() => Math.floor(Date.now() / 1000)))();
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [subs, setSubs] = useState(0);
  const [membership, setMembership] = useState<Membership | undefined>(undefined);
  const [targets, setTargets] = useState<Workspace[]>([]);
  const fetchPage = useCallback((offset: number, limit: number) => contactsListPage(workspaceId, offset, limit), [workspaceId]);
  const paged = usePagedRows(fetchPage, FIRST_PAGE);
  const contacts = paged.rows;
  const met = useLastTouch(workspaceId, contacts);
  const [emailed, setEmailed] = useState<Record<string, number>>({});
  const [heatMap, setHeatMap] = useState(false);
  const [archived, setArchived] = useState(false);
  const [tag, setTag] = useState<string | null | "none">(null);
  const [search, setSearch] = useState("");
  const [recent, setRecent] = useState(false);
  const [editing, setEditing] = useState<Contact | "new" | null>(null);
  const [open, setOpen] = useState<Contact | null>(null);
  const [pipeline, setPipeline] = useState<Contact | null>(null);
  const [composing, setComposing] = useState<Contact | null>(null);
  const [importing, setImporting] = useState(false);
  const [tagsOpen, setTagsOpen] = useState(false);
  const [contractsFolder, setContractsFolder] = useState<string | null>(null);

  const { reload: reloadRows, loadAll } = paged;
  // The last e-mails read again as they were keep their object, so the list and its rows are not
  // worked out and drawn again for an answer that says what is held (the 15 s re-read).
  const takeEmailed = useCallback((next: Record<string, number>) => setEmailed((held) => (sameRow(held, next) ? held : next)), []);
  const reload = useCallback(() => {
    reloadRows();
    mailLastEmailed(workspaceId).then(takeEmailed, () => undefined);
  }, [workspaceId, reloadRows, takeEmailed]);
  // Key contacts come first and the chips count tags over every contact, so once the first page is
  // drawn the rest is read behind it.
  useEffect(() => {
    if (paged.total !== null) loadAll();
  }, [paged.total, loadAll]);

  useEffect(() => {
    mailLastEmailed(workspaceId).then(takeEmailed, () => undefined);
    getWorkspace(workspaceId).then(setWorkspace, () => undefined);
    // Without the memberships every workspace counts as the user's own, as the notice does.
    Promise.all([listWorkspaces(), teamMemberships().catch(() => [] as Membership[])]).then(([all, memberships]) => {
      setSubs(all.filter((w) => w.parentId === workspaceId && !w.archivedAt).length);
      setMembership(memberships.find((m) => m.workspaceId === workspaceId));
      setTargets(moveTargets(all, memberships));
    }, () => undefined);
    // Without the folder the Contracts button opens the files page at its top.
    cfmEnsureContracts(workspaceId).then(
      (made) => setContractsFolder(made.folderId),
      () => undefined,
    );
    getAppSettings().then((s) => setHeatMap(s.heatMapEnabled), () => undefined);
    const timer = setInterval(reload, 15_000);
    return () => clearInterval(timer);
  }, [workspaceId, reload, takeEmailed]);
  // An import saves row by row and each save announces itself: the list is read once at its end
  // instead of once per row.
  useShellEvent(`contacts-changed-${workspaceId}`, reload, !importing);
  useShellEvent("contact-emails-changed", reload, !importing);
  // Each arriving page makes the search texts of its own rows, so a keystroke scans a few texts
  // (see bench/contactsSearch).
  const index = useSearchIndex(contacts, contactText);
  const hits = useMemo(() => index.matches(searchKey(search)), [index, search]);
  // What the list shows is worked out again only when the rows or a choice changed: a render for
  // anything else (a last meeting arrived, a dialog opened) walks no list, and a page that arrives
  // adds its own contacts to what the pages before it gave (contactsList).
  const walk = useRef<ContactsWalk | null>(null);
  const { keyCount, inView, counts, untagged, shown, rows } = useMemo(() => {
    const key = searchKey(search);
    const { list, walk: next } = contactsList(walk.current, contacts, hits, { archived, tag, search: key, recent: recent ? emailed : null });
    walk.current = next;
    return list;
  }, [contacts, hits, archived, tag, search, recent, emailed]);

  // Drawn rows are drawn again when what a card shows changed, not at each scroll step or page;
  // the cards in them compare their labels, so a row drawn again draws only the cards that changed.
  const renderRow = useCallback(
    (row: ListRow) =>
      row.kind === "heading" ? (
        <h2 className="pb-1 pt-3 font-semibold">{row.text}</h2>
      ) : (
        <div className={`grid gap-2 pb-2 ${row.large ? "grid-cols-2" : "grid-cols-3"}`}>
          {row.contacts.map((c) => {
            const quiet = quietBadge(c, met[c.id], now, heatMap);
            return (
              <Card
                key={c.id}
                contact={c}
                large={row.large}
                emailed={emailedLabel(emailed[c.id], now)}
                quiet={quiet?.text ?? null}
                quietWarn={quiet?.warn ?? false}
                onOpen={setOpen}
                onPipeline={setPipeline}
                onEmail={setComposing}
              />
            );
          })}
        </div>
      ),
    [emailed, met, heatMap, now],
  );

  if (!contactsAllowed(membership))
    return (
      <div className="p-6">
        <h1 className="text-lg font-semibold">Contacts are opt-in here</h1>
        <p>This Workspace's contact book is managed by its owner. Ask them to enable Contacts for you in Team Admin.</p>
      </div>
    );

  const name = workspace?.name ?? "";
  const total = paged.total ?? contacts.length;
  const chip = (pressed: boolean, onClick: () => void, text: string, k?: string) => (
    <button key={k} type="button" className={chipClass} aria-pressed={pressed} onClick={onClick}>
      {text}
    </button>
  );

  return (
    <div className="flex h-full flex-col gap-3 overflow-hidden p-4">
      <header className="flex shrink-0 items-center gap-3">
        {typeof workspace?.logo === "string" && workspace.logo !== "" ? (
          <img src={workspace.logo} alt="" className="h-10 w-10 rounded object-contain" />
        ) : (
          <span
            className="flex h-10 w-10 items-center justify-center rounded text-white"
            style={{ background: typeof workspace?.colour === "string" && workspace.colour !== "" ? workspace.colour : "#2563eb" }}
          >
            {[...name][0] ?? ""}
          </span>
        )}
        <div className="flex-1">
          <h1 className="text-lg font-semibold">{name} contacts</h1>
          <p className="text-sm text-ink-2">
            {plural(total, "person", "people")}
            {keyCount > 0 && paged.complete ? ` · ${plural(keyCount, "key contact")}` : ""}
            {subs > 0 ? ` · ${plural(subs, "sub-Workspace")}` : ""}
            {!paged.complete && paged.total !== null ? ` · loading ${contacts.length} of ${paged.total}…` : ""}
          </p>
        </div>
        <button type="button" className={plainButton} onClick={() => setTagsOpen(true)}>
          Manage tags
        </button>
        <button type="button" className={plainButton} onClick={() => setImporting(true)}>
          Import CSV
        </button>
        <button type="button" className={primaryButton} onClick={() => setEditing("new")}>
          Add contact
        </button>
      </header>
      <ProfilePanel workspaceId={workspaceId} contractsFolder={contractsFolder} />
      <div className="flex shrink-0 flex-wrap items-center gap-2 text-sm">
        {chip(!archived, () => setArchived(false), "Active")}
        {chip(archived, () => setArchived(true), "Archived")}
        <span className="mx-1 h-5 w-px bg-line" aria-hidden="true" />
        {/* Counts are shown once every row is read; until then they would count only the first pages. */}
        {chip(tag === null, () => setTag(null), paged.complete ? `All ${inView}` : "All")}
        {counts.map(([t, n]) => chip(tag === t, () => setTag(t), paged.complete ? `${t} ${n}` : t, t))}
        {untagged > 0 ? chip(tag === "none", () => setTag("none"), paged.complete ? `No tag ${untagged}` : "No tag") : null}
        <input
          aria-label="Search contacts"
          placeholder="Search contacts"
          className={`${inputClass} ml-auto w-64`}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <label className="flex items-center gap-1 text-ink-2">
          <input type="checkbox" checked={recent} onChange={(e) => setRecent(e.target.checked)} />
          Recently emailed
        </label>
      </div>
      {shown === 0 && paged.complete ? (
        search.trim() !== "" ? (
          <p>Nobody matches that search</p>
        ) : (
          <div>
            <p className="font-semibold">No contacts yet</p>
            <p>
              Keep this Workspace's key people here - who signs things off, who to call about invoices, who actually answers the phone. Contacts
              sync to everyone in the team.
            </p>
          </div>
        )
      ) : (
        <WindowedList
          label={`${name} contacts`}
          role="list"
          className="min-h-0 flex-1"
          items={rows}
          itemKey={rowKey}
          rowHeight={CARD_ROW_HEIGHT}
          measure
          scrollKey={`contacts-${workspaceId}`}
          renderItem={renderRow}
        />
      )}
      {editing ? (
        <ContactEditor
          tagSource={contacts}
          workspaceId={workspaceId}
          contact={editing === "new" ? null : editing}
          defaultCompany={name}
          moveTargets={targets}
          onSaved={() => {
            setEditing(null);
            reload();
          }}
          onClose={() => {
            setEditing(null);
            reload();
          }}
        />
      ) : null}
      {open ? (
        <ContactRecord
          contact={open}
          tagSource={contacts}
          workspaceName={name}
          onEdit={() => {
            setEditing(open);
            setOpen(null);
          }}
          onAddToPipeline={() => {
            setPipeline(open);
            setOpen(null);
          }}
          onClose={() => {
            setOpen(null);
            reload();
          }}
        />
      ) : null}
      {composing?.email ? <ComposeMenu workspaceId={composing.workspaceId} to={composing.email} onClose={() => setComposing(null)} /> : null}
      {pipeline ? <AddToPipeline contact={pipeline} onClose={() => setPipeline(null)} /> : null}
      {tagsOpen ? <ManageTags onClose={() => setTagsOpen(false)} /> : null}
      {importing ? (
        <ImportDialog workspaceId={workspaceId} existingEmails={contacts.map((c) => c.email)} onDone={reload} onClose={() => setImporting(false)} />
      ) : null}
    </div>
  );
}
