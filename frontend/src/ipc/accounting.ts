import { z } from "zod";
import { invoke } from "./bridge";
import { InvoiceDetailSchema } from "./invoices";

export const BrokerConnectionsSchema = z.looseObject({
  connections: z.array(z.looseObject({ provider: z.string(), status: z.string() })).catch([]),
});
export type BrokerConnections = z.infer<typeof BrokerConnectionsSchema>;

/** "broker_connections": the accounting connections of the account. */
export async function brokerConnectionsList(): Promise<BrokerConnections> {
  return invoke("broker_connections", {}, BrokerConnectionsSchema);
}

export const AcctContactSchema = z.object({ id: z.string(), name: z.string(), email: z.string().nullable() });
export type AcctContact = z.infer<typeof AcctContactSchema>;

/** "accounting_contacts": the connected package's customer records, sorted by name. */
export const accountingContacts = (provider: string) => invoke("accounting_contacts", { provider }, z.array(AcctContactSchema));

/** "accounting_create_contact": a new customer record in the package. */
export const accountingCreateContact = (provider: string, name: string, email: string | null) =>
  invoke("accounting_create_contact", { provider, name, email }, AcctContactSchema);

/** "accounting_push_invoice": raises the draft in the package and answers it finalised. */
export const accountingPushInvoice = (id: string, provider: string, contactId: string, stampSources: boolean | null) =>
  invoke("accounting_push_invoice", { id, provider, contactId, stampSources }, InvoiceDetailSchema);
