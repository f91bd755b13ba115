// The accounting packages as the screens name them, which one is connected, the account mapping the
// user keeps for each, the customer picker's rules, and the wording of the accounting commands' messages.
import type { AcctChoice, AcctContact } from "../ipc/accounting";

/** The four packages, in the order every list of them follows. */
export const ACCOUNTING_PROVIDERS = ["xero", "quickbooks", "freeagent", "zoho"] as const;
export type AccountingProvider = (typeof ACCOUNTING_PROVIDERS)[number];

const DISPLAY_NAMES: Readonly<Record<AccountingProvider, string>> = {
  xero: "Xero",
  quickbooks: "QuickBooks",
  freeagent: "FreeAgent",
  zoho: "Zoho Books",
};

export function isAccountingProvider(key: string): key is AccountingProvider {
  return (ACCOUNTING_PROVIDERS as readonly string[]).includes(key);
}

/** The package's display name; a key that names none of the four is shown as it is. */
export function providerDisplayName(key: string): string {
  return isAccountingProvider(key) ? DISPLAY_NAMES[key] : key;
}

/** The first active connection to one of the four packages, or null. */
export function connectedProvider(connections: ReadonlyArray<{ provider: string; status: string }>): string | null {
  const found = connections.find((c) => c.status === "active" && isAccountingProvider(c.provider));
  return found ? found.provider : null;
}

export interface ProviderVocabulary {
  noun: string;
  plural: string;
  title: string;
}

const VOCABULARY: Readonly<Record<AccountingProvider, ProviderVocabulary>> = {
  xero: { noun: "account", plural: "accounts", title: "Account" },
  quickbooks: { noun: "product/service", plural: "products & services", title: "Product/Service" },
  freeagent: { noun: "category", plural: "categories", title: "Category" },
  zoho: { noun: "item or income account", plural: "items and income accounts", title: "Item / Account" },
};

/** What the package calls the records a line is mapped to. */
export function providerVocabulary(key: string): ProviderVocabulary {
  return isAccountingProvider(key) ? VOCABULARY[key] : VOCABULARY.xero;
}

export const LINE_KINDS = [
  { key: "time", label: "Time", hint: "Hours brought in from the timesheet" },
  { key: "retainer", label: "Retainer", hint: "Retainer lines" },
  { key: "expense", label: "Expenses", hint: "Expenses recharged to the client" },
  { key: "manual", label: "Custom lines", hint: "Anything typed by hand" },
] as const;
export type LineKind = (typeof LINE_KINDS)[number]["key"];

export type ChoiceKey = LineKind | "taxTaxable" | "taxExempt";

export type Mapping = Record<ChoiceKey, AcctChoice | null> & { noTax?: boolean | null };

export function emptyMapping(): Mapping {
  return { time: null, retainer: null, expense: null, manual: null, taxTaxable: null, taxExempt: null };
}

/** The preference key of a package's mapping. */
export const mappingKey = (provider: string): string => `accounting.mapping.${provider}`;

/** The stored text read as a mapping: none for no text, an empty text or a text that is not JSON. */
export function parseMapping(text: string | null | undefined): Mapping | null {
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  return { ...emptyMapping(), ...(parsed !== null && typeof parsed === "object" ? (parsed as Partial<Mapping>) : {}) };
}

/** Whether invoices can be raised with this mapping: every line kind chosen, and the tax settled. */
export function mappingComplete(mapping: Mapping | null, needsTax: boolean): boolean {
  if (!mapping) return false;
  if (LINE_KINDS.some((k) => mapping[k.key] == null)) return false;
  if (!needsTax || mapping.noTax === true) return true;
  return mapping.taxTaxable != null && mapping.taxExempt != null;
}

/** A command's error as the accounting screens word it. */
export function accountingErrorText(error: unknown): string {
  const text = String(error).replace(/^Error:\s*/, "");
  if (text === "broker_not_configured") return "Connecting isn't switched on for this server yet.";
  if (text === "Not signed in.") return "Sign in to connect an accounting package.";
  return text;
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
    ? `Opens the invoice in ${providerDisplayName(provider)} - sign in to the right company there once and the link goes straight to it after that`
    : `Opens the invoice in ${providerDisplayName(provider)}`;

/** A percentage as people write it: "25", "17.5", "12.25". */
const percentText = (bps: number) => String(Math.round(bps) / 100);

/**
 * What to say before raising when the package would tax the invoice's taxable lines at another
 * rate than the invoice shows: the package works the tax out from the rate mapped for taxable
 * lines, so the raised total would differ from this one. The mapped rate is the package's stated
 * percentage, else the one its label names ("20% (VAT on Income)"); null when neither is known,
 * when nothing on the invoice is taxed, or when the rates agree.
 */
export function taxRateNote(invoiceRateBps: number, taxed: boolean, mapping: Mapping | null, mappedPercent: number | null, providerName: string): string | null {
  const choice = mapping?.taxTaxable ?? null;
  if (!taxed || !(invoiceRateBps >= 1) || !choice || mapping?.noTax === true) return null;
  const fromLabel = /(\d+(?:[.,]\d+)?)\s*%/.exec(choice.label)?.[1];
  const percent = mappedPercent ?? (fromLabel !== undefined ? Number(fromLabel.replace(",", ".")) : null);
  if (percent === null || !Number.isFinite(percent)) return null;
  const mappedBps = Math.round(percent * 100);
  if (mappedBps === Math.round(invoiceRateBps)) return null;
  return (
    `This invoice charges ${percentText(invoiceRateBps)}% tax, but its taxable lines go to ${providerName} at "${choice.label}" (${percentText(mappedBps)}%), ` +
    `so ${providerName} would work out a different total. Change the rate here, or the tax mapping under Settings › Invoicing › Accounting.`
  );
}
