// Invoices of a workspace: the store's reads and writes, finalising, and the few neighbouring reads
// the invoice screens need (contacts, the workspace's profile, the team roster, cloud files).
import { z } from "zod/mini";
import { invoke } from "./bridge";
import { cfmCreateFolder, cfmEnsureRoot, cfmList } from "./cloud_files";

const optText = z.nullable(z.string());
const optInt = z.nullable(z.int());

export const InvoiceSchema = z.object({
  id: z.string(),
  wsId: z.string(),
  number: optText,
  status: z.string(),
  periodStart: optInt,
  periodEnd: optInt,
  issueDate: optInt,
  dueDate: optInt,
  currency: z.string(),
  subtotalMinor: z.int(),
  taxLabel: optText,
  taxRateBps: z.int(),
  taxAmountMinor: z.int(),
  totalMinor: z.int(),
  notes: optText,
  businessSnapshot: optText,
  clientSnapshot: optText,
  finalisedAt: optText,
  paidAt: optInt,
  clientName: optText,
  clientAddress: optText,
  clientCompany: optText,
  provider: optText,
  providerInvoiceId: optText,
  providerNumber: optText,
  providerStatus: optText,
  providerDeepLink: optText,
  pushedAt: optInt,
  providerAttempt: optText,
  /** "provisional" until the account's number series confirmed the number, "held" once it has. */
  numberState: z.nullish(z.string()),
  /** The other invoice of the account that carries this number (its workspace when it is here). */
  numberClash: z.nullish(z.object({ invoiceId: z.string(), workspace: optText })),
});
export type Invoice = z.infer<typeof InvoiceSchema>;

export const InvoiceLineSchema = z.object({
  id: z.string(),
  invoiceId: z.string(),
  kind: z.string(),
  sourceRef: optText,
  description: z.string(),
  quantity: z.nullable(z.number()),
  unitPriceMinor: optInt,
  amountMinor: z.int(),
  taxable: z.boolean(),
  sortOrder: z.int(),
  groupLabel: z.pipe(z.optional(optText), z.transform((v) => v ?? null)),
});
export type InvoiceLine = z.infer<typeof InvoiceLineSchema>;

export const InvoiceDetailSchema = z.extend(InvoiceSchema, { lines: z.array(InvoiceLineSchema) });
export type InvoiceDetail = z.infer<typeof InvoiceDetailSchema>;

/** One line as the editor sends it; the store makes the line's id and position. */
export interface LineInput {
  kind: string;
  sourceRef: string | null;
  description: string;
  quantity: number | null;
  unitPriceMinor: number | null;
  amountMinor: number;
  taxable: boolean;
  groupLabel: string | null;
}

/** The invoice as the editor sends it: without `id` a new draft is made. */
export interface InvoiceInput {
  id?: string;
  wsId: string;
  periodStart: number | null;
  periodEnd: number | null;
  dueDate: number | null;
  currency: string;
  taxLabel: string | null;
  taxRateBps: number;
  notes: string | null;
  clientName: string | null;
  clientAddress: string | null;
  clientCompany: string | null;
  lines: LineInput[];
}

export const getInvoice = (id: string) => invoke("get_invoice", { id }, InvoiceDetailSchema);
export const listInvoices = (wsId: string) => invoke("list_invoices", { wsId }, z.array(InvoiceSchema));
export const saveInvoice = (invoice: InvoiceInput) => invoke("save_invoice", { invoice }, InvoiceDetailSchema);
export const deleteInvoice = (id: string) => invoke("delete_invoice", { id }, z.null());
export const setInvoicePaid = (id: string, paid: boolean) => invoke("set_invoice_paid", { id, paid }, InvoiceDetailSchema);

/** Finalises a draft; `stampSources` false leaves the billed time and expenses unstamped. */
export const finaliseInvoice = (id: string, clientName: string | null, stampSources: boolean | null) =>
  invoke("finalise_invoice", { id, clientName, stampSources }, InvoiceDetailSchema);

/** Gives a clashing invoice that was not sent the next number of the account's series. */
export const renumberInvoice = (id: string) => invoke("renumber_invoice", { id }, InvoiceDetailSchema);


/** The workspace's own profile address, or null. */
export async function profileAddress(workspaceId: string): Promise<string | null> {
  const profile = await invoke(
    "contacts_profile_get",
    { workspaceId },
    z.nullable(z.looseObject({ address: z.optional(z.nullable(z.string())) })),
  );
  return profile?.address ?? null;
}

const InvoiceRosterSchema = z.looseObject({
  activeMembers: z._default(
    z.optional(z.array(z.looseObject({ name: z.optional(z.nullable(z.string())), email: z.optional(z.nullable(z.string())), role: z.optional(z.string()) }))),
    [],
  ),
});

/** The display name of the workspace's owner: name, else e-mail; null when the roster does not say. */
export async function workspaceOwnerName(workspaceId: string): Promise<string | null> {
  const roster = await invoke("team_roster", { workspaceId }, InvoiceRosterSchema);
  const owner = roster.activeMembers.find((m) => m.role === "owner");
  return owner?.name?.trim() || owner?.email?.trim() || null;
}

export const cfmUploadBytes = (workspaceId: string, folderId: string, name: string, dataBase64: string) =>
  invoke("cfm_upload_bytes", { workspaceId, folderId, name, dataBase64 }, z.unknown());

/**
 * Files a PDF under the workspace's Files › Invoices, making that folder when the root lacks it.
 * The first failing cloud-files command fails the whole filing with its message.
 */
export async function fileInvoicePdf(workspaceId: string, workspaceName: string, fileName: string, base64: string): Promise<void> {
  const root = await cfmEnsureRoot(workspaceId, workspaceName || "Files");
  const listing = await cfmList(workspaceId, root.id);
  const existing = listing.folders.find((f) => f.name === "Invoices");
  const folder = existing ?? (await cfmCreateFolder(workspaceId, root.id, "Invoices"));
  await cfmUploadBytes(workspaceId, folder.id, fileName, base64);
}

/** Every invoice of the account, for the home window's all-invoices screen. */
export const listAllInvoices = () => invoke("list_all_invoices", {}, z.array(InvoiceSchema));

/** Asks where to save the CSV text and writes it there; false when the user cancelled. */
export const saveInvoiceCsv = (defaultName: string, content: string) => invoke("save_invoice_csv", { defaultName, content }, z.boolean());
