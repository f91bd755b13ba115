import { useState } from "react";
import { Modal } from "../../components/dialog/Modal";
import { createCalendarEntry } from "../../ipc/calendar";
import { dateTimeText } from "../../domain/intlFormats";

const message = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));
const clock = (unix: number) => dateTimeText(unix * 1000, undefined, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

/**
 * Books a meeting in a workspace's calendar: an event from `startUnix` to `endUnix` that invites
 * the attendees. Reports the title and the new entry's id; a failure stays in the dialog.
 */
export function BookingDialog({
  workspaceId,
  workspaceName,
  startUnix,
  endUnix,
  attendees,
  onCreated,
  onClose,
}: {
  workspaceId: string;
  workspaceName: string;
  startUnix: number;
  endUnix: number;
  attendees: ReadonlyArray<{ label: string; accountId: string }>;
  onCreated: (title: string, entryId: string) => void;
  onClose: () => void;
}) {
  const [title, setTitle] = useState("Meeting");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function book() {
    const name = title.trim() || "Meeting";
    setBusy(true);
    try {
      const entry = await createCalendarEntry({
        workspaceId,
        type: "event",
        title: name,
        startUnix,
        endUnix,
        attendees: attendees.map((a) => a.accountId),
      });
      onCreated(entry.title, entry.id);
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Modal label="Book a meeting" onBackdrop={busy ? undefined : onClose}>
      <div className="flex w-96 flex-col gap-2 p-4 text-sm">
        <h2 className="text-lg font-semibold">Book a meeting</h2>
        <p>
          {workspaceName} · {clock(startUnix)} – {clock(endUnix)}
        </p>
        <p>With {attendees.map((a) => a.label).join(", ")}</p>
        <label className="flex flex-col">
          Title
          <input className="rounded border px-2 py-1" value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        {error ? (
          <p role="alert" className="text-danger">
            {error}
          </p>
        ) : null}
        <div className="flex justify-end gap-2">
          <button type="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={busy} onClick={() => void book()}>
            Book
          </button>
        </div>
      </div>
    </Modal>
  );
}
