import { useState } from "react";
import { DateField } from "../../components/form/DateField";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { currencySymbol } from "../../domain/currency";
import { dayFieldToUnix, minorToField, unixToDayField } from "../../domain/expenses";
import { parseMoney } from "../../domain/money";
import { saveExpense, type Expense, type ExpenseInput } from "../../ipc/expenses";

const field = "w-full rounded-md border border-line px-2 py-1 text-[13px]";
const label = "mb-3 block text-[13px]";

/**
 * Adds an expense to a workspace, or changes one (`expense` given). Amounts are recorded in
 * `currency`, the currency the dialog was opened with, also for an expense that had another one.
 */
export function ExpenseDialog(props: {
  workspaceId: string;
  currency: string;
  expense: Expense | null;
  onSaved(): void;
  onClose(): void;
}) {
  const { expense } = props;
  const [day, setDay] = useState(unixToDayField(expense ? expense.dateUnix : Math.floor(Date.now() / 1000)));
  const [cost, setCost] = useState(expense ? minorToField(expense.amountMinor) : "");
  const [description, setDescription] = useState(expense?.description ?? "");
  const [billable, setBillable] = useState(expense?.billable ?? false);
  const [bill, setBill] = useState(expense?.billAmountMinor != null ? minorToField(expense.billAmountMinor) : "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [kept, setKept] = useState(false);

  const dateUnix = dayFieldToUnix(day);
  const blocked = saving || description.trim() === "" || cost.trim() === "" || dateUnix === null;

  function save() {
    if (blocked || dateUnix === null) return;
    // Refused text is never stored as some other figure: the dialog says why and stays open.
    const parsedCost = parseMoney(cost);
    if (!parsedCost.ok) {
      setError(`Cost: ${parsedCost.error}`);
      return;
    }
    const amountMinor = parsedCost.minor;
    const parsedBill = billable && bill.trim() !== "" ? parseMoney(bill) : null;
    if (parsedBill && !parsedBill.ok) {
      setError(`Bill amount: ${parsedBill.error}`);
      return;
    }
    const input: ExpenseInput = {
      ...(expense ? { id: expense.id } : {}),
      workspaceId: props.workspaceId,
      projectId: expense?.projectId ?? null,
      categoryId: expense?.categoryId ?? null,
      dateUnix,
      description: description.trim(),
      amountMinor,
      billable,
      billAmountMinor: billable ? (parsedBill ? parsedBill.minor : amountMinor) : null,
      currency: props.currency,
    };
    setSaving(true);
    setError(null);
    saveExpense(input).then(props.onSaved, (e: unknown) => {
      setSaving(false);
      setError(String(e));
    });
  }

  // A click beside the dialog closes it only when nothing typed would be lost; otherwise the
  // dialog stays and says how to leave it.
  const typed =
    cost !== (expense ? minorToField(expense.amountMinor) : "") ||
    description !== (expense?.description ?? "") ||
    billable !== (expense?.billable ?? false) ||
    bill !== (expense?.billAmountMinor != null ? minorToField(expense.billAmountMinor) : "") ||
    day !== unixToDayField(expense ? expense.dateUnix : Math.floor(Date.now() / 1000));
  const backdrop = () => (typed ? setKept(true) : props.onClose());

  const title = expense ? "Edit expense" : "Add expense";
  return (
    <Modal label={title} onBackdrop={backdrop}>
      <div className="mb-4 flex items-center justify-between">
        <h2 className="text-[15px] font-semibold">{title}</h2>
        <button type="button" aria-label="Close" className="rounded px-2 text-ink-2 hover:bg-raise" onClick={props.onClose}>
          ×
        </button>
      </div>
      <label className={label}>
        Date
        <DateField label="Date" className={field} value={day} onChange={setDay} />
      </label>
      <label className={label}>
        Cost
        <span className="flex items-center gap-1">
          <span className="text-ink-2">{currencySymbol(props.currency)}</span>
          <input inputMode="decimal" className={field} placeholder="0.00" value={cost} onChange={(e) => setCost(e.target.value)} />
        </span>
      </label>
      <label className={label}>
        Description
        <input
          autoFocus
          className={field}
          placeholder="e.g. Stock images, travel, software"
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
      </label>
      <label className="mb-3 flex items-center gap-2 text-[13px]">
        <input type="checkbox" checked={billable} onChange={(e) => setBillable(e.target.checked)} />
        Re-bill this to the client
      </label>
      {/* The bill amount's place is kept while it is hidden, so ticking "Re-bill" does not grow the
          dialog and move "Add expense" away from the pointer. */}
      <div className="mb-3 min-h-[3.25rem]" data-testid="bill-amount-slot">
        {billable ? (
          <label className="block text-[13px]">
            Bill amount <span className="text-ink-2">(blank = same as cost)</span>
            <span className="flex items-center gap-1">
              <span className="text-ink-2">{currencySymbol(props.currency)}</span>
              <input inputMode="decimal" className={field} placeholder={cost.trim() === "" ? "0.00" : cost} value={bill} onChange={(e) => setBill(e.target.value)} />
            </span>
          </label>
        ) : null}
      </div>
      {kept ? (
        <p role="status" className="mb-3 text-[13px] text-ink-2">
          What you typed is kept. Press Cancel to leave without saving it.
        </p>
      ) : null}
      {error ? (
        <p role="alert" className="mb-3 text-[13px] text-red-600">
          {error}
        </p>
      ) : null}
      <div className="flex justify-end gap-2">
        <SecondaryButton onClick={props.onClose}>Cancel</SecondaryButton>
        <PrimaryButton disabled={blocked} onClick={save}>
          {expense ? "Save" : "Add expense"}
        </PrimaryButton>
      </div>
    </Modal>
  );
}
