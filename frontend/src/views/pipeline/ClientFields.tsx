import { useEffect, useState } from "react";
import { inputClass, plainButton, selectClass } from "../../components/controls";
import { workspaceSuggestions } from "../../domain/dealClient";
import { useContactSearch } from "../../hooks/useContactSearch";
import { contactsNamed, type Contact } from "../../ipc/contacts";
import type { Workspace } from "../../ipc/workspaces";

export const NEW_CONTACT = "__new_contact__";

const joined = (found: readonly Contact[], kept: readonly Contact[], workspaceId: string | null) => [
  ...found,
  ...kept.filter((k) => k.workspaceId === workspaceId && !found.some((c) => c.id === k.id)),
];

/**
 * The contacts the deal's picker offers: a page of the pipeline workspace's and of a linked client
 * workspace's unarchived contacts whose names hold the filter (a workspace may hold tens of
 * thousands), then the deal's own contact and those picked or added here, so the choice stays shown.
 */
export function useDealContacts(pipelineId: string, clientId: string | null, dealContactId: string | null, filter: string) {
  const linked = clientId && clientId !== pipelineId ? clientId : null;
  const own = useContactSearch(pipelineId, filter);
  const client = useContactSearch(linked, filter);
  const [kept, setKept] = useState<Contact[]>([]);
  const keep = (c: Contact) => setKept((list) => [...list.filter((x) => x.id !== c.id), c]);
  useEffect(() => {
    if (!dealContactId) return undefined;
    let live = true;
    // The deal's contact is read by its id alone; an archived one is not offered, as in the lists.
    contactsNamed([dealContactId]).then(
      (found) => live && setKept((list) => [...list, ...found.filter((c) => c.archivedAt === null && !list.some((x) => x.id === c.id))]),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [dealContactId]);
  return { clientContacts: linked ? joined(client.rows, kept, linked) : [], ownContacts: joined(own.rows, kept, pipelineId), keep };
}

/**
 * "Contact (lead)": the client workspace's contacts under its own heading, then the pipeline
 * workspace's own, and a way to add a new contact.
 */
export function ContactField({
  value,
  company,
  clientContacts,
  ownContacts,
  onChange,
  filter,
  onFilter,
}: {
  value: string;
  company: string;
  clientContacts: readonly Contact[];
  ownContacts: readonly Contact[];
  onChange: (value: string) => void;
  filter: string;
  onFilter: (text: string) => void;
}) {
  const option = (c: Contact) => (
    <option key={c.id} value={c.id}>
      {c.name}
    </option>
  );
  return (
    <div className="flex flex-col">
      <label className="flex flex-col">
        Contact (lead)
        <select className={selectClass} value={value} onChange={(e) => onChange(e.target.value)}>
          <option value="">None yet</option>
          {clientContacts.length > 0 ? (
            <>
              <optgroup label={`${company.trim() || "Client"} contacts`}>{clientContacts.map(option)}</optgroup>
              {ownContacts.length > 0 ? <optgroup label="This Workspace's contacts">{ownContacts.map(option)}</optgroup> : null}
            </>
          ) : (
            ownContacts.map(option)
          )}
          <option value={NEW_CONTACT}>+ Add new contact...</option>
        </select>
      </label>
      {/* The list holds the first names for the filter: typing finds anyone further down. */}
      <input aria-label="Filter contacts" className={`${inputClass} mt-1`} placeholder="Filter contacts" value={filter} onChange={(e) => onFilter(e.target.value)} />
    </div>
  );
}

/**
 * "Workspace / Company": a company typed in, or one of the user's workspaces picked from "Your
 * Workspaces" and linked as the deal's existing client.
 */
export function CompanyField({
  company,
  client,
  pipelineId,
  workspaces,
  linked,
  onType,
  onPick,
  onUnlink,
}: {
  company: string;
  client: Workspace | null;
  pipelineId: string;
  workspaces: readonly Workspace[];
  /** Whether a client workspace is linked, shown or not (it may be gone from the list). */
  linked: boolean;
  onType: (text: string) => void;
  onPick: (workspace: Workspace) => void;
  onUnlink: () => void;
}) {
  const [focused, setFocused] = useState(false);
  const offered = focused && !linked ? workspaceSuggestions(workspaces, pipelineId, company) : [];
  return (
    <div className="relative flex flex-col">
      <label className="flex flex-col">
        Workspace / Company
        <input
          className={inputClass}
          placeholder="Pick a Workspace, or type a company"
          value={company}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onChange={(e) => onType(e.target.value)}
        />
      </label>
      {offered.length > 0 ? (
        <div role="listbox" aria-label="Your Workspaces" className="absolute top-full z-10 w-full rounded border bg-card p-1 shadow">
          <p className="px-1 text-xs text-muted">Your Workspaces</p>
          {offered.map((w) => (
            <button
              key={w.id}
              type="button"
              role="option"
              aria-selected={false}
              className="flex w-full items-center gap-2 rounded px-1 text-left hover:bg-raise"
              // Picked before the field loses focus, which would take the list away first.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                onPick(w);
                setFocused(false);
              }}
            >
              <span>{w.name}</span>
              {w.parentId ? <span className="text-xs text-muted">sub-workspace</span> : null}
            </button>
          ))}
        </div>
      ) : null}
      {client ? (
        <p className="flex items-center gap-2 text-xs">
          <span className="rounded bg-emerald-100 px-1 text-emerald-800">Existing client</span>
          <button className={plainButton} type="button" onClick={onUnlink}>
            Treat as a new company instead
          </button>
        </p>
      ) : null}
    </div>
  );
}
