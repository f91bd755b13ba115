import type { LineInput } from "../../ipc/invoices";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";

/** The period's time charges offered for import, each ticked or not. */
export interface ImportChoice {
  lines: LineInput[];
  ticked: boolean[];
}

interface ImportTimeDialogProps {
  importing: ImportChoice;
  setImporting: (choice: ImportChoice | null) => void;
  addLines: (lines: LineInput[]) => void;
  money: (minor: number) => string;
}

/** Brings the ticked time charges of the period in as overage lines. */
export function ImportTimeDialog({ importing, setImporting, addLines, money }: ImportTimeDialogProps) {
  return (
    <Modal label="Import time charges (overage)" onBackdrop={() => setImporting(null)}>
      <h2 className="text-lg font-semibold">Import time charges (overage)</h2>
      {importing.lines.length === 0 ? (
        <p className="mt-2 text-sm text-ink-2">No chargeable time in this period.</p>
      ) : (
        <ul className="mt-2 space-y-1 text-sm">
          {importing.lines.map((l, i) => (
            <li key={i}>
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={importing.ticked[i]}
                  onChange={(e) => setImporting({ ...importing, ticked: importing.ticked.map((t, j) => (j === i ? e.target.checked : t)) })}
                />
                <span className="flex-1">{l.description}</span>
                <span>{money(l.amountMinor)}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <SecondaryButton onClick={() => setImporting(null)}>Cancel</SecondaryButton>
        {importing.lines.length > 0 ? (
          <PrimaryButton
            disabled={!importing.ticked.some(Boolean)}
            onClick={() => {
              addLines(importing.lines.filter((_, i) => importing.ticked[i]));
              setImporting(null);
            }}
          >
            {(() => {
              const n = importing.ticked.filter(Boolean).length;
              return `Add ${n} ${n === 1 ? "line" : "lines"}`;
            })()}
          </PrimaryButton>
        ) : null}
      </div>
    </Modal>
  );
}
