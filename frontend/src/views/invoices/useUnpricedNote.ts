import { useEffect, useState } from "react";
import { unpricedNote, unpricedTimeForPeriod } from "../../domain/invoiceLines";

// Chargeable time of the period that no bill rate prices is not on the draft; the draft says so
// rather than leave it off without a word. Asked again when the lines change (an import).
export function useUnpricedNote(workspaceId: string | null, start: number | null, end: number | null, lineCount: number): string | null {
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    if (!workspaceId || start === null || end === null) return;
    let live = true;
    unpricedTimeForPeriod(workspaceId, start, end).then(
      (found) => live && setNote(unpricedNote(found)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId, start, end, lineCount]);
  return workspaceId && start !== null && end !== null ? note : null;
}
