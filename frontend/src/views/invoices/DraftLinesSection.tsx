import { combineTimeLines } from "../../domain/invoiceLines";
import { SecondaryButton } from "../../components/dialog/Modal";
import { hoursAndMinutes, newLineTaxable } from "./editorModel";
import { field } from "./editorParts";
import { rowOf, type useDraftRows } from "./useDraftRows";

interface DraftLinesSectionProps {
  draft: ReturnType<typeof useDraftRows>;
  retainerMinor: number;
  openImport: () => void;
}

/** The draft's lines, each field typed in place, with the buttons that add, fold or import lines. */
export function DraftLinesSection({ draft, retainerMinor, openImport }: DraftLinesSectionProps) {
  const { rows, setRows, updateRow, setQty, setUnit, setAmount, addLines } = draft;
  const timeLineCount = rows.filter((r) => r.line.kind === "time").length;
  return (
    <section className="mt-4 rounded-xl bg-card p-4 shadow-sm">
      <table className="w-full text-sm">
        <thead>
          {/* Each column keeps a gutter on its right, so one line's fields never touch. */}
          <tr className="text-left text-xs text-ink-2 [&>th]:pb-1 [&>th]:pr-3">
            <th>Description</th>
            <th>Qty</th>
            <th>Unit price</th>
            <th>Amount</th>
            <th>Tax</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={i} className="border-t border-line [&>td]:py-1 [&>td]:pr-3">
              <td>
                <input dir="auto" aria-label="Description" className={`${field} w-full`} value={r.line.description} onChange={(e) => updateRow(i, (x) => ({ ...x, line: { ...x.line, description: e.target.value } }))} />
                {r.line.groupLabel ? (
                  <span className="ml-1 rounded bg-raise px-1 text-xs text-ink-2" title={`From sub-workspace: ${r.line.groupLabel}`}>
                    {r.line.groupLabel}
                  </span>
                ) : null}
              </td>
              <td>
                <input aria-label="Qty" className={`${field} w-16`} inputMode="decimal" value={r.qty} onChange={(e) => setQty(i, e.target.value)} />
                {r.line.kind === "time" && r.line.quantity !== null ? (
                  <span className="ml-1 whitespace-nowrap text-xs text-ink-2">{`h (${hoursAndMinutes(r.line.quantity)})`}</span>
                ) : null}
              </td>
              <td>
                <input aria-label="Unit price" className={`${field} w-24`} inputMode="decimal" value={r.unit} onChange={(e) => setUnit(i, e.target.value)} />
              </td>
              <td>
                <input aria-label="Amount" className={`${field} w-24`} inputMode="decimal" value={r.amount} onChange={(e) => setAmount(i, e.target.value)} />
              </td>
              <td>
                <input type="checkbox" aria-label="Taxable" checked={r.line.taxable} onChange={(e) => updateRow(i, (x) => ({ ...x, line: { ...x.line, taxable: e.target.checked } }))} />
              </td>
              <td>
                <button type="button" aria-label="Remove line" className="px-2 text-ink-3" onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}>
                  ×
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="mt-3 flex flex-wrap gap-2">
        <SecondaryButton
          onClick={() =>
            addLines([{ kind: "manual", sourceRef: null, description: "", quantity: null, unitPriceMinor: null, amountMinor: 0, taxable: newLineTaxable(rows.map((r) => r.line)), groupLabel: null }])
          }
        >
          Add line
        </SecondaryButton>
        {timeLineCount >= 2 ? (
          <button
            type="button"
            className="rounded-md border border-line px-4 py-2 text-sm"
            title="Fold the time lines into one per section - the client sees a bulk amount instead of your category breakdown. Each entry still counts as invoiced exactly once."
            onClick={() => setRows((rs) => combineTimeLines(rs.map((r) => r.line)).map(rowOf))}
          >
            Combine time lines
          </button>
        ) : null}
        {retainerMinor > 0 ? (
          <>
            <button
              type="button"
              className="rounded-md border border-line px-4 py-2 text-sm"
              title="Add the retainer as a line at its set value (edit the label or amount as needed)"
              onClick={() =>
                addLines([{ kind: "retainer", sourceRef: null, description: "Retainer", quantity: 1, unitPriceMinor: retainerMinor, amountMinor: retainerMinor, taxable: true, groupLabel: null }])
              }
            >
              Add retainer
            </button>
            <button
              type="button"
              className="rounded-md border border-line px-4 py-2 text-sm"
              title="Pull this period's time charges in as overage (each entry is invoiceable only once)"
              onClick={openImport}
            >
              Import time…
            </button>
          </>
        ) : null}
      </div>
    </section>
  );
}
