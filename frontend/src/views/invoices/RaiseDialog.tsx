// Raising a draft in the connected accounting package: which package is connected, the customer
// picker, and the dialog that sends the invoice there.
import { useCallback, useEffect, useRef, useState } from "react";
import { accountPrefGet } from "../../ipc/account_prefs";
import { accountingContacts, accountingCreateContact, accountingOptions, brokerConnectionsList, type AcctContact } from "../../ipc/accounting";
import {
  connectedProvider,
  contactChoiceKey,
  contactOptionLabel,
  contactOptions,
  mappingComplete,
  mappingKey,
  parseMapping,
  providerDisplayName,
  rememberedContact,
  withCreatedFirst,
  type Mapping,
} from "../../domain/accounting";
import { errorText } from "../../domain/format";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";

export interface AccountingLink {
  provider: string | null;
  mapping: Mapping | null;
}

/** The connected package and its mapping, read again on every `refresh`; also the remembered contact. */
export function useAccountingLink(workspaceId: string, onRemembered: (id: string) => void) {
  const [link, setLink] = useState<AccountingLink>({ provider: null, mapping: null });
  const refresh = useCallback(async () => {
    const listed = await brokerConnectionsList().catch(() => null);
    const provider = listed ? connectedProvider(listed.connections) : null;
    if (!provider) {
      setLink({ provider: null, mapping: null });
      return;
    }
    const [mappingText, choiceText] = await Promise.all([
      accountPrefGet(mappingKey(provider)).catch(() => null),
      accountPrefGet(contactChoiceKey(workspaceId)).catch(() => null),
    ]);
    setLink({ provider, mapping: parseMapping(mappingText) });
    const remembered = rememberedContact(choiceText, provider);
    if (remembered) onRemembered(remembered);
  }, [workspaceId, onRemembered]);
  return { link, refresh };
}

/**
 * The percentage the package states for the tax rate mapped to taxable lines, asked while the
 * dialog is open; null until known, when the package does not say, or when the request fails.
 */
export function useMappedTaxPercent(provider: string | null, taxRateId: string | null, open: boolean): number | null {
  const [found, setFound] = useState<{ key: string; percent: number | null } | null>(null);
  const key = `${provider ?? ""}|${taxRateId ?? ""}`;
  useEffect(() => {
    if (!open || !provider || !taxRateId) return;
    let live = true;
    accountingOptions(provider).then(
      (o) => live && setFound({ key, percent: o.taxRates.find((r) => r.id === taxRateId)?.rate ?? null }),
      () => live && setFound({ key, percent: null }),
    );
    return () => {
      live = false;
    };
  }, [open, provider, taxRateId, key]);
  return found?.key === key ? found.percent : null;
}

interface ContactsState {
  list: AcctContact[] | null;
  loading: boolean;
  creating: boolean;
  error: string | null;
}

/** The package's contacts, loaded once and kept; a failed load may be asked for again. */
export function useAcctContacts() {
  const [state, setState] = useState<ContactsState>({ list: null, loading: false, creating: false, error: null });
  const busy = useRef(false); // a load is running, or one has succeeded
  const load = useCallback(async (provider: string) => {
    if (busy.current) return;
    busy.current = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    try {
      const list = await accountingContacts(provider);
      setState((s) => ({ ...s, list: s.list ?? list, loading: false }));
    } catch (e) {
      busy.current = false;
      setState((s) => ({ ...s, loading: false, error: errorText(e) }));
    }
  }, []);
  const create = useCallback(async (provider: string, name: string): Promise<AcctContact | null> => {
    setState((s) => ({ ...s, creating: true, error: null }));
    try {
      const created = await accountingCreateContact(provider, name, null);
      setState((s) => ({ ...s, creating: false, list: withCreatedFirst(s.list ?? [], created) }));
      return created;
    } catch (e) {
      setState((s) => ({ ...s, creating: false, error: errorText(e) }));
      return null;
    }
  }, []);
  return { contacts: state, load, create };
}

function ContactPicker({
  provider,
  contacts,
  selected,
  proposedName,
  onSelect,
  onCreate,
}: {
  provider: string;
  contacts: ContactsState;
  selected: string | null;
  proposedName: string;
  onSelect: (id: string | null) => void;
  onCreate: () => void;
}) {
  const [filter, setFilter] = useState("");
  const label = providerDisplayName(provider);
  const list = contacts.list ?? [];
  const options = contactOptions(list, filter, selected);
  return (
    <div className="mt-3 text-sm">
      {/* The dialog is centred, so a line that came or went while the contacts load would move every
          control in it, the create link under the pointer included: the picker keeps its lines
          (the loading note is the list's first option, the filter is there from the start). */}
      <div className="flex items-baseline justify-between gap-2">
        <p className="font-medium">{`${label} contact`}</p>
        <button type="button" className="text-xs text-brand-ink underline disabled:opacity-50" disabled={contacts.creating} onClick={onCreate}>
          {contacts.creating ? "Creating…" : `+ Create "${proposedName}" in ${label}`}
        </button>
      </div>
      <input
        aria-label="Filter contacts"
        className="mt-1 w-full rounded-md border border-line bg-raise px-2 py-1 disabled:opacity-50"
        placeholder="Filter contacts"
        disabled={list.length === 0}
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
      />
      <select
        aria-label={`${label} contact`}
        className="mt-1 w-full rounded-md border border-line bg-raise px-2 py-1"
        value={selected ?? ""}
        onChange={(e) => onSelect(e.target.value === "" ? null : e.target.value)}
      >
        <option value="">{contacts.loading ? `Loading contacts from ${label}…` : "Choose a contact…"}</option>
        {options.map((c) => (
          <option key={c.id} value={c.id}>
            {contactOptionLabel(c)}
          </option>
        ))}
      </select>
      {contacts.error ? <p className="mt-1 text-danger">{contacts.error}</p> : null}
    </div>
  );
}

export interface RaiseDialogProps {
  provider: string;
  mapping: Mapping | null;
  workspaceName: string;
  colour: string | null;
  lineCount: number;
  totalText: string;
  contacts: ContactsState;
  selected: string | null;
  proposedName: string;
  running: boolean;
  error: string | null;
  /** Said before raising when the number the package is going to give is already used here. */
  numberNote?: string | null;
  /** Said before raising when the package would tax the invoice at another rate than it shows. */
  taxNote?: string | null;
  onSelect: (id: string | null) => void;
  onCreate: () => void;
  onCancel: () => void;
  onConfirm: () => void;
}

export function RaiseDialog(props: RaiseDialogProps) {
  const { provider, running } = props;
  const label = providerDisplayName(provider);
  const complete = mappingComplete(props.mapping, provider !== "freeagent");
  const what = provider === "quickbooks" ? "the invoice, unsent," : "a draft invoice";
  return (
    <Modal label={`Raise this invoice in ${label}?`} onBackdrop={() => !running && props.onCancel()}>
      <p aria-hidden="true" className="text-ink-2">
        <svg width="26" height="26" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
          <rect x="5" y="11" width="14" height="10" rx="2" />
          <path d="M8 11V7a4 4 0 0 1 8 0v4" />
        </svg>
      </p>
      <h2 className="text-lg font-semibold">{`Raise this invoice in ${label}?`}</h2>
      <p className="mt-2 text-sm text-ink-2">
        {`Creates ${what} in ${label} for the contact below, then locks this one with ${label}'s number and marks its time and expenses invoiced. You finish and send it from ${label}, which owns it from then on.`}
      </p>
      <div className="mt-3 flex items-center gap-2 rounded-md bg-raise px-3 py-2 text-sm">
        <span className="inline-block h-3 w-3 rounded-full" style={{ background: props.colour ?? "var(--color-ink-3)" }} />
        <span className="font-medium">{props.workspaceName}</span>
        <span className="text-ink-2">{`· ${props.lineCount} ${props.lineCount === 1 ? "line" : "lines"}`}</span>
        <span className="ml-auto font-semibold">{props.totalText}</span>
      </div>
      {!complete ? <p className="mt-2 text-sm text-danger">{`Finish the ${label} account mapping under Settings › Invoicing › Accounting first.`}</p> : null}
      <ContactPicker
        provider={provider}
        contacts={props.contacts}
        selected={props.selected}
        proposedName={props.proposedName}
        onSelect={props.onSelect}
        onCreate={props.onCreate}
      />
      {props.numberNote ? (
        <p role="alert" aria-label="Number already used" className="mt-2 rounded-md border border-[var(--tint-amber-bg)] bg-[var(--tint-amber-bg)] px-3 py-2 text-sm text-[var(--tint-amber-fg)]">
          {props.numberNote}
        </p>
      ) : null}
      {props.taxNote ? (
        <p role="alert" aria-label="Tax rate differs" className="mt-2 rounded-md border border-[var(--tint-amber-bg)] bg-[var(--tint-amber-bg)] px-3 py-2 text-sm text-[var(--tint-amber-fg)]">
          {props.taxNote}
        </p>
      ) : null}
      {props.error ? (
        <p role="alert" className="mt-2 text-sm text-danger">
          {props.error}
        </p>
      ) : null}
      <div className="mt-4 flex justify-end gap-2">
        <SecondaryButton disabled={running} onClick={props.onCancel}>
          Cancel
        </SecondaryButton>
        <PrimaryButton disabled={running || !complete || !props.selected} onClick={props.onConfirm}>
          {running ? "Sending…" : props.numberNote || props.taxNote ? `Raise in ${label} anyway` : `Raise in ${label}`}
        </PrimaryButton>
      </div>
    </Modal>
  );
}
