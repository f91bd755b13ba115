import { useCallback, useEffect, useState } from "react";
import { Modal } from "../../components/dialog/Modal";
import { inputClass, plainButton, primaryButton, smallButton } from "../../components/controls";
import { embedSnippet, forUpdate, fromApi, newWidget, publicLink, type BookingIdentity, type BookingWidget, type BookingWidgetInput } from "../../domain/bookingWidget";
import { bookingBase, bookingWidgetCreate, bookingWidgetDelete, bookingWidgetsList, bookingWidgetUpdate } from "../../ipc/booking";
import { getInvoiceSettings } from "../../ipc/invoice_settings";
import { BookingWidgetForm } from "./BookingWidgetForm";
import { errorText } from "../../domain/format";


/** The business details of the invoice settings, or null when they cannot be read. */
async function businessIdentity(): Promise<BookingIdentity | null> {
  try {
    const s = await getInvoiceSettings();
    return { bizName: s.bizName, bizLogo: s.bizLogo, bizAddress: s.bizAddress, bizEmail: s.bizEmail, bizPhone: s.bizPhone };
  } catch {
    return null;
  }
}

function CopyField({ label, text, rows }: { label: string; text: string; rows?: number }) {
  const [note, setNote] = useState<string | null>(null);
  const copy = () => {
    const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (!clipboard) return setNote("Select the text and press Ctrl+C.");
    clipboard.writeText(text).then(
      () => setNote("Copied."),
      () => setNote("Select the text and press Ctrl+C."),
    );
  };
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs text-ink-3">{label}</span>
      <div className="flex items-start gap-2">
        {rows ? (
          <textarea aria-label={label} readOnly rows={rows} className={`${inputClass} flex-1 font-mono text-xs`} value={text} onFocus={(e) => e.target.select()} />
        ) : (
          <input aria-label={label} readOnly className={`${inputClass} flex-1`} value={text} onFocus={(e) => e.target.select()} />
        )}
        <button type="button" className={smallButton} onClick={copy}>
          Copy
        </button>
      </div>
      {note && <span className="text-xs text-ink-3">{note}</span>}
    </div>
  );
}

/** The account's booking widgets: each with its public link and embed snippet, made, edited and deleted here. */
export function BookingScreen({ onCalendar }: { onCalendar?: () => void }) {
  const [widgets, setWidgets] = useState<BookingWidget[] | null>(null);
  const [base, setBase] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string | null; initial: BookingWidgetInput } | null>(null);
  const [removing, setRemoving] = useState<BookingWidget | null>(null);

  const load = useCallback(() => {
    bookingWidgetsList().then(
      (answer) => {
        setWidgets(answer.widgets.map(fromApi));
        setError(null);
      },
      (e: unknown) => setError(errorText(e)),
    );
  }, []);
  useEffect(() => load(), [load]);
  useEffect(() => {
    bookingBase().then(setBase, () => setBase(null));
  }, []);

  async function save(id: string | null, record: BookingWidgetInput) {
    const identity = await businessIdentity();
    const input = identity ? { ...record, identity } : record;
    if (id === null) await bookingWidgetCreate(input);
    else await bookingWidgetUpdate(id, input);
    setEditing(null);
    load();
  }

  async function remove(widget: BookingWidget) {
    try {
      await bookingWidgetDelete(widget.id);
      setRemoving(null);
      load();
    } catch (e) {
      setRemoving(null);
      setError(errorText(e));
    }
  }

  return (
    <div className="flex h-screen flex-col bg-surface text-sm text-ink">
      <header className="flex items-center gap-2 border-b border-line p-2">
        {onCalendar && (
          <button type="button" className={plainButton} onClick={onCalendar}>
            Calendar
          </button>
        )}
        <h1 className="flex-1 font-semibold">Booking pages</h1>
        <button type="button" className={primaryButton} onClick={() => setEditing({ id: null, initial: newWidget() })}>
          New booking page
        </button>
      </header>
      {error && (
        <p role="alert" className="bg-red-50 p-2 text-red-700">
          {error}
        </p>
      )}
      <div className="flex-1 overflow-auto p-3">
        {widgets === null && !error && <p className="text-ink-3">Loading…</p>}
        {widgets !== null && widgets.length === 0 && <p className="text-ink-3">No booking pages yet. A booking page lets people outside book a meeting with you.</p>}
        <ul aria-label="Booking pages" className="flex flex-col gap-3">
          {(widgets ?? []).map((w) => (
            <li key={w.id} aria-label={w.name} className="rounded-lg border border-line bg-card p-3">
              <div className="mb-2 flex items-center gap-2">
                <h2 className="flex-1 font-semibold">{w.name}</h2>
                <span className="text-xs text-ink-3">
                  {w.durationMinutes} min · {w.status === "paused" ? "Paused" : "Taking bookings"}
                </span>
                <button type="button" className={smallButton} onClick={() => setEditing({ id: w.id, initial: forUpdate(w) })}>
                  Edit
                </button>
                <button type="button" className={smallButton} onClick={() => setRemoving(w)}>
                  Delete
                </button>
              </div>
              {base !== null ? (
                <div className="flex flex-col gap-2">
                  <CopyField label="Public link" text={publicLink(base, w.id)} />
                  <CopyField label="Embed on your site" text={embedSnippet(base, w.id)} rows={2} />
                </div>
              ) : (
                <p className="text-xs text-ink-3">The address of the public pages is not known.</p>
              )}
            </li>
          ))}
        </ul>
      </div>
      {editing && (
        <BookingWidgetForm
          title={editing.id === null ? "New booking page" : "Edit booking page"}
          initial={editing.initial}
          onSave={(record) => save(editing.id, record)}
          onClose={() => setEditing(null)}
        />
      )}
      {removing && (
        <Modal label={`Delete ${removing.name}`} onBackdrop={() => setRemoving(null)}>
          <h2 className="mb-2 text-[15px] font-semibold">Delete {removing.name}?</h2>
          <p className="mb-3">Its public link stops working, also where it is embedded.</p>
          <div className="flex justify-end gap-2">
            <button type="button" className={plainButton} onClick={() => setRemoving(null)}>
              Keep it
            </button>
            <button type="button" className={primaryButton} onClick={() => void remove(removing)}>
              Delete booking page
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
