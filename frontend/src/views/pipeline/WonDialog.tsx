import { useEffect, useState } from "react";
import { FilePick } from "../../components/form/FilePick";
import { inputClass, plainButton, primaryButton, selectClass } from "../../components/controls";
import { Modal } from "../../components/dialog/Modal";
import { ownerEmailOk } from "../../domain/contactsView";
import { workspaceNamed } from "../../domain/dealClient";
import { suggestions, wantsSuggestions } from "../../domain/teams";
import { contactsNamed, dealSave, type Contact, type Deal } from "../../ipc/contacts";
import { teamContacts, teamInvite, type TeamContact } from "../../ipc/teams";
import { openInNewTab, openWorkspace } from "../../ipc/workspace_window";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { readIcon } from "../../media/imageReader";
import { clientLink, clientName, dealInput, initialForm, inviteError, linkText, winAsNewClient, winForExistingClient, type ClientLink, type WinForm } from "./winDeal";

const SUGGEST_AFTER_MS = 150;
const ROLES = [
  ["member", "Member"],
  ["admin", "Admin"],
  ["reporting_only", "Reporting only"],
] as const;

const text = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

/** After the win: bring people into the client workspace, or go there. */
function WonNext({ workspace, existing, onClose }: { workspace: Workspace; existing: boolean; onClose: () => void }) {
  const [address, setAddress] = useState("");
  const [role, setRole] = useState<string>("member");
  const [offered, setOffered] = useState<TeamContact[]>([]);
  const [invited, setInvited] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  useEffect(() => {
    if (!wantsSuggestions(address)) {
      setOffered([]);
      return;
    }
    let live = true;
    const timer = window.setTimeout(() => {
      teamContacts(address.trim()).then(
        (found) => live && setOffered(suggestions(found, [address])),
        () => live && setOffered([]),
      );
    }, SUGGEST_AFTER_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [address]);

  async function invite() {
    const email = address.trim();
    if (!ownerEmailOk(email)) {
      setError(`"${email}" doesn't look like an email address.`);
      return;
    }
    setSending(true);
    try {
      await teamInvite(workspace.id, email, role, workspace.name);
      const label = ROLES.find(([value]) => value === role)?.[1] ?? role;
      setInvited((list) => [...list, `${email} (${label})`]);
      setAddress("");
      setError(null);
    } catch (e) {
      setError(inviteError(email, e));
    } finally {
      setSending(false);
    }
  }

  const go = (step: () => Promise<unknown>) => step().then(onClose, (e: unknown) => setError(text(e)));

  return (
    <div className="flex flex-col gap-2 text-sm">
      <h2 className="text-lg font-semibold">{existing ? `🎉 Won - attached to "${workspace.name}"` : `🎉 "${workspace.name}" is ready`}</h2>
      <p>
        {existing
          ? "The deal now sits on your existing client Workspace. Bring anyone new in, then go say hello."
          : "Tabs, calendar, files (with a Contracts folder), timesheets and contacts - all set. Bring the team in, then go say hello to your new client."}
      </p>
      <section aria-label="Invite team members" className="flex flex-col gap-1">
        <h3 className="font-semibold">Invite team members</h3>
        <div className="flex flex-wrap gap-1">
          <input
            aria-label="Invite address"
            className={inputClass + " min-w-0 flex-1"}
            placeholder="Name or email - your team members are suggested"
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
          <select className={selectClass} aria-label="Invite role" value={role} onChange={(e) => setRole(e.target.value)}>
            {ROLES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          <button className={plainButton} type="button" disabled={sending} onClick={() => void invite()}>
            Invite
          </button>
        </div>
        {offered.length > 0 ? (
          <ul aria-label="Suggestions">
            {offered.map((c) => (
              <li key={c.email}>
                <button className={plainButton} type="button" onClick={() => setAddress(c.email)}>
                  {c.name ? `${c.name} · ${c.email}` : c.email}
                </button>
              </li>
            ))}
          </ul>
        ) : null}
        {error ? <p className="text-red-600">{error}</p> : null}
        {invited.length > 0 ? <p>Invited: {invited.join(", ")}</p> : null}
      </section>
      <div className="flex flex-wrap gap-2">
        <button className={plainButton}
          type="button"
          onClick={() =>
            go(async () => {
              await openWorkspace(workspace.id);
              await openInNewTab(workspace.id, "tovelin://rates");
            })
          }
        >
          Set default rates
        </button>
        <span className="flex-1" />
        <button className={plainButton} type="button" onClick={onClose}>
          Done
        </button>
        <button className={plainButton} type="button" onClick={() => go(() => openWorkspace(workspace.id))}>
          Open the Workspace
        </button>
      </div>
    </div>
  );
}

/** "Mark as won": the deal alone, or with the client workspace it becomes or attaches to. */
export function WonDialog({ deal, onClose }: { deal: Deal; onClose: () => void }) {
  const [link, setLink] = useState<ClientLink | null>(null);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [contact, setContact] = useState<Contact | null>(null);
  const [form, setForm] = useState<WinForm | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [logoError, setLogoError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [won, setWon] = useState<{ workspace: Workspace; existing: boolean } | null>(null);
  // The client workspace made by a try whose save of the deal then failed.
  const [made, setMade] = useState<Workspace | null>(null);

  useEffect(() => {
    let live = true;
    // Without the list the linked workspace cannot be told from a missing one: it counts as gone.
    listWorkspaces()
      .catch(() => [] as Workspace[])
      .then((all) => {
        if (!live) return;
        setWorkspaces(all);
        const found = clientLink(deal, all);
        setLink(found);
        setForm(initialForm(deal, found));
      });
    // The deal's one contact is asked for by id: the whole book is thousands of rows read under the lock.
    if (deal.contactId)
      contactsNamed([deal.contactId]).then(
        (found) => live && setContact(found.find((c) => c.id === deal.contactId) ?? null),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [deal]);

  if (won) return <Modal label="Deal won" onBackdrop={onClose}>{<WonNext workspace={won.workspace} existing={won.existing} onClose={onClose} />}</Modal>;

  const existing = link?.kind === "existing" || link?.kind === "named" ? link.workspace : null;
  // A new client may not take the name of a workspace the user has: that one is offered instead.
  const clash = form && !existing && !made ? workspaceNamed(workspaces, clientName(deal, form.name), deal.workspaceId) : null;
  const change = (over: Partial<WinForm>) => setForm((f) => (f ? { ...f, ...over } : f));

  async function run(step: () => Promise<void>) {
    setBusy(true);
    setError(null);
    try {
      await step();
    } catch (e) {
      setError(text(e));
    } finally {
      setBusy(false);
    }
  }

  const justWin = () =>
    run(async () => {
      await dealSave(dealInput(deal, { stage: "won" }));
      onClose();
    });
  const win = () =>
    run(async () => {
      if (!form) return;
      if (existing) {
        await winForExistingClient(deal, existing, contact, form);
        setWon({ workspace: existing, existing: true });
      } else {
        const result = await winAsNewClient(deal, contact, form, made, setMade);
        setWon({ workspace: result.workspace, existing: false });
      }
    });

  async function pickLogo(file: File | undefined) {
    if (!file) return;
    try {
      change({ logo: await readIcon(file) });
      setLogoError(null);
    } catch (e) {
      change({ logo: null });
      setLogoError(text(e));
    }
  }

  return (
    <Modal label="Mark as won" onBackdrop={busy ? undefined : onClose}>
      <div className="flex flex-col gap-2 text-sm">
        <h2 className="text-lg font-semibold">Mark "{deal.title}" as won</h2>
        {link && form ? (
          <>
            <p>{linkText(link)}</p>
            {link.kind === "named" ? (
              <button
                type="button"
                className="self-start"
                onClick={() => {
                  setLink({ kind: "none" });
                  change({ copyContact: deal.contactId !== null });
                }}
              >
                Treat as a new company instead
              </button>
            ) : null}
            {existing || made ? null : (
              <>
                <label className="flex flex-col">
                  Client Workspace name
                  <input className={inputClass} value={form.name} onChange={(e) => change({ name: e.target.value })} />
                </label>
                <div className="flex flex-col">
                  Logo
                  <FilePick label="Choose a logo…" accept="image/*" none="No logo" onPick={(file) => void pickLogo(file)} />
                </div>
                {form.logo ? <img src={form.logo} alt="Logo" className="h-12 w-12 object-contain" /> : null}
                {logoError ? <p className="text-red-600">{logoError}</p> : null}
                {clash ? (
                  <p role="alert" className="flex flex-wrap items-center gap-2 text-amber-700">
                    A Workspace called "{clash.name}" already exists - give the new one another name, or
                    <button className={plainButton}
                      type="button"
                      onClick={() => {
                        setLink({ kind: "named", workspace: clash });
                        change({ copyContact: false });
                      }}
                    >
                      Attach to "{clash.name}" instead
                    </button>
                  </p>
                ) : null}
              </>
            )}
            <label className="flex flex-col">
              {existing ? "Monthly retainer (fills an empty one only)" : "Monthly retainer (optional)"}
              <input className={inputClass} inputMode="decimal" value={form.retainer} onChange={(e) => change({ retainer: e.target.value })} />
            </label>
            <label className="flex flex-col">
              Company address
              <input className={inputClass} value={form.address} onChange={(e) => change({ address: e.target.value })} />
            </label>
            <label className="flex flex-col">
              Notes for the client hub
              <textarea
                className={inputClass}
                placeholder="Anything the team should know from day one"
                value={form.notes}
                onChange={(e) => change({ notes: e.target.value })}
              />
            </label>
            {deal.contactId ? (
              <label className="flex items-center gap-1">
                <input type="checkbox" checked={form.copyContact} onChange={(e) => change({ copyContact: e.target.checked })} />
                Copy {contact?.name ?? "the contact"} into the client Workspace's contacts
              </label>
            ) : null}
          </>
        ) : null}
        {error ? <p className="text-red-600">{error}</p> : null}
        <div className="flex gap-2">
          <button className={plainButton} type="button" disabled={busy} onClick={() => void justWin()}>
            Just mark as won
          </button>
          <span className="flex-1" />
          <button className={plainButton} type="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className={primaryButton} disabled={busy || !form || clash !== null} onClick={() => void win()}>
            {existing ? "Mark as won" : "Create client Workspace"}
          </button>
        </div>
      </div>
    </Modal>
  );
}
