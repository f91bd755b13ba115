// A small error-reporting client: a page-wide scope (user, tags, contexts,
// breadcrumbs), isolated scopes for single reports, and a transport that posts
// events as JSON to the configured endpoint. With no endpoint nothing is sent.

export type Level = "fatal" | "error" | "warning" | "info" | "debug";

export interface ReportUser {
  id?: string;
  email?: string;
}

export interface Breadcrumb {
  category: string;
  level: Level;
  message: string;
  timestamp: number;
}

export interface ReportAttachment {
  filename: string;
  contentType: string;
  data: string;
}

export interface ReportEvent {
  eventId: string;
  timestamp: number;
  release: string;
  environment: string;
  level: Level;
  message?: string;
  exception?: { type: string; value: string };
  user: ReportUser | null;
  tags: Record<string, string>;
  contexts: Record<string, Record<string, unknown>>;
  extra: Record<string, unknown>;
  fingerprint?: string[];
  breadcrumbs: Breadcrumb[];
  attachments: ReportAttachment[];
}

export interface Transport {
  send(event: ReportEvent): void;
  /** False when events go nowhere (no endpoint configured). */
  readonly delivers?: boolean;
}

export interface ClientOptions {
  release: string;
  environment: string;
  maxBreadcrumbs: number;
  /** Answers false to drop an event; `original` is what was captured (text, error or other value). */
  beforeSend?: (event: ReportEvent, original: unknown) => boolean;
}

/** Posts events to `endpoint`; an empty endpoint means reporting is off. */
export function httpTransport(endpoint: string): Transport {
  return {
    delivers: endpoint !== "",
    send(event) {
      if (!endpoint || typeof fetch !== "function") return;
      fetch(endpoint, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(event),
        keepalive: true,
      }).catch(() => undefined);
    },
  };
}

function newEventId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** What a single report adds on top of the page scope. */
export class Scope {
  user: ReportUser | null | undefined = undefined;
  tags: Record<string, string> = {};
  contexts: Record<string, Record<string, unknown>> = {};
  extra: Record<string, unknown> = {};
  fingerprint: string[] | undefined;
  attachments: ReportAttachment[] = [];

  setUser(user: ReportUser | null): void {
    this.user = user;
  }
  setTag(key: string, value: string | number): void {
    this.tags[key] = String(value);
  }
  setContext(name: string, value: Record<string, unknown>): void {
    this.contexts[name] = value;
  }
  setExtra(key: string, value: unknown): void {
    this.extra[key] = value;
  }
  setFingerprint(parts: string[]): void {
    this.fingerprint = parts;
  }
  addAttachment(attachment: ReportAttachment): void {
    this.attachments.push(attachment);
  }
}

export class ReportClient {
  private options: ClientOptions | null = null;
  private user: ReportUser | null = null;
  private tags: Record<string, string> = {};
  private contexts: Record<string, Record<string, unknown>> = {};
  private breadcrumbs: Breadcrumb[] = [];

  constructor(private readonly transport: Transport) {}

  start(options: ClientOptions): void {
    this.options = options;
  }

  /** Stops sending; later captures still answer an id but nothing leaves the page. */
  close(): void {
    this.options = null;
  }

  get running(): boolean {
    return this.options !== null;
  }

  setUser(user: ReportUser | null): void {
    this.user = user;
  }
  setTag(key: string, value: string): void {
    this.tags[key] = value;
  }
  setContext(name: string, value: Record<string, unknown>): void {
    this.contexts[name] = value;
  }

  addBreadcrumb(crumb: Omit<Breadcrumb, "timestamp">): void {
    const max = this.options?.maxBreadcrumbs ?? 50;
    this.breadcrumbs.push({ ...crumb, timestamp: Date.now() / 1000 });
    if (this.breadcrumbs.length > max) this.breadcrumbs.splice(0, this.breadcrumbs.length - max);
  }

  /** Captures a message with a scope of its own; nothing set on `scope` outlives this report. */
  captureMessage(message: string, level: Level, configure?: (scope: Scope) => void): string {
    const scope = new Scope();
    configure?.(scope);
    return this.dispatch({ message, level }, scope, message);
  }

  captureException(error: unknown, configure?: (scope: Scope) => void): string {
    const scope = new Scope();
    configure?.(scope);
    const value = describeException(error);
    const type = error instanceof Error ? error.name : typeof error;
    return this.dispatch({ exception: { type, value }, level: "error" }, scope, error);
  }

  private dispatch(
    body: Pick<ReportEvent, "level" | "message" | "exception">,
    scope: Scope,
    original: unknown,
  ): string {
    const eventId = newEventId();
    const options = this.options;
    if (!options) return eventId;
    const event: ReportEvent = {
      eventId,
      timestamp: Date.now() / 1000,
      release: options.release,
      environment: options.environment,
      ...body,
      user: scope.user !== undefined ? scope.user : this.user,
      tags: { ...this.tags, ...scope.tags },
      contexts: { ...this.contexts, ...scope.contexts },
      extra: { ...scope.extra },
      fingerprint: scope.fingerprint,
      breadcrumbs: [...this.breadcrumbs],
      attachments: [...scope.attachments],
    };
    if (options.beforeSend && !options.beforeSend(event, original)) return eventId;
    this.transport.send(event);
    return eventId;
  }
}

/** How an exception reads: itself when text, its message when an error, else its text form. */
export function describeException(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "";
  }
}
