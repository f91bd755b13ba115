// A booking widget as the booking screen builds and sends it, its public page and the snippet that
// embeds that page in a web site.

export interface BookingFields {
  lastName: boolean;
  role: boolean;
  company: boolean;
  phone: boolean;
  link: boolean;
  message: boolean;
}

export interface BookingIdentity {
  bizName: string;
  bizLogo: string;
  bizAddress: string;
  bizEmail: string;
  bizPhone: string;
}

export interface BookingWidgetInput {
  name: string;
  eventType: string;
  durationMinutes: number;
  padBeforeMinutes: number;
  padAfterMinutes: number;
  assigneeAccountId: string | null;
  fields: BookingFields;
  questions: Array<{ label: string }>;
  crmContact: boolean;
  crmDeal: boolean;
  tags: string[];
  meetingUrl: string | null;
  autoMeet: boolean;
  poweredBy: boolean;
  whiteLabel: boolean;
  description: string;
  detailsHeading: string;
  domainLock: string | null;
  minNoticeHours: number;
  horizonDays: number;
  capacityGate: boolean;
  tz: string;
  identity: BookingIdentity;
  status: string;
}

/** A widget as the API answers it: the record sent, with the server's own fields. */
export type BookingWidget = BookingWidgetInput & { id: string; accountId?: string; createdAt?: unknown; updatedAt?: unknown; crmEnabled?: unknown };

export const MAX_TAGS = 20;
const SERVER_FIELDS = ["id", "accountId", "createdAt", "updatedAt", "crmEnabled"] as const;

/** The machine's time zone, or "Europe/London" when it cannot be read. */
export function machineZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "Europe/London";
  } catch {
    return "Europe/London";
  }
}

export function newWidget(tz: string = machineZone()): BookingWidgetInput {
  return {
    name: "",
    eventType: "",
    durationMinutes: 30,
    padBeforeMinutes: 0,
    padAfterMinutes: 0,
    assigneeAccountId: null,
    fields: { lastName: true, role: false, company: true, phone: false, link: false, message: true },
    questions: [],
    crmContact: true,
    crmDeal: true,
    tags: [],
    meetingUrl: null,
    autoMeet: true,
    poweredBy: true,
    whiteLabel: true,
    description: "",
    detailsHeading: "",
    domainLock: null,
    minNoticeHours: 4,
    horizonDays: 42,
    capacityGate: true,
    tz,
    identity: { bizName: "", bizLogo: "", bizAddress: "", bizEmail: "", bizPhone: "" },
    status: "active",
  };
}

/** The record to send back for an update: everything but the server's own fields. */
export function forUpdate(widget: BookingWidget): BookingWidgetInput {
  const copy: Record<string, unknown> = { ...widget };
  for (const key of SERVER_FIELDS) delete copy[key];
  return copy as unknown as BookingWidgetInput;
}

export function publicLink(base: string, id: string): string {
  return `${base}/w/${encodeURIComponent(id)}`;
}

const attribute = (text: string) => text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** An inline frame of the widget's public page, the full width and 720 pixels high. */
export function embedSnippet(base: string, id: string): string {
  return `<iframe src="${attribute(publicLink(base, id))}" width="100%" height="720" style="border:0" title="Book a meeting"></iframe>`;
}

/** Tags typed as one line, split at commas: trimmed, blanks and repeats dropped, at most twenty. */
export function tagsOf(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(",")) {
    const tag = piece.trim();
    if (tag !== "" && !out.includes(tag)) out.push(tag);
  }
  return out.slice(0, MAX_TAGS);
}

/** Why a widget cannot be saved as it stands, or null. */
export function widgetProblem(w: BookingWidgetInput): string | null {
  if (w.name.trim() === "") return "Give the widget a name.";
  const whole = (n: number, least: number, most: number) => Number.isInteger(n) && n >= least && n <= most;
  if (!whole(w.durationMinutes, 5, 720)) return "A meeting lasts from 5 to 720 minutes.";
  if (!whole(w.padBeforeMinutes, 0, 240) || !whole(w.padAfterMinutes, 0, 240)) return "A buffer is from 0 to 240 minutes.";
  if (!whole(w.minNoticeHours, 0, 8760)) return "The notice is from 0 to 8760 hours.";
  if (!whole(w.horizonDays, 1, 730)) return "Bookings open from 1 to 730 days ahead.";
  if (w.meetingUrl !== null && !/^https?:\/\/\S+$/.test(w.meetingUrl)) return "A meeting link starts with https://.";
  return null;
}

/**
 * A record the API answered, with the screen's defaults under what it lacks, so that a widget
 * made elsewhere shows and edits like one made here.
 */
export function fromApi(record: { id: string } & Record<string, unknown>): BookingWidget {
  const base = newWidget();
  const fields = typeof record.fields === "object" && record.fields !== null ? record.fields : {};
  const identity = typeof record.identity === "object" && record.identity !== null ? record.identity : {};
  return { ...base, ...record, fields: { ...base.fields, ...fields }, identity: { ...base.identity, ...identity } } as BookingWidget;
}
