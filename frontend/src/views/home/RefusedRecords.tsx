// Records pulled from another device that this one did not take (beyond a bound, of the wrong
// shape): listed on Home with what each was and why, until the person has read them.
import { useCallback, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";

export interface RefusedRecord {
  /** The record: its collection and id. */
  what: string;
  why: string;
}

// The sync's table names as a person calls the things they hold; a table not named here is shown
// as the sync names it.
const KINDS: Record<string, string> = {
  account_prefs: "Setting",
  bookmarks: "Bookmark",
  calendar_entries: "Calendar entry",
  calendar_invite_answers: "Invitation answer",
  categories: "Category",
  contacts: "Contact",
  deals: "Deal",
  invoice_lines: "Invoice line",
  invoices: "Invoice",
  projects: "Project",
  roaming_secrets: "Saved secret",
  stickies: "Sticky",
  tabs: "Tab",
  tags: "Tag",
  time_entries: "Time entry",
  time_segments: "Time entry",
  workspaces: "Workspace",
};

function named(record: string): string {
  const space = record.indexOf(" ");
  const kind = space < 0 ? undefined : KINDS[record.slice(0, space)];
  return kind ? `${kind} ${record.slice(space + 1)}` : record;
}

/** "{collection} {id}: {why}" as the back end names a refused record. */
export function readRefused(text: string): RefusedRecord {
  const colon = text.indexOf(": ");
  return colon < 0 ? { what: text, why: "" } : { what: named(text.slice(0, colon)), why: text.slice(colon + 2) };
}

// A long run of refusals is not a reading list: the newest this many are kept.
const KEPT = 50;

/** Every record refused since Home opened, newest last, each once. */
export function useRefusedRecords() {
  const [records, setRecords] = useState<string[]>([]);
  useShellEvent("sync-refused", (e) => {
    setRecords((held) => {
      const fresh = e.payload.records.filter((r) => !held.includes(r));
      return fresh.length === 0 ? held : [...held, ...fresh].slice(-KEPT);
    });
  });
  const dismiss = useCallback(() => setRecords([]), []);
  return { records, dismiss };
}

export function RefusedRecords({ records, onDismiss }: { records: string[]; onDismiss: () => void }) {
  if (records.length === 0) return null;
  const title = records.length === 1 ? "A change from another device was not taken" : `${records.length} changes from another device were not taken`;
  return (
    <section aria-label="Changes not taken" className="border-b border-line bg-raise px-3 py-2 text-sm text-ink">
      <div className="flex items-center gap-3">
        <h2 className="flex-1 font-medium">{title}</h2>
        <button type="button" aria-label="Dismiss changes not taken" className="text-ink-3" onClick={onDismiss}>
          ×
        </button>
      </div>
      <p className="text-xs text-ink-2">The other device still holds them; this one keeps what it had.</p>
      <ul className="mt-1 space-y-0.5">
        {records.map((text) => {
          const { what, why } = readRefused(text);
          return (
            <li key={text} className="flex items-baseline gap-2">
              <span className="text-ink-2">{why ? `${what}:` : what}</span>
              <span className="flex-1">{why}</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
