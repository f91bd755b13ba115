// Contacts, the workspace profile, deals and the filed e-mails: the commands the contacts and
// pipeline screens call.
import { z } from "zod/mini";
import { invoke } from "./bridge";
import { readOn } from "./readOn";
import { invokePage } from "./rows";

export const ContactSchema = z.object({
  id: z.string(),
  workspaceId: z.string(),
  name: z.string(),
  role: z.nullable(z.string()),
  company: z.nullable(z.string()),
  email: z.nullable(z.string()),
  phone: z.nullable(z.string()),
  links: z.nullable(z.string()),
  notes: z.nullable(z.string()),
  createdBy: z.nullable(z.string()),
  updatedAt: z.number(),
  tags: z.nullable(z.string()),
  dnd: z.boolean(),
  firstName: z.nullable(z.string()),
  lastName: z.nullable(z.string()),
  createdAt: z.number(),
  archivedAt: z.nullable(z.number()),
});
export type Contact = z.infer<typeof ContactSchema>;

export const GlobalContactSchema = z.extend(ContactSchema, { workspaceName: z.string() });
export type GlobalContact = z.infer<typeof GlobalContactSchema>;

export interface ContactInput {
  id?: string | null;
  workspaceId: string;
  firstName: string | null;
  lastName: string | null;
  role: string | null;
  company: string | null;
  email: string | null;
  phone: string | null;
  links: string | null;
  notes: string | null;
  tags: string | null;
  dnd: boolean;
}

export const contactsList = (workspaceId: string) => invoke("contacts_list", { workspaceId }, z.array(ContactSchema));
export const contactsListAll = () => invoke("contacts_list_all", {}, z.array(GlobalContactSchema));
/** The named contacts of unarchived workspaces (at most 5,000 ids), in the list's order. */
export const contactsNamed = (contactIds: readonly string[]) => invoke("contacts_list_all", { contactIds }, z.array(GlobalContactSchema));
const keyOf = (row: { name: string; id: string }) => ({ name: row.name, id: row.id });

/** A page of a workspace's contacts in the list's order (name, then id) and how many there are. */
export const contactsListPage = (workspaceId: string, offset: number, limit: number) =>
  readOn(`contacts_list ${workspaceId}`, offset, keyOf, (after) =>
    invokePage("contacts_list", { workspaceId, offset, limit, ...(after && { after }) }, ContactSchema, z.object({ total: z.number() })),
  );
/** A picker's page: the workspace's unarchived contacts whose name holds `search`, in the list's order. */
export const contactsSearch = (workspaceId: string, search: string, limit: number) =>
  invoke("contacts_list", { workspaceId, search, offset: 0, limit }, z.object({ rows: z.array(ContactSchema), total: z.number() }));
/** A page of every workspace's contacts, the count of them and of their workspaces. */
export const contactsListAllPage = (offset: number, limit: number) =>
  readOn("contacts_list_all", offset, keyOf, (after) =>
    invokePage("contacts_list_all", { offset, limit, ...(after && { after }) }, GlobalContactSchema, z.object({ total: z.number(), workspaces: z.number() })),
  );
export const contactSave = (input: ContactInput) => invoke("contact_save", { input }, ContactSchema);
/** Saves many contacts in one transaction; a refused row is named by its place in `inputs`. */
export const contactsSaveBatch = (inputs: readonly ContactInput[]) =>
  invoke(
    "contacts_save_batch",
    { inputs },
    z.object({ saved: z.array(ContactSchema), refused: z.array(z.object({ row: z.number(), message: z.string() })) }),
  );
export const contactArchive = (id: string, archived: boolean) => invoke("contact_archive", { id, archived }, z.null());
export const contactDelete = (id: string) => invoke("contact_delete", { id }, z.null());
/** Contact id to its last meeting's start; with `contactIds`, for those contacts alone (at most 5,000). */
export const contactsLastTouch = (workspaceId: string, contactIds?: readonly string[]) =>
  invoke("contacts_last_touch", contactIds === undefined ? { workspaceId } : { workspaceId, contactIds }, z.record(z.string(), z.number()));
/** True when the file was written, false when the save panel was cancelled. */
export const contactsExportCsv = (suggested: string, csv: string) => invoke("contacts_export_csv", { suggested, csv }, z.boolean());

export const WorkspaceProfileSchema = z.object({
  workspaceId: z.string(),
  address: z.nullable(z.string()),
  phone: z.nullable(z.string()),
  notes: z.nullable(z.string()),
});
export type WorkspaceProfile = z.infer<typeof WorkspaceProfileSchema>;
export const profileGet = (workspaceId: string) => invoke("contacts_profile_get", { workspaceId }, WorkspaceProfileSchema);
export const profileSet = (profile: WorkspaceProfile) => invoke("contacts_profile_set", { profile }, z.null());

export const STAGES = ["lead", "contacted", "proposal", "won", "lost"] as const;
export type Stage = (typeof STAGES)[number];

export const DealSchema = z.object({
  id: z.string(),
  workspaceId: z.string(),
  title: z.string(),
  contactId: z.nullable(z.string()),
  company: z.nullable(z.string()),
  valueMinor: z.nullable(z.number()),
  currency: z.nullable(z.string()),
  stage: z.string(),
  stageChangedAt: z.number(),
  nextStep: z.nullable(z.string()),
  nextStepDate: z.nullable(z.string()),
  source: z.nullable(z.string()),
  notes: z.nullable(z.string()),
  lostReason: z.nullable(z.string()),
  clientWorkspaceId: z.nullable(z.string()),
  updatedAt: z.number(),
  assignee: z.nullable(z.string()),
  valueCadence: z.nullable(z.string()),
});
export type Deal = z.infer<typeof DealSchema>;

export interface DealInput {
  id?: string | null;
  workspaceId: string;
  title: string;
  contactId: string | null;
  company: string | null;
  valueMinor: number | null;
  currency: string | null;
  stage: string;
  nextStep: string | null;
  nextStepDate: string | null;
  source: string | null;
  notes: string | null;
  lostReason: string | null;
  clientWorkspaceId: string | null;
  assignee: string | null;
  valueCadence: string | null;
}


/** One stage's column: its count and totals over all its deals, and a page of its cards from `offset`. */
export const DealColumnSchema = z.object({
  stage: z.string(),
  total: z.number(),
  onceMinor: z.number(),
  monthlyMinor: z.number(),
  offset: z.number(),
  deals: z.array(DealSchema),
});
export type DealColumn = z.infer<typeof DealColumnSchema>;
export const DealBoardSchema = z.object({
  columns: z.array(DealColumnSchema),
  currencies: z.array(z.nullable(z.string())),
  next: z.nullable(DealSchema),
});
export type DealBoard = z.infer<typeof DealBoardSchema>;
/** The largest page the back end answers. */
export const DEAL_PAGE_MAX = 1000;
/** Where a column's page starts: right after this card, in the column's order (latest moved first, then by id). */
export interface DealKey {
  stageChangedAt: number;
  id: string;
}
/** The pipeline's board: every stage's first `limit` cards, or one stage's page from `offset` (after `after` when given). */
export const dealsBoard = (workspaceId: string, page: { limit: number; stage?: string; offset?: number; after?: DealKey }) =>
  invoke("deals_list", { workspaceId, ...page }, DealBoardSchema);
export const dealSave = (input: DealInput) => invoke("deal_save", { input }, DealSchema);
export const dealDelete = (id: string) => invoke("deal_delete", { id }, z.null());
export const crmNotifyAction = (args: {
  email: string;
  dealTitle: string;
  nextStep: string;
  due: string | null;
  company: string | null;
  notes: string | null;
}) => invoke("crm_notify_action", args, z.null());

export const ContactEmailSchema = z.object({
  id: z.string(),
  workspaceId: z.nullable(z.string()),
  contactId: z.nullable(z.string()),
  serverMailId: z.nullable(z.string()),
  direction: z.string(),
  fromAddr: z.string(),
  toAddrs: z.nullable(z.string()),
  ccAddrs: z.nullable(z.string()),
  subject: z.nullable(z.string()),
  bodyText: z.nullable(z.string()),
  attachments: z.nullable(z.string()),
  sentAt: z.nullable(z.number()),
  createdAt: z.number(),
  // Tray rows only: why the e-mail was not filed against a contact it names.
  heldBack: z.optional(z.nullable(z.string())),
});
export type ContactEmail = z.infer<typeof ContactEmailSchema>;

export const mailTray = () => invoke("mail_tray", {}, z.array(ContactEmailSchema));
export const mailTimeline = (contactId: string) => invoke("mail_timeline", { contactId }, z.array(ContactEmailSchema));
export const mailLastEmailed = (workspaceId: string) => invoke("mail_last_emailed", { workspaceId }, z.record(z.string(), z.number()));
export const mailTrayFile = (id: string, contactId: string) => invoke("mail_tray_file", { id, contactId }, z.null());
export const mailTrayDiscard = (id: string) => invoke("mail_tray_discard", { id }, z.null());
