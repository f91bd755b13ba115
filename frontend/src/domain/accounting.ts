// The accounting packages as the invoice screens see them: which one is connected, its name, the
// stored account mapping, and the customer picker's rules.
import type { AcctContact } from "../ipc/accounting";

export const PROVIDER_LABELS: Readonly<Record<string, string>> = {
  xero: "Xero",
  quickbooks: "QuickBooks",
  freeagent: "FreeAgent",
  zoho: "Zoho Books",
};

/** The display name of a provider key; an unknown key is shown as stored. */
export const providerLabel = (key: string) => PROVIDER_LABELS[key] ?? key;

/** The first active connection to one of the four packages, or null. */
export function connectedProvider(connections: ReadonlyArray<{ provider: string; status: string }>): string | null {
  const found = connections.find((c) => c.status === "active" && Object.hasOwn(PROVIDER_LABELS, c.provider));
  return found ? found.provider : null;
}

export interface AcctChoice {
  id: string;
  label: string;
}

export interface Mapping {
  time: AcctChoice | null;
  retainer: AcctChoice | null;
  expense: AcctChoice | null;
  manual: AcctChoice | null;
  taxTaxable: AcctChoice | null;
  taxExempt: AcctChoice | null;
  noTax?: boolean;
}

export const mappingKey = (provider: string) => `accounting.mapping.${provider}`;

/** The stored mapping text read: none for no text or text that is not JSON. */
export function parseMapping(text: string | null | undefined): Mapping | null {
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  const empty: Mapping = { time: null, retainer: null, expense: null, manual: null, taxTaxable: null, taxExempt: null };
  return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? { ...empty, ...(parsed as Partial<Mapping>) } : empty;
}

/** Every kind mapped, and the two tax rates unless the package needs none or the user said no tax. */
export function mappingComplete(mapping: Mapping | null, needsTax: boolean): boolean {
  if (!mapping || !mapping.time || !mapping.retainer || !mapping.expense || !mapping.manual) return false;
  if (!needsTax || mapping.noTax === true) return true;
  return Boolean(mapping.taxTaxable && mapping.taxExempt);
}

export const contactChoiceKey = (workspaceId: string) => `accounting.contact.${workspaceId}`;

/** The remembered contact id for this package, or null (another package, empty, unreadable). */
export function rememberedContact(text: string | null | undefined, provider: string): string | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as { provider?: unknown; id?: unknown };
    return value && value.provider === provider && typeof value.id === "string" && value.id !== "" ? value.id : null;
  } catch {
    return null;
  }
}

/** The text stored after a raise: the package, the id and the name from the loaded list. */
export const contactChoiceValue = (provider: string, id: string, contacts: AcctContact[] | null) =>
  JSON.stringify({ provider, id, name: contacts?.find((c) => c.id === id)?.name ?? null });

/** The name proposed for a new record: the client company, else the client name, else the workspace. */
export function proposedContactName(company: string, clientName: string, workspaceName: string): string {
  return company.trim() || clientName.trim() || workspaceName;
}

/** The picker's options: past 12 contacts the filter narrows by name; the selected one always stays. */
export function contactOptions(contacts: AcctContact[], filter: string, selectedId: string | null): AcctContact[] {
  const needle = filter.trim().toLowerCase();
  if (contacts.length <= 12 || needle === "") return contacts;
  return contacts.filter((c) => c.id === selectedId || c.name.toLowerCase().includes(needle));
}

export const contactOptionLabel = (c: AcctContact) => (c.email ? `${c.name} · ${c.email}` : c.name);

/** The created record first, replacing a listed one with the same id. */
export const withCreatedFirst = (contacts: AcctContact[], created: AcctContact) => [created, ...contacts.filter((c) => c.id !== created.id)];


/** A stored link to a raised invoice, when it is a secure web address (the column syncs between devices). */
export function safeDeepLink(link: string | null | undefined): string | null {
  if (!link) return null;
  try {
    return new URL(link).protocol === "https:" ? link : null;
  } catch {
    return null;
  }
}

/** The tooltip of "View in": the sign-in hint while QuickBooks is the connected package. */
export const viewInTitle = (provider: string, connected: string | null) =>
  connected === "quickbooks"
    ? `Opens the invoice in ${providerLabel(provider)} - sign in to the right company there once and the link goes straight to it after that`
    : `Opens the invoice in ${providerLabel(provider)}`;
