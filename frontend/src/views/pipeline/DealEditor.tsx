import { useEffect, useState } from "react";
import { inputClass, plainButton, smallButton, selectClass } from "../../components/controls";
import { currencySymbol } from "../../domain/currency";
import { DateField } from "../../components/form/DateField";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { isOpenStage, ownerEmailOk, shouldNotify, STAGE_INFO, valueMinorOf } from "../../domain/contactsView";
import { personLabel, type RosterPerson } from "../../domain/dealClient";
import { crmNotifyAction, dealDelete, dealSave, type Contact, type Deal } from "../../ipc/contacts";
import { getBillingSettings } from "../../ipc/timesheet";
import type { Workspace } from "../../ipc/workspaces";
import { ContactEditor } from "../contacts/ContactEditor";
import { CompanyField, ContactField, NEW_CONTACT, useDealContacts } from "./ClientFields";

const orNull = (t: string) => (t.trim() === "" ? null : t.trim());

const ME = "me";
const OUTSIDE = "outside";

// The owner choice a deal opens with: "Me" for none or the user, the outside address, or a member.
function ownerAtStart(assignee: string | null | undefined, myAccountId: string | null): string {
  if (!assignee || assignee === myAccountId) return ME;
  return assignee.includes("@") ? OUTSIDE : assignee;
}

/** "New deal" or "Edit deal". */
export function DealEditor({
  workspaceId,
  deal,
  workspaces = [],
  roster = [],
  myAccountId = null,
  currency,
  onClose,
}: {
  workspaceId: string;
  deal: Deal | null;
  /** The user's workspaces, offered as the deal's client. */
  workspaces?: readonly Workspace[];
  /** The active members of the workspace's roster other than the user. */
  roster?: readonly RosterPerson[];
  myAccountId?: string | null;
  currency: string;
  onClose: () => void;
}) {
  const [title, setTitle] = useState(deal?.title ?? "");
  const [contactId, setContactId] = useState(deal?.contactId ?? "");
  const [company, setCompany] = useState(deal?.company ?? "");
  const [clientId, setClientId] = useState<string | null>(deal?.clientWorkspaceId ?? null);
  const [contactFilter, setContactFilter] = useState("");
  const { clientContacts, ownContacts, keep: keepContact } = useDealContacts(workspaceId, clientId, deal?.contactId ?? null, contactFilter);
  const [addingContact, setAddingContact] = useState(false);
  const [value, setValue] = useState(deal?.valueMinor != null ? String(deal.valueMinor / 100) : "");
  const [cadence, setCadence] = useState(deal?.valueCadence ?? "one_off");
  const [stage, setStage] = useState(deal?.stage ?? "lead");
  const [step, setStep] = useState(deal?.nextStep ?? "");
  const [date, setDate] = useState(deal?.nextStepDate ?? "");
  const [owner, setOwner] = useState(ownerAtStart(deal?.assignee, myAccountId));
  const [outside, setOutside] = useState(owner === OUTSIDE ? (deal?.assignee ?? "") : "");
  const [source, setSource] = useState(deal?.source ?? "");
  const [notes, setNotes] = useState(deal?.notes ?? "");
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  const dealCurrency = useClientCurrency(clientId) ?? deal?.currency ?? currency;

  const open = isOpenStage(stage);
  const missing = open && (step.trim() === "" || date === "");
  const outsideBad = owner === OUTSIDE && !ownerEmailOk(outside);
  const canSave = title.trim() !== "" && !missing && !outsideBad;
  const client = clientId ? (workspaces.find((w) => w.id === clientId) ?? null) : null;
  // A member who left the roster stays the owner until another is chosen.
  const strayMember = owner !== ME && owner !== OUTSIDE && !roster.some((p) => p.accountId === owner);

  function chooseContact(id: string) {
    if (id === NEW_CONTACT) {
      setAddingContact(true);
      return;
    }
    setContactId(id);
    const chosen = [...clientContacts, ...ownContacts].find((c) => c.id === id);
    if (chosen) keepContact(chosen);
    if (chosen?.company && company.trim() === "") setCompany(chosen.company);
  }

  function contactAdded(saved: Contact) {
    setAddingContact(false);
    keepContact(saved);
    setContactId(saved.id);
    if (saved.company && company.trim() === "") setCompany(saved.company);
  }

  function typeCompany(text: string) {
    setCompany(text);
    // The company of a won deal is its client's; typing renames it without unlinking.
    if (clientId && deal?.stage !== "won") setClientId(null);
  }

  function save() {
    const assignee = owner === OUTSIDE ? outside.trim() : owner === ME ? null : owner;
    const input = {
      id: deal?.id ?? null,
      workspaceId,
      title: title.trim(),
      contactId: contactId || null,
      company: orNull(company),
      valueMinor: valueMinorOf(value),
      currency: dealCurrency,
      stage,
      nextStep: orNull(step),
      nextStepDate: date || null,
      source: orNull(source),
      notes: orNull(notes),
      lostReason: deal?.lostReason ?? null,
      clientWorkspaceId: clientId,
      assignee,
      valueCadence: cadence,
    };
    dealSave(input).then(
      (saved) => {
        if (shouldNotify(deal, saved) && saved.assignee)
          crmNotifyAction({
            email: saved.assignee,
            dealTitle: saved.title,
            nextStep: (saved.nextStep ?? "").trim(),
            due: saved.nextStepDate,
            company: orNull(saved.company ?? ""),
            notes: orNull(saved.notes ?? ""),
          }).catch(() => undefined);
        onClose();
      },
      (e: unknown) => setError(String(e)),
    );
  }

  return (
    <>
      <Modal label={deal ? "Edit deal" : "New deal"} onBackdrop={onClose}>
        <div className="flex flex-col gap-2 text-sm">
          <h2 className="text-lg font-semibold">{deal ? "Edit deal" : "New deal"}</h2>
          <label className="flex flex-col">
            Deal
            <input className={inputClass} placeholder="e.g. Website rebuild for Acme" value={title} onChange={(e) => setTitle(e.target.value)} />
          </label>
          <ContactField value={contactId} company={company} clientContacts={clientContacts} ownContacts={ownContacts} onChange={chooseContact} filter={contactFilter} onFilter={setContactFilter} />
          <CompanyField
            company={company}
            client={client}
            linked={clientId !== null}
            pipelineId={workspaceId}
            workspaces={workspaces}
            onType={typeCompany}
            onPick={(w) => {
              setClientId(w.id);
              setCompany(w.name);
            }}
            onUnlink={() => setClientId(null)}
          />
          <div className="flex items-end gap-2">
            <label className="flex flex-col">
              {`Value (${currencySymbol(dealCurrency)})`}
              <input className={inputClass} value={value} onChange={(e) => setValue(e.target.value)} />
            </label>
            <button className={`${smallButton} aria-pressed:border-primary aria-pressed:bg-primary aria-pressed:text-white`} type="button" aria-pressed={cadence !== "monthly"} onClick={() => setCadence("one_off")}>
              One-off
            </button>
            <button className={`${smallButton} aria-pressed:border-primary aria-pressed:bg-primary aria-pressed:text-white`} type="button" aria-pressed={cadence === "monthly"} onClick={() => setCadence("monthly")}>
              Monthly
            </button>
            <label className="flex flex-col">
              Stage
              <select className={selectClass} value={stage} onChange={(e) => setStage(e.target.value)}>
                {STAGE_INFO.map((s) => (
                  <option key={s.stage} value={s.stage}>
                    {s.label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <label className="flex flex-col">
            {open ? "Next step * required" : "Next step (closed)"}
            <input className={inputClass} value={step} onChange={(e) => setStep(e.target.value)} />
          </label>
          <label className="flex flex-col">
            {open ? "By when *" : "By when (closed)"}
            <DateField label={open ? "By when *" : "By when (closed)"} className={inputClass} value={date} onChange={setDate} />
          </label>
          {missing ? <p className="text-amber-700">Every open deal needs a next step and a date - it's how nothing goes quiet.</p> : null}
          <label className="flex flex-col">
            Next step owner
            <select className={selectClass} value={owner} onChange={(e) => setOwner(e.target.value)}>
              <option value={ME}>Me</option>
              {roster.map((p) => (
                <option key={p.accountId} value={p.accountId}>
                  {personLabel(p)}
                </option>
              ))}
              {strayMember ? <option value={owner}>assigned</option> : null}
              <option value={OUTSIDE}>Outside email...</option>
            </select>
          </label>
          {owner === OUTSIDE ? (
            <>
              <input aria-label="Owner email" className={inputClass} placeholder="name@company.com" value={outside} onChange={(e) => setOutside(e.target.value)} />
              <p>{outsideBad && outside.trim() !== "" ? `"${outside.trim()}" doesn't look like an email address.` : "They get an email describing the action - no Tovelin account needed."}</p>
            </>
          ) : (
            <p>The action lands on the calendar - an assigned teammate gets an invite alert.</p>
          )}
          <label className="flex flex-col">
            Source
            <input className={inputClass} placeholder="e.g. Referral from Rovu" value={source} onChange={(e) => setSource(e.target.value)} />
          </label>
          <label className="flex flex-col">
            Notes
            <textarea className={inputClass} value={notes} onChange={(e) => setNotes(e.target.value)} />
          </label>
          {error ? <p className="text-red-600">{error}</p> : null}
          <div className="flex justify-between">
            {deal ? (
              confirm ? (
                <button type="button" className={`${plainButton} text-red-600`} onClick={() => dealDelete(deal.id).then(onClose, (e: unknown) => setError(String(e)))}>
                  Really delete?
                </button>
              ) : (
                <button className={plainButton} type="button" onClick={() => setConfirm(true)}>
                  Delete
                </button>
              )
            ) : (
              <span />
            )}
            <div className="flex gap-2">
              <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
              <PrimaryButton disabled={!canSave} onClick={save}>
                Save
              </PrimaryButton>
            </div>
          </div>
        </div>
      </Modal>
      {addingContact ? (
        <ContactEditor
          workspaceId={clientId ?? workspaceId}
          contact={null}
          defaultCompany={company.trim() || client?.name}
          onSaved={contactAdded}
          onClose={() => setAddingContact(false)}
        />
      ) : null}
    </>
  );
}

// A deal for an existing client is in the money that client bills in, not the studio's default.
function useClientCurrency(clientId: string | null): string | null {
  const [found, setFound] = useState<{ id: string; currency: string } | null>(null);
  useEffect(() => {
    if (!clientId) return;
    let live = true;
    getBillingSettings(clientId).then(
      (s) => live && s.currency && setFound({ id: clientId, currency: s.currency }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [clientId]);
  return clientId && found?.id === clientId ? found.currency : null;
}
