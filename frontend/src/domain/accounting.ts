// The accounting packages as the screens name them, the account mapping the user keeps for each,
// and the wording of the messages the accounting commands answer.
import type { AcctChoice } from "../ipc/accounting";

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
