import { useCallback, useEffect, useState } from "react";
import { primaryButton, smallInputClass } from "../../components/controls";
import { useShellEvent } from "../../hooks/useShellEvent";
import { addEntryLog, listEntryLog, taskActualMinutes, type LogLine } from "../../ipc/board";
import { syncSession } from "../../ipc/sync_session";
import { errorText } from "../../domain/format";
import { DATE_AND_TIME, dateTimeText } from "../../domain/intlFormats";

/** "2 h 05 min", "45 min". */
export function minutesText(minutes: number): string {
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, "0")} min`;
}

/**
 * The minutes tracked against a task, read again when the calendar changes and after a sync round
 * (which may bring time tracked on another device without telling the calendar).
 */
export function TrackedTime({ entryId }: { entryId: string }) {
  const [minutes, setMinutes] = useState<number | null>(null);
  const load = useCallback(() => {
    taskActualMinutes(entryId).then(setMinutes, () => setMinutes(null));
  }, [entryId]);
  useEffect(() => load(), [load]);
  useShellEvent("calendar-changed", load);
  useShellEvent("sync-applied", load);
  return (
    <p aria-label="Tracked time" className="text-sm">
      {minutes === null ? "Tracked time unavailable" : minutes === 0 ? "No time tracked yet" : `Tracked ${minutesText(minutes)}`}
    </p>
  );
}


/**
 * A card's tracked time and its activity log, newest first, with a note field. A line without an
 * author, or by the signed-in account, is the person's own.
 */
export function CardActivity({ entryId }: { entryId: string }) {
  const [log, setLog] = useState<LogLine[]>([]);
  const [account, setAccount] = useState<string | null>(null);
  const [note, setNote] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  const load = useCallback(() => {
    listEntryLog(entryId).then(setLog, () => setLog([]));
  }, [entryId]);
  useEffect(() => load(), [load]);
  useEffect(() => {
    syncSession().then((s) => setAccount(s?.accountId ?? null), () => setAccount(null));
  }, []);
  useShellEvent("calendar-changed", load);

  function add() {
    if (note.trim() === "") return setError("Write a note first.");
    // One press, one note: the button waits for the answer.
    setSending(true);
    addEntryLog(entryId, note)
      .then(
        () => {
          setNote("");
          setError(null);
          load();
        },
        (e: unknown) => setError(errorText(e)),
      )
      .finally(() => setSending(false));
  }

  return (
    <>
      <TrackedTime entryId={entryId} />
      <section aria-label="Activity">
        <h3 className="text-xs text-gray-500">Activity</h3>
        <form
          className="my-1 flex gap-1"
          onSubmit={(e) => {
            e.preventDefault();
            add();
          }}
        >
          <input aria-label="Note" placeholder="Add a note" className={`${smallInputClass} flex-1`} value={note} onChange={(e) => setNote(e.target.value)} />
          <button type="submit" className={primaryButton} disabled={sending}>
            Add note
          </button>
        </form>
        {error && (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        )}
        <ul className="max-h-40 overflow-auto">
          {log.map((line) => (
            <li key={line.id} className={line.kind === "note" ? "" : "text-gray-500"}>
              {dateTimeText(line.atUnix * 1000, undefined, DATE_AND_TIME)} — {(line.author ?? null) === null || line.author === account ? "You" : "A member"}: {line.text}
            </li>
          ))}
        </ul>
      </section>
    </>
  );
}
