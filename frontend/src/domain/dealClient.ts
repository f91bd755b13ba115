// What the deal editor and the won dialog work out about a deal's client workspace: which of the
// user's workspaces to offer, which one a name already belongs to, and who owns the next step.

interface NamedWorkspace {
  id: string;
  name: string;
  parentId?: string | null | undefined;
  archivedAt?: string | number | null | undefined;
}

export const WORKSPACE_SUGGESTIONS = 8;

/**
 * The workspaces "Your Workspaces" offers for the typed text: the user's unarchived workspaces
 * other than the pipeline's own whose names hold the text (any letter case), at most eight.
 */
export function workspaceSuggestions<W extends NamedWorkspace>(workspaces: readonly W[], pipelineId: string, typed: string): W[] {
  const key = typed.trim().toLowerCase();
  return workspaces.filter((w) => w.id !== pipelineId && !w.archivedAt && w.name.toLowerCase().includes(key)).slice(0, WORKSPACE_SUGGESTIONS);
}

const nameKey = (name: string) => name.trim().toLocaleLowerCase();

/**
 * The unarchived workspace, other than the pipeline's own, whose name is this one (trimmed, any
 * letter case): a won deal of that name is for that existing client, not a new one.
 */
export function workspaceNamed<W extends NamedWorkspace>(workspaces: readonly W[], name: string, pipelineId: string): W | null {
  const key = nameKey(name);
  if (key === "") return null;
  return workspaces.find((w) => w.id !== pipelineId && !w.archivedAt && nameKey(w.name) === key) ?? null;
}

export interface RosterPerson {
  accountId: string;
  name: string | null;
  email: string;
}

/** A roster member as the owner choice names them: by name, else by e-mail. */
export const personLabel = (p: RosterPerson) => (p.name && p.name.trim() !== "" ? p.name : p.email);

/** The owner a card names after " · ": nothing for the user, the address of an outside owner, a member's name, else "assigned". */
export function ownerText(assignee: string | null, roster: readonly RosterPerson[], myAccountId: string | null): string | null {
  if (!assignee || assignee === myAccountId) return null;
  if (assignee.includes("@")) return assignee;
  const member = roster.find((p) => p.accountId === assignee);
  return member ? personLabel(member) : "assigned";
}
