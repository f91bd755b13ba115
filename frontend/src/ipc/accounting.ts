import { z } from "zod/mini";
import { invoke } from "./bridge";
import { InvoiceDetailSchema, type InvoiceDetail } from "./invoices";

const optionalText = z.nullish(z.string());

export const BrokerConnectionSchema = z.looseObject({
  provider: z.string(),
  status: z.string(),
  externalName: optionalText,
  providerEmail: optionalText,
  lastError: optionalText,
});
export type BrokerConnection = z.infer<typeof BrokerConnectionSchema>;

export const BrokerConnectionsSchema = z.looseObject({
  connections: z.catch(z.array(BrokerConnectionSchema), []),
});
export type BrokerConnections = z.infer<typeof BrokerConnectionsSchema>;

/** "broker_connections": the connections the token broker keeps for the account. */
export async function brokerConnectionsList(): Promise<BrokerConnections> {
  return invoke("broker_connections", {}, BrokerConnectionsSchema);
}

/** "broker_start": the address of the service's sign-in page. */
export async function brokerStart(provider: string): Promise<{ url: string }> {
  return invoke("broker_start", { provider }, z.looseObject({ url: z.string() }));
}

/** "broker_probe": how busy a calendar connection is over the next day. */
export async function brokerProbe(provider: string): Promise<{ busyNext24h: number }> {
  return invoke("broker_probe", { provider }, z.looseObject({ busyNext24h: z.number() }));
}

/** "broker_disconnect": removes the connection at the broker; the reply is not read. */
export async function brokerDisconnect(provider: string): Promise<null> {
  return invoke("broker_disconnect", { provider }, z.unknown()).then(() => null);
}

export const AcctChoiceSchema = z.object({ id: z.string(), label: z.string() });
export type AcctChoice = z.infer<typeof AcctChoiceSchema>;

/** A tax rate offered for the mapping; `rate` is its percentage when the package states one. */
export const AcctTaxRateSchema = z.extend(AcctChoiceSchema, { rate: z.optional(z.number()) });

export type AcctTaxRate = z.infer<typeof AcctTaxRateSchema>;

export const AcctOptionsSchema = z.object({
  accounts: z.array(AcctChoiceSchema),
  taxRates: z.array(AcctTaxRateSchema),
  needsTax: z.boolean(),
});
export type AcctOptions = z.infer<typeof AcctOptionsSchema>;

/** "accounting_options": what the connected package offers for the mapping. */
export async function accountingOptions(provider: string): Promise<AcctOptions> {
  return invoke("accounting_options", { provider }, AcctOptionsSchema);
}

/** "accounting_raised_count": finalised invoices raised in the package. */
export async function accountingRaisedCount(provider: string): Promise<number> {
  return invoke("accounting_raised_count", { provider }, z.int());
}

/** "accounting_unlink_invoice": the invoice, a draft again, after dropping its link. */
export async function accountingUnlinkInvoice(id: string): Promise<InvoiceDetail> {
  return invoke("accounting_unlink_invoice", { id }, InvoiceDetailSchema);
}

export const AcctContactSchema = z.object({ id: z.string(), name: z.string(), email: z.nullable(z.string()) });
export type AcctContact = z.infer<typeof AcctContactSchema>;

/** "accounting_contacts": the connected package's customer records, sorted by name. */
export const accountingContacts = (provider: string) => invoke("accounting_contacts", { provider }, z.array(AcctContactSchema));

/** "accounting_create_contact": a new customer record in the package. */
export const accountingCreateContact = (provider: string, name: string, email: string | null) =>
  invoke("accounting_create_contact", { provider, name, email }, AcctContactSchema);

/** "accounting_push_invoice": raises the draft in the package and answers it finalised. */
export const accountingPushInvoice = (id: string, provider: string, contactId: string, stampSources: boolean | null) =>
  invoke("accounting_push_invoice", { id, provider, contactId, stampSources }, InvoiceDetailSchema);

export const NumberCheckSchema = z.object({ number: z.nullable(z.string()), clash: z.nullable(z.string()) });
export type NumberCheck = z.infer<typeof NumberCheckSchema>;

/**
 * "accounting_number_check": the number the draft is going to take (finalised here when `provider`
 * is null, raised in that package otherwise) and the warning when the business already used it.
 */
export const accountingNumberCheck = (id: string, provider: string | null) =>
  invoke("accounting_number_check", { id, provider }, NumberCheckSchema);
