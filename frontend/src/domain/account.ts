import { dateTimeText } from "./intlFormats";
// Rules of the account screens: the sign-in & security dialogs, the danger zone, the Home's notices
// and the consents kept for a retry.

/** A failure as a dialog shows it: the command's message without a leading "Error:". */
export function errorNotice(message: string): string {
  return message.replace(/^Error:\s*/, "");
}

/** One or more characters, "@", one or more, ".", two or more; none of them white space or "@". */
export function validNewEmail(address: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(address.trim());
}

export const MIN_PASSWORD_LENGTH = 8;

/** Why the new password cannot be sent yet, checked in this order; null when it can. */
export function newPasswordProblem(next: string, repeat: string): string | null {
  if (next !== repeat) return "The new passwords don't match.";
  if (next.length < MIN_PASSWORD_LENGTH) return `The new password needs at least ${MIN_PASSWORD_LENGTH} characters.`;
  return null;
}

/** "Delete my account forever" is offered only for exactly "DELETE", a password and no call running. */
export function canDelete(typed: string, password: string, busy: boolean): boolean {
  return typed === "DELETE" && password !== "" && !busy;
}

export interface Notice {
  id: string;
  kind: string;
  body: string;
  createdAt: unknown;
}

/** The notices of a `notices_list` reply; entries without a text id are left out. */
export function noticesOf(reply: unknown): Notice[] {
  const list = reply !== null && typeof reply === "object" ? (reply as { notices?: unknown }).notices : undefined;
  if (!Array.isArray(list)) return [];
  return list.flatMap((n) => {
    if (n === null || typeof n !== "object") return [];
    const r = n as Record<string, unknown>;
    if (typeof r.id !== "string") return [];
    return [{ id: r.id, kind: typeof r.kind === "string" ? r.kind : "", body: typeof r.body === "string" ? r.body : "", createdAt: r.createdAt }];
  });
}

/** A notice about mail delivery offers the settings screen. */
export function opensSettings(notice: Notice): boolean {
  return notice.kind.startsWith("mail_");
}

/** Day and month of a notice's time (milliseconds, seconds or a date text); empty when unreadable. */
export function noticeDate(createdAt: unknown): string {
  let date: Date | null = null;
  if (typeof createdAt === "number") date = new Date(createdAt < 1e12 ? createdAt * 1000 : createdAt);
  else if (typeof createdAt === "string") date = new Date(createdAt);
  if (!date || Number.isNaN(date.getTime())) return "";
  return dateTimeText(date, undefined, { day: "numeric", month: "short" });
}

export const NOTICE_POLL_MS = 20_000;
export const PENDING_CONSENTS_KEY = "tovelin.pendingConsents";

/** Whether a consent is granted in a `consents_get` reply; a missing record is not granted. */
export function consentGranted(reply: unknown, name: string): boolean {
  const consents = reply !== null && typeof reply === "object" ? (reply as { consents?: unknown }).consents : undefined;
  if (consents === null || typeof consents !== "object") return false;
  const record = (consents as Record<string, unknown>)[name];
  return record !== null && typeof record === "object" && (record as { granted?: unknown }).granted === true;
}
