// The right panel's "Transfers" card: each upload, download and copy with its progress, and a way
// to stop an upload that is still running.
import { transferMark } from "./filesPanels";
import { OthersText } from "../../components/OthersText";
import type { Transfer } from "./transfers";

export function TransfersCard({ rows, onCancel }: { rows: Transfer[]; onCancel(row: Transfer): void }) {
  if (rows.length === 0) return null;
  return (
    <section aria-label="Transfers" className="rounded-md border border-line bg-card p-3 text-sm">
      <h2 className="font-semibold">Transfers</h2>
      <ul className="flex flex-col gap-2">
        {rows.map((row) => (
          <li key={row.id} aria-label={row.name}>
            <div className="flex items-center gap-1">
              <span aria-hidden="true">{row.kind === "upload" ? "⬆" : "⬇"}</span>
              <span className="flex-1 truncate"><OthersText text={row.name} /></span>
              <span data-testid="transfer-mark" className={row.status === "error" ? "text-red-700" : row.status === "done" ? "text-green-700" : ""}>
                {transferMark(row)}
              </span>
              {row.kind === "upload" && row.status === "active" && (
                <button type="button" title="Cancel upload" aria-label={`Cancel upload of ${row.name}`} onClick={() => onCancel(row)}>
                  ✕
                </button>
              )}
            </div>
            <TransferBar row={row} />
          </li>
        ))}
      </ul>
    </section>
  );
}

function TransferBar({ row }: { row: Transfer }) {
  const colour = row.status === "error" ? "#e24b4a" : row.status === "done" ? "#1a8248" : "#3b6fd4";
  const width = row.status !== "active" ? "100%" : row.pct === null ? "33%" : `${row.pct}%`;
  return (
    <div className="mt-1 h-1 w-full overflow-hidden rounded bg-gray-200" role="progressbar" aria-label={`${row.name} progress`} aria-valuenow={row.pct ?? undefined}>
      <div className={`h-1 ${row.status === "active" && row.pct === null ? "animate-pulse" : ""}`} style={{ width, background: colour }} />
    </div>
  );
}
