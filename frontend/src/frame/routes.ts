// Which screen a page shows, from its `view` and `ws` query parameters.

export interface RouteRow {
  view: string;
  needsWs: boolean;
  title: string;
  owner: string;
}

export const ROUTES: readonly RouteRow[] = [
  { view: "toolbar", needsWs: true, title: "Workspace toolbar", owner: "Tabs" },
  { view: "torn", needsWs: false, title: "Torn-off window toolbar", owner: "Tabs" },
  { view: "stickies", needsWs: true, title: "Pinned links rail", owner: "Library" },
  { view: "history", needsWs: true, title: "History", owner: "Library" },
  { view: "downloads", needsWs: true, title: "Downloads", owner: "Webview integration" },
  { view: "newtab", needsWs: true, title: "New tab", owner: "Library" },
  { view: "bookmarks", needsWs: true, title: "Bookmarks", owner: "Library" },
  { view: "passwords", needsWs: true, title: "Passwords", owner: "Password vault" },
  { view: "pwsave", needsWs: true, title: "Save password", owner: "Vault sync and autofill" },
  { view: "billingload", needsWs: false, title: "Loading", owner: "Application core" },
  { view: "calendar", needsWs: true, title: "Calendar", owner: "Calendar" },
  { view: "planner", needsWs: true, title: "Planner", owner: "Projects and planner" },
  { view: "rates", needsWs: true, title: "Rate cards", owner: "Billing and invoices" },
  { view: "timesheet", needsWs: true, title: "Timesheet", owner: "Billing and invoices" },
  { view: "invoices", needsWs: true, title: "Invoices", owner: "Billing and invoices" },
  { view: "files", needsWs: true, title: "Files", owner: "Cloud files" },
  { view: "capacity", needsWs: true, title: "Capacity", owner: "Teams" },
  { view: "contacts", needsWs: true, title: "Contacts", owner: "Contacts and communication" },
  { view: "pipeline", needsWs: true, title: "Pipeline", owner: "Contacts and communication" },
  { view: "projects", needsWs: true, title: "Projects", owner: "Projects and planner" },
  { view: "team", needsWs: true, title: "Team", owner: "Teams" },
  { view: "chat", needsWs: true, title: "Chat", owner: "Contacts and communication" },
  { view: "categories", needsWs: true, title: "Categories", owner: "Time tracking" },
];

export interface PageQuery {
  view: string | null;
  ws: string | null;
  note: string | null;
  folder: string | null;
  isNew: boolean;
}

export function readQuery(search: string): PageQuery {
  const q = new URLSearchParams(search);
  return {
    view: q.get("view"),
    ws: q.get("ws"),
    note: q.get("note"),
    folder: q.get("folder"),
    isNew: q.get("new") === "1",
  };
}

/** The route row for a page, or null for the main window's content. */
export function chooseRoute(view: string | null, ws: string | null): RouteRow | null {
  if (view === null) return null;
  return ROUTES.find((r) => r.view === view && (!r.needsWs || (ws !== null && ws !== ""))) ?? null;
}

/** The loading page's hint under "Opening {note}…". */
export function billingLoadHint(note: string): string {
  return note.toLowerCase().endsWith("sign-in")
    ? "Sign in there to connect it to Tovelin. This takes a moment."
    : "This takes a moment.";
}
