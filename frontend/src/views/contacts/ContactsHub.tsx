import { useCallback, useEffect, useMemo, useState } from "react";
import { OthersText } from "../../components/OthersText";
import { WindowedList } from "../../components/WindowedList";
import { usePagedRows } from "../../hooks/usePagedRows";
import { Modal } from "../../components/dialog/Modal";
import { contactsCsv, EXPORT_FILE_NAME } from "../../domain/contactsCsv";
import { parseTags, searchKey, searchText, workspaceTree } from "../../domain/contactsView";
import { accountPrefGet } from "../../ipc/account_prefs";
import {
  contactsExportCsv,
  contactsListAllPage,
  mailTray,
  mailTrayDiscard,
  mailTrayFile,
  type ContactEmail,
  type GlobalContact,
} from "../../ipc/contacts";
import { homeCreateTab, openWorkspace } from "../../ipc/home";
import { createNamedWorkspace, listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { useSearchIndex } from "../../hooks/useSearchIndex";
import { useShellEvent } from "../../hooks/useShellEvent";
import { ContactEditor } from "./ContactEditor";
import { ContactRecord } from "./ContactRecord";
import { ImportDialog } from "./ImportDialog";
import { AddToPipeline } from "./AddToPipeline";
import { ManageTags } from "./ManageTags";
import { chipClass, inputClass, plainButton, primaryButton, selectClass, smallButton } from "./styles";

// The first page is drawn at once; the rest is read behind it, a thousand rows a call.
const FIRST_PAGE = 200;
const ROW_HEIGHT = 40;
// Name, tags, workspace, open: the header and every row share these columns.
const COLUMNS = "grid grid-cols-[minmax(0,2fr)_minmax(0,2fr)_minmax(0,1.5fr)_2.5rem] items-center gap-3 px-3";
const contactKey = (c: GlobalContact) => c.id;
const globalContactText = (c: GlobalContact) => searchText(c, [c.workspaceName]);
const fetchAllPage = (offset: number, limit: number) => contactsListAllPage(offset, limit);

const s = (n: number) => (n === 1 ? "" : "s");
type SortKey = "name" | "tags" | "workspace";

function FileTo({ email, contacts, onDone }: { email: ContactEmail; contacts: readonly GlobalContact[]; onDone: () => void }) {
  const [q, setQ] = useState("");
  const found = contacts
    .filter((c) => {
      const t = q.trim().toLowerCase();
      return t === "" || [c.name, c.email, c.workspaceName].some((f) => f?.toLowerCase().includes(t));
    })
    .slice(0, 8);
  return (
    <div className="flex flex-col gap-1">
      <input aria-label="Find a contact" className={inputClass} value={q} onChange={(e) => setQ(e.target.value)} />
      {found.length === 0 ? <p>No matching contacts.</p> : null}
      {found.map((c) => (
        <button key={c.id} type="button" className={`${smallButton} text-left`} onClick={() => mailTrayFile(email.id, c.id).then(onDone, () => undefined)}>
          <OthersText text={c.name} /> · <OthersText text={c.workspaceName} />
        </button>
      ))}
    </div>
  );
}

/** The Home window's contacts: every workspace's contacts in one table, the tray, import and export. */
export function ContactsHub() {
  const paged = usePagedRows(fetchAllPage, FIRST_PAGE);
  const contacts = paged.rows;
  const [tray, setTray] = useState<ContactEmail[]>([]);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [org, setOrg] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [ws, setWs] = useState<string>("");
  const [archived, setArchived] = useState(false);
  const [tag, setTag] = useState("");
  const [withDnd, setWithDnd] = useState(false);
  const [sort, setSort] = useState<{ key: SortKey; up: boolean }>({ key: "name", up: true });
  const [filing, setFiling] = useState<string | null>(null);
  const [open, setOpen] = useState<GlobalContact | null>(null);
  const [editing, setEditing] = useState<GlobalContact | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const [pipeline, setPipeline] = useState<GlobalContact | null>(null);
  const [importTo, setImportTo] = useState<string | null | "ask">(null);
  const [exported, setExported] = useState<number | null>(null);
  const [tagsOpen, setTagsOpen] = useState(false);

  const { reload: reloadRows, loadAll } = paged;
  const reload = useCallback(() => {
    reloadRows();
    mailTray().then(setTray, () => undefined);
  }, [reloadRows]);
  // Filters, counts, tags and the export need every row: the rest is read right after the first page.
  useEffect(() => {
    if (paged.total !== null) loadAll();
  }, [paged.total, loadAll]);
  useEffect(() => {
    mailTray().then(setTray, () => undefined);
    listWorkspaces().then(setWorkspaces, () => undefined);
    accountPrefGet("org_workspace_id").then(setOrg, () => undefined);
    const timer = setInterval(reload, 15_000);
    return () => clearInterval(timer);
  }, [reload]);
  useShellEvent("contact-emails-changed", reload);
  // Each arriving page makes the search texts of its own rows (see bench/contactsSearch).
  const index = useSearchIndex(contacts, globalContactText);
  const hits = useMemo(() => index.matches(searchKey(search)), [index, search]);

  const allTags = [...new Set(contacts.flatMap((c) => parseTags(c.tags)))].sort();
  const filtered = contacts
    .filter((c, i) => hits[i] === true && (archived ? c.archivedAt !== null : c.archivedAt === null))
    .filter((c) => ws === "" || c.workspaceId === ws)
    .filter((c) => tag === "" || parseTags(c.tags).includes(tag));
  const keyOf = (c: GlobalContact) => (sort.key === "name" ? c.name : sort.key === "workspace" ? c.workspaceName : (parseTags(c.tags)[0] ?? null));
  // Until every row is here the list keeps the back end's order (by name), so pages only append.
  const rows = !paged.complete ? filtered : [...filtered].sort((a, b) => {
    const ka = keyOf(a);
    const kb = keyOf(b);
    if (ka === null || kb === null) return ka === kb ? a.name.localeCompare(b.name) : ka === null ? 1 : -1;
    const order = ka.localeCompare(kb) * (sort.up ? 1 : -1);
    return order !== 0 ? order : a.name.localeCompare(b.name);
  });
  const exportRows = withDnd ? rows : rows.filter((c) => !c.dnd);
  const excluded = rows.length - exportRows.length;
  const spaces = paged.complete ? new Set(contacts.map((c) => c.workspaceId)).size : null;
  const count = paged.total ?? contacts.length;
  const live = workspaces.filter((w) => !w.archivedAt);
  const ordered = [...live].sort((a, b) => (a.id === org ? -1 : b.id === org ? 1 : a.name.localeCompare(b.name)));

  function exportCsv() {
    const text = contactsCsv(exportRows);
    contactsExportCsv(EXPORT_FILE_NAME, text).then((written) => {
      if (!written) return;
      setExported(exportRows.length);
      setTimeout(() => setExported(null), 2500);
    }, () => undefined);
  }

  const header = (key: SortKey, label: string) => (
    <span role="columnheader" aria-sort={sort.key === key ? (sort.up ? "ascending" : "descending") : "none"}>
      <button type="button" className="font-medium text-ink-2 hover:text-ink" onClick={() => setSort({ key, up: sort.key === key ? !sort.up : true })}>
        {label} {sort.key === key ? (sort.up ? "A-Z" : "Z-A") : ""}
      </button>
    </span>
  );
  const openRow = (c: GlobalContact) => setOpen(c);

  return (
    <div className="flex h-full flex-col gap-3 overflow-hidden p-4 text-sm">
      <header className="flex items-center gap-2">
        <div className="flex-1">
          <h1 className="text-lg font-semibold">Contacts</h1>
          {/* Without any contact the empty list says so below; "0 across 0 workspaces" said nothing more. */}
          {paged.total === 0 ? null : (
            <p className="text-ink-2">
              {spaces === null ? `${count} contact${s(count)}` : `${count} across ${spaces} workspace${s(spaces)}`}
              {!paged.complete && paged.total !== null ? ` · loading ${contacts.length} of ${paged.total}…` : ""}
            </p>
          )}
        </div>
        <button type="button" className={plainButton} onClick={() => setImportTo("ask")}>
          Import CSV
        </button>
        <button type="button" className={plainButton} disabled={!paged.complete || exportRows.length === 0} onClick={exportCsv}>
          Export CSV ({exportRows.length})
        </button>
        <button
          type="button"
          className={primaryButton}
          onClick={() => setAdding(org && live.some((w) => w.id === org) ? org : (ordered[0]?.id ?? null))}
        >
          Add contact
        </button>
      </header>
      {exported !== null ? (
        <p role="status">
          Exported {exported} contact{s(exported)}
        </p>
      ) : null}
      <div className="flex flex-wrap items-center gap-2">
        <input
          aria-label="Search all contacts"
          placeholder="Search contacts"
          className={`${inputClass} w-64`}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select aria-label="Workspace filter" className={selectClass} value={ws} onChange={(e) => setWs(e.target.value)}>
          <option value="">All workspaces</option>
          {live.map((w) => (
            <option key={w.id} value={w.id}>
              {w.name}
            </option>
          ))}
        </select>
        <button type="button" className={chipClass} aria-pressed={!archived} onClick={() => setArchived(false)}>
          Active
        </button>
        <button type="button" className={chipClass} aria-pressed={archived} onClick={() => setArchived(true)}>
          Archived
        </button>
        <select aria-label="Tag filter" className={selectClass} value={tag} onChange={(e) => setTag(e.target.value)}>
          <option value="">All tags</option>
          {allTags.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
        <button type="button" className={plainButton} onClick={() => setTagsOpen(true)}>
          Manage tags
        </button>
        <label className="flex items-center gap-1 text-ink-2">
          <input type="checkbox" checked={withDnd} onChange={(e) => setWithDnd(e.target.checked)} />
          Include do-not-email
        </label>
        {excluded > 0 && paged.complete ? (
          <span className="text-ink-2">
            {excluded} do-not-email contact{s(excluded)} excluded from export
          </span>
        ) : null}
      </div>
      {tray.length > 0 ? (
        <section aria-label="Unfiled emails" className="max-h-64 shrink-0 overflow-y-auto rounded-md border border-line bg-card p-3">
          <h2 className="font-semibold">Unfiled emails ({tray.length})</h2>
          <p>Sent to your logging address but matching no contact. File them below - or add the person as a contact and they file themselves.</p>
          <ul>
            {tray.map((e) => (
              <li key={e.id} className="flex flex-col gap-1 border-t border-line py-1">
                <span>
                  <OthersText text={e.fromAddr} /> · {e.subject ? <OthersText text={e.subject} /> : "(no subject)"}
                </span>
                {e.heldBack ? (
                  <p role="note" className="text-xs text-ink-2">
                    {e.heldBack}
                  </p>
                ) : null}
                <div className="flex gap-2">
                  <button type="button" className={smallButton} onClick={() => setFiling(filing === e.id ? null : e.id)}>
                    File to…
                  </button>
                  <button type="button" className={smallButton} onClick={() => mailTrayDiscard(e.id).then(reload, () => undefined)}>
                    Dismiss
                  </button>
                </div>
                {filing === e.id ? (
                  <FileTo
                    email={e}
                    contacts={contacts}
                    onDone={() => {
                      setFiling(null);
                      reload();
                    }}
                  />
                ) : null}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {paged.total === 0 ? (
        <p>No contacts anywhere yet - open a Workspace and add its key people from the toolbar.</p>
      ) : paged.complete && rows.length === 0 ? (
        <p>Nobody matches those filters.</p>
      ) : (
        <div role="table" aria-label="Contacts" aria-rowcount={rows.length} className="flex min-h-0 flex-1 flex-col rounded-md border border-line bg-card">
          <div role="row" className={`${COLUMNS} h-9 shrink-0 border-b border-line`}>
            {header("name", "Name")}
            {header("tags", "Tags")}
            {header("workspace", "Workspace")}
            <span role="columnheader" aria-label="Open" />
          </div>
          <WindowedList
            label="Contacts"
            role="list"
            className="min-h-0 flex-1"
            items={rows}
            itemKey={contactKey}
            rowHeight={ROW_HEIGHT}
            scrollKey="contacts-hub"
            onActivate={openRow}
            renderItem={(c) => {
              return (
                <div className={`${COLUMNS} h-10 cursor-pointer border-b border-line/60 hover:bg-raise`} onClick={() => openRow(c)}>
                  <OthersText className="block truncate font-medium" text={c.name} />
                  <span className="truncate text-ink-2">{parseTags(c.tags).join(", ")}</span>
                  <OthersText className="block truncate text-ink-2" text={c.workspaceName} />
                  <button
                    type="button"
                    className={smallButton}
                    aria-label={`Open ${c.workspaceName}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      openWorkspace(c.workspaceId)
                        .then(() => homeCreateTab(c.workspaceId, "tovelin://contacts"))
                        .catch(() => undefined);
                    }}
                  >
                    →
                  </button>
                </div>
              );
            }}
          />
        </div>
      )}
      {open ? (
        <ContactRecord
          contact={open}
          tagSource={contacts}
          workspaceName={open.workspaceName}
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
      {editing || adding ? (
        <ContactEditor
          tagSource={contacts}
          workspaceId={editing?.workspaceId ?? adding ?? ""}
          contact={editing}
          tree={
            editing
              ? undefined
              : {
                  entries: workspaceTree(workspaces, org, contacts),
                  create: async (name) => {
                    const made = await createNamedWorkspace(name, null);
                    listWorkspaces().then(setWorkspaces, () => undefined);
                    return made;
                  },
                }
          }
          onSaved={() => {
            setEditing(null);
            setAdding(null);
            reload();
          }}
          onClose={() => {
            setEditing(null);
            setAdding(null);
            reload();
          }}
        />
      ) : null}
      {pipeline ? <AddToPipeline contact={pipeline} onClose={() => setPipeline(null)} /> : null}
      {tagsOpen ? <ManageTags onClose={() => setTagsOpen(false)} /> : null}
      {importTo === "ask" ? (
        <Modal label="Import contacts" onBackdrop={() => setImportTo(null)}>
          <div className="flex w-96 flex-col gap-2 p-4">
            <h2 className="text-lg font-semibold">Import contacts</h2>
            <p>Pick the Workspace the imported people belong to - you will match the CSV's columns up next.</p>
            {ordered.map((w) => (
              <button key={w.id} type="button" className={plainButton} onClick={() => setImportTo(w.id)}>
                {w.name}
              </button>
            ))}
          </div>
        </Modal>
      ) : null}
      {importTo && importTo !== "ask" ? (
        <ImportDialog
          workspaceId={importTo}
          existingEmails={contacts.filter((c) => c.workspaceId === importTo).map((c) => c.email)}
          onDone={reload}
          onClose={() => setImportTo(null)}
        />
      ) : null}
    </div>
  );
}
