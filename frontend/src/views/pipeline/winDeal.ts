// The steps of winning a deal: the client workspace it lands on (an existing, linked one or a new
// one made then and there), what is carried over from the deal and its contact, and the deal saved
// as won last, so a deal only reads "won" once its client is in place.
import { valueMinorOf } from "../../domain/contactsView";
import { workspaceNamed } from "../../domain/dealClient";
import { cfmEnsureContracts } from "../../ipc/cloud_files";
import { contactSave, dealSave, profileSet, type Contact, type Deal, type DealInput } from "../../ipc/contacts";
import { setBillingSettings } from "../../ipc/rates";
import { getBillingSettings, type BillingSettings } from "../../ipc/timesheet";
import { createNamedWorkspace, type Workspace } from "../../ipc/workspaces";

/** The deal as `deal_save` takes it, every field kept but those given. */
export const dealInput = (d: Deal, over: Partial<DealInput>): DealInput => ({
  id: d.id,
  workspaceId: d.workspaceId,
  title: d.title,
  contactId: d.contactId,
  company: d.company,
  valueMinor: d.valueMinor,
  currency: d.currency,
  stage: d.stage,
  nextStep: d.nextStep,
  nextStepDate: d.nextStepDate,
  source: d.source,
  notes: d.notes,
  lostReason: d.lostReason,
  clientWorkspaceId: d.clientWorkspaceId,
  assignee: d.assignee,
  valueCadence: d.valueCadence,
  ...over,
});

/**
 * Where a won deal goes: its linked, unarchived client; else, when one of the user's workspaces
 * already bears the name a new client would get, that one ("named"); else a new workspace, with
 * the reason.
 */
export type ClientLink =
  | { kind: "existing"; workspace: Workspace }
  | { kind: "named"; workspace: Workspace }
  | { kind: "archived"; name: string }
  | { kind: "gone" }
  | { kind: "none" };

/** The name a new client workspace takes when none is typed: the company, else the title. */
export const clientName = (deal: Deal, typed = "") => typed.trim() || deal.company?.trim() || deal.title;

export function clientLink(deal: Deal, workspaces: readonly Workspace[]): ClientLink {
  if (!deal.clientWorkspaceId) {
    // Two client workspaces of one name cannot be told apart on Home: the deal goes to the one there is.
    const named = workspaceNamed(workspaces, clientName(deal), deal.workspaceId);
    return named ? { kind: "named", workspace: named } : { kind: "none" };
  }
  const linked = workspaces.find((w) => w.id === deal.clientWorkspaceId);
  if (!linked) return { kind: "gone" };
  if (linked.archivedAt) return { kind: "archived", name: linked.name };
  return { kind: "existing", workspace: linked };
}

/** The dialog's opening sentence for each kind of link. */
export function linkText(link: ClientLink): string {
  switch (link.kind) {
    case "existing":
      return `This deal is for an existing client - winning it attaches it to "${link.workspace.name}". Everything below is optional.`;
    case "named":
      return `You already have a Workspace called "${link.workspace.name}" - winning this deal attaches it there instead of making a second one. Everything below is optional.`;
    case "archived":
      return `This deal was linked to "${link.name}", which is archived, so winning it creates a fresh client Workspace. To attach to the old one instead, restore it from the Archive first.`;
    case "gone":
      return "This deal was linked to a Workspace that no longer exists, so winning it creates a fresh client Workspace.";
    case "none":
      return "A won deal becomes a client Workspace - born configured, before the kickoff call exists. Everything below is optional and changeable later.";
  }
}

/** A monthly deal's value above 0, in minor units; null for a one-off deal or no value. */
export function monthlyValue(deal: Deal): number | null {
  return deal.valueCadence === "monthly" && deal.valueMinor !== null && deal.valueMinor > 0 ? deal.valueMinor : null;
}

/** What the person filled in; every field may be left empty. */
export interface WinForm {
  name: string;
  logo: string | null;
  retainer: string;
  address: string;
  notes: string;
  copyContact: boolean;
}

/** The form as it opens: the company (else the title) as name, a monthly deal's value as retainer. */
export function initialForm(deal: Deal, link: ClientLink): WinForm {
  const monthly = monthlyValue(deal);
  return {
    name: deal.company?.trim() || deal.title,
    logo: null,
    retainer: monthly === null ? "" : String(monthly / 100),
    address: "",
    notes: "",
    copyContact: link.kind !== "existing" && link.kind !== "named" && deal.contactId !== null,
  };
}

// A typed retainer above 0 in minor units (× 100, rounded); null otherwise.
function typedRetainer(form: WinForm): number | null {
  const minor = valueMinorOf(form.retainer);
  return minor !== null && minor > 0 ? minor : null;
}

// The steps that fill in the client: their failures are ignored, the client works without them.
async function quietly(step: () => Promise<unknown>): Promise<void> {
  await step().catch(() => undefined);
}

async function changeBilling(workspaceId: string, change: (s: BillingSettings) => BillingSettings | null): Promise<void> {
  const settings = await getBillingSettings(workspaceId);
  const changed = change(settings);
  if (changed) await setBillingSettings(workspaceId, changed);
}

// The deal's contact as a new contact of the client workspace.
function copyContact(contact: Contact, workspaceId: string) {
  return contactSave({
    workspaceId,
    firstName: contact.firstName,
    lastName: contact.lastName,
    role: contact.role,
    company: contact.company,
    email: contact.email,
    phone: contact.phone,
    links: contact.links,
    notes: contact.notes,
    tags: contact.tags,
    dnd: contact.dnd,
  });
}

async function carryOver(workspaceId: string, contact: Contact | null, form: WinForm): Promise<void> {
  if (form.copyContact && contact) await quietly(() => copyContact(contact, workspaceId));
  const address = form.address.trim();
  const notes = form.notes.trim();
  if (address !== "" || notes !== "")
    await quietly(() => profileSet({ workspaceId, address: address || null, phone: null, notes: notes || null }));
}

/**
 * Makes the client workspace, fills it in, and saves the deal as won on it. Only a failure to
 * make the workspace or to save the deal rejects; the deal is then not won. `made` is the
 * workspace an earlier try made before its save of the deal failed: a retry only saves the deal
 * on it, so trying again never makes a second client workspace.
 */
export async function winAsNewClient(
  deal: Deal,
  contact: Contact | null,
  form: WinForm,
  made: Workspace | null = null,
  onMade: (workspace: Workspace) => void = () => undefined,
): Promise<{ workspace: Workspace; deal: Deal }> {
  if (made) return { workspace: made, deal: await dealSave(dealInput(deal, { stage: "won", clientWorkspaceId: made.id })) };
  const name = clientName(deal, form.name);
  const workspace = await createNamedWorkspace(name, form.logo);
  onMade(workspace);
  const monthly = monthlyValue(deal);
  if (monthly !== null) await quietly(() => changeBilling(workspace.id, (s) => ({ ...s, retainerMinor: monthly })));
  await carryOver(workspace.id, contact, form);
  const retainer = typedRetainer(form);
  if (retainer !== null)
    await quietly(() => changeBilling(workspace.id, (s) => ({ ...s, retainerMinor: retainer, currency: deal.currency ?? s.currency })));
  await quietly(() => cfmEnsureContracts(workspace.id));
  const won = await dealSave(dealInput(deal, { stage: "won", clientWorkspaceId: workspace.id }));
  return { workspace, deal: won };
}

/**
 * Wins the deal on its existing client: the retainer fills an empty one only, then the contact and
 * the profile; the deal is saved last and only its failure rejects.
 */
export async function winForExistingClient(deal: Deal, client: Workspace, contact: Contact | null, form: WinForm): Promise<Deal> {
  const retainer = typedRetainer(form) ?? monthlyValue(deal);
  if (retainer !== null)
    await quietly(() => changeBilling(client.id, (s) => (s.retainerMinor === null || s.retainerMinor <= 0 ? { ...s, retainerMinor: retainer } : null)));
  await carryOver(client.id, contact, form);
  return dealSave(dealInput(deal, { stage: "won", clientWorkspaceId: client.id }));
}

/** What a refused invitation shows. */
export function inviteError(address: string, failure: unknown): string {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure);
  if (/invalid e-?mail address/i.test(text)) return `"${address}" doesn't look like an email address.`;
  if (text.includes("not_a_member") || text.includes("no_write_permission")) return "Only the Workspace's owner or an admin can invite people to it.";
  return detailOf(failure) ?? text;
}

// The `detail` of a failure given as an object or as the text of one.
function detailOf(failure: unknown): string | null {
  let value = failure;
  if (typeof failure === "string") {
    try {
      value = JSON.parse(failure);
    } catch {
      return null;
    }
  }
  if (typeof value === "object" && value !== null && typeof (value as { detail?: unknown }).detail === "string") return (value as { detail: string }).detail;
  return null;
}
