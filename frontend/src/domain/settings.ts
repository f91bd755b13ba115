import { currencySymbol } from "./currency";

/** The integer at the start of a text (decimal), or null when there is none. */
function leadingInt(text: string): number | null {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? null : n;
}

/** Grace seconds as typed: the leading integer, 0 when none, never negative. */
export function parseGrace(text: string): number {
  return Math.max(0, leadingInt(text) ?? 0);
}

/** The reset interval typed in minutes, stored in seconds. */
export function parseResetMinutes(text: string): number {
  return Math.max(0, leadingInt(text) ?? 0) * 60;
}

/** Day capacity as typed: 6 when nothing or 0 was typed, at least 1. */
export function parseCapacity(text: string): number {
  const n = leadingInt(text);
  return Math.max(1, n === null || n === 0 ? 6 : n);
}

export function joinedName(first: string, last: string): string {
  return `${first} ${last}`.trim();
}

export function displayName(first: string, last: string, email: string): string {
  return joinedName(first, last) || email || "Your account";
}

export function settingsInitials(first: string, last: string, email: string): string {
  const fromName = `${first.trim().charAt(0)}${last.trim().charAt(0)}`.toUpperCase();
  if (fromName) return fromName;
  if (email) return email.charAt(0).toUpperCase();
  return "?";
}

/** "All changes saved" age in words. */
export function savedAgo(savedAt: number, now: number): string {
  const minutes = Math.floor((now - savedAt) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes === 1) return "a minute ago";
  return `${minutes} minutes ago`;
}

export interface CurrencyPrompt {
  from: string;
  to: string;
  n: number;
  kept: number;
}

export function currencyPromptTexts({ from, to, n, kept }: CurrencyPrompt): { first: string; second: string; button: string } {
  const one = n === 1;
  const first =
    `${n} Workspace${one ? " has" : "s have"} ${currencySymbol(from)} (${from}) as ${one ? "its" : "their"} ` +
    `own currency and no issued invoice in it. Switch ${one ? "it" : "them"} to ${currencySymbol(to)} (${to})? ` +
    "This relabels the money, it never converts an amount.";
  const keptPart =
    kept > 0
      ? `${kept} keep${kept === 1 ? "s" : ""} ${currencySymbol(from)} because ${kept === 1 ? "it has" : "they have"} issued invoices in it. `
      : "";
  return {
    first,
    second: `${keptPart}Workspaces without a currency of their own follow this Regional setting already.`,
    button: `Switch ${n} Workspace${one ? "" : "s"}`,
  };
}

export interface WorkspaceChoice {
  id: string;
  name: string;
  parentId?: string | null;
  archivedAt?: unknown;
}

export interface MembershipInfo {
  workspaceId: string;
  role: string;
  memberCount?: number | null;
}

/** The Workspaces card's choices: own top-level workspaces and the teams the user is in. */
export function workspaceGroups<W extends WorkspaceChoice>(workspaces: W[], memberships: MembershipInfo[]) {
  const live = workspaces.filter((w) => w.archivedAt === null || w.archivedAt === undefined);
  const roleOf = new Map(memberships.map((m) => [m.workspaceId, m]));
  const own = live.filter((w) => {
    const m = roleOf.get(w.id);
    return !w.parentId && (!m || m.role === "owner");
  });
  const teams = live.filter((w) => {
    const m = roleOf.get(w.id);
    return !!m && m.role !== "owner" && (m.memberCount ?? 0) > 1;
  });
  const topLevel = live.filter((w) => !w.parentId);
  return { live, own, teams, topLevel };
}

/** The lines of work a user can name, in settings and when creating an account; "" means not set. */
export const MARKET_VERTICALS = [
  "Accounting & Finance", "Code Developer", "Education", "Journalism", "Law", "Marketing", "Other Media",
  "Public Relations", "Real Estate", "Consultant", "Virtual Assistant", "Web Design & Development", "Other",
] as const;
