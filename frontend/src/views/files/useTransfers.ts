// The uploads and downloads under way, with their progress; a row shows its outcome for a moment
// after it ends, and a cancel takes it away at once.
import { useEffect, useRef, useState, type RefObject } from "react";
import { errorText } from "../../domain/format";
import { useShellEvent } from "../../hooks/useShellEvent";
import type { ActionError } from "./filesTypes";
import { FINISHED_ROW_MS, failureText, isCancel, withProgress, withStatus, type Transfer } from "./transfers";

export function useTransfers(live: RefObject<boolean>, setActionError: ActionError) {
  const [transfers, setTransfers] = useState<Transfer[]>([]);
  const rowTimers = useRef(new Set<number>());

  useEffect(() => {
    const timers = rowTimers.current;
    return () => {
      for (const timer of timers) window.clearTimeout(timer);
    };
  }, []);

  useShellEvent("cfm://upload-progress", (e) => setTransfers((rows) => withProgress(rows, e.payload.id, e.payload.pct)));
  useShellEvent("cfm://download-progress", (e) => setTransfers((rows) => withProgress(rows, e.payload.id, e.payload.pct)));

  const transfer = async (start: Pick<Transfer, "id" | "name" | "kind">, action: () => Promise<unknown>) => {
    const row: Transfer = { ...start, pct: null, status: "active" };
    setTransfers((rows) => [...rows, row]);
    let status: Transfer["status"] = "done";
    try {
      await action();
    } catch (e) {
      const text = errorText(e);
      if (isCancel(text)) {
        if (live.current) setTransfers((rows) => rows.filter((r) => r.id !== row.id));
        return;
      }
      status = "error";
      if (live.current) setActionError(`${row.name}: ${failureText(text)}`);
    }
    if (!live.current) return;
    setTransfers((rows) => withStatus(rows, row.id, status));
    const timer = window.setTimeout(() => {
      rowTimers.current.delete(timer);
      if (live.current) setTransfers((rows) => rows.filter((r) => r.id !== row.id));
    }, FINISHED_ROW_MS);
    rowTimers.current.add(timer);
  };

  return { transfers, transfer };
}
