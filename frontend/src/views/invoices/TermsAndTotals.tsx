import { unixToDayField } from "../../domain/expenses";
import { DateField } from "../../components/form/DateField";
import { noonOfDayField, type EditorTotals, type TaxState } from "./editorModel";
import { field, Hint } from "./editorParts";

interface TermsAndTotalsProps {
  dueDate: number | null;
  setDueDate: (due: number | null) => void;
  termsText: string;
  changeTerms: (raw: string) => void;
  tax: TaxState;
  setTax: (tax: TaxState) => void;
  notes: string;
  setNotes: (text: string) => void;
  totals: EditorTotals;
  money: (minor: number) => string;
}

/** The due date and payment terms, the tax, the notes, and the totals they make. */
export function TermsAndTotals({ dueDate, setDueDate, termsText, changeTerms, tax, setTax, notes, setNotes, totals, money }: TermsAndTotalsProps) {
  return (
    <section className="mt-4 grid gap-4 rounded-xl bg-card p-4 shadow-sm md:grid-cols-2">
      <div>
        <div className="text-sm">
          <span className="font-medium">Due date</span>
          <div className="mt-1">
            <DateField
              label="Due date"
              className={field}
              placeholder="No due date"
              value={dueDate === null ? "" : unixToDayField(dueDate)}
              onChange={(day) => setDueDate(noonOfDayField(day))}
            />
          </div>
        </div>
        <Hint>Drives Outstanding / Overdue after you finalise. Leave it empty and the invoice simply stays Outstanding until you mark it paid.</Hint>
        <div className="mt-3 text-sm">
          <span className="font-medium">Payment terms</span>
          <div className="mt-1 flex items-center gap-2">
            <input aria-label="Payment terms (days)" className={`${field} w-16`} inputMode="numeric" value={termsText} onChange={(e) => changeTerms(e.target.value)} />
            <span className="text-ink-2">days</span>
            <button type="button" className="rounded-md border border-line px-2 py-1 text-xs" onClick={() => changeTerms("0")}>
              On receipt
            </button>
            {[7, 30].map((n) => (
              <button key={n} type="button" className="rounded-md border border-line px-2 py-1 text-xs" onClick={() => changeTerms(String(n))}>
                {`Net ${n}`}
              </button>
            ))}
          </div>
          <Hint>Days to pay from the invoice date - it sets the due date below. 0 means due on receipt. Whatever you use here is remembered for this Workspace.</Hint>
        </div>
        <div className="mt-3 text-sm">
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={tax.on} onChange={(e) => setTax({ ...tax, on: e.target.checked })} />
            <span className="font-medium">Add tax</span>
          </label>
          {tax.on ? (
            <div className="mt-1 flex gap-2">
              <input dir="auto" aria-label="Tax label" className={`${field} w-24`} placeholder="VAT" value={tax.label} onChange={(e) => setTax({ ...tax, label: e.target.value })} />
              <input aria-label="Tax rate (%)" className={`${field} w-20`} inputMode="decimal" value={tax.rate} onChange={(e) => setTax({ ...tax, rate: e.target.value })} />
              <span className="self-center text-ink-2">%</span>
            </div>
          ) : (
            <Hint>No tax on this invoice (e.g. not VAT registered).</Hint>
          )}
        </div>
        <textarea dir="auto" aria-label="Notes" className={`${field} mt-3 w-full`} rows={3} placeholder="Notes (shown on the invoice)" value={notes} onChange={(e) => setNotes(e.target.value)} />
      </div>
      <dl className="self-end text-sm" aria-label="Totals">
        <div className="flex justify-between">
          <dt>Subtotal</dt>
          <dd>{money(totals.subtotal)}</dd>
        </div>
        {tax.on ? (
          <div className="flex justify-between">
            <dt>{`${tax.label.trim() || "Tax"} ${tax.rate.trim() || "0"}%`}</dt>
            <dd>{money(totals.tax)}</dd>
          </div>
        ) : null}
        <div className="flex justify-between font-semibold">
          <dt>Total</dt>
          <dd>{money(totals.total)}</dd>
        </div>
      </dl>
    </section>
  );
}
