import { useCallback, useEffect, useState } from "react";
import { formatMoney } from "../../domain/currency";
import { expenseTotals, rebillMinor, shortDay } from "../../domain/expenses";
import { rangeLabel } from "../../domain/rangeLabel";
import { deleteExpense, listExpenses, type Expense } from "../../ipc/expenses";
import { ExpenseDialog } from "./ExpenseDialog";

const icon = "flex h-6 w-6 items-center justify-center rounded text-ink-2 hover:bg-raise";
const cell = "px-2 py-1.5";

/**
 * The timesheet's expenses of one period, with their totals. Shown only to those who may see the
 * workspace's money; the screen makes that choice. `currency` is the workspace's billing currency:
 * new expenses are recorded in it and the totals are given in it.
 */
export function ExpensesCard({ workspaceId, startUnix, endUnix, currency }: { workspaceId: string; startUnix: number; endUnix: number; currency: string }) {
  const [rows, setRows] = useState<Expense[]>([]);
  const [editing, setEditing] = useState<Expense | "new" | null>(null);
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(() => {
    // A listing that fails shows as no expenses, the way the rest of the timesheet treats a missing figure.
    listExpenses(workspaceId, startUnix, endUnix).then(setRows, () => setRows([]));
  }, [workspaceId, startUnix, endUnix]);
  useEffect(reload, [reload]);

  function remove(id: string) {
    deleteExpense(id).then(
      () => {
        setError(null);
        reload();
      },
      (e: unknown) => setError(String(e)),
    );
  }

  return (
    <section aria-label="Expenses" className="rounded-xl border border-line bg-card p-4 text-[13px] text-ink">
      <header className="mb-3 flex items-center justify-between">
        <h2 className="text-[15px] font-semibold">Expenses</h2>
        <button type="button" className="rounded-md border border-line px-3 py-1 hover:bg-raise" onClick={() => setEditing("new")}>
          Add expense
        </button>
      </header>
      {error ? (
        <p role="alert" className="mb-2 text-red-600">
          {error}
        </p>
      ) : null}
      {rows.length === 0 ? (
        <p className="text-ink-2">No expenses logged in {rangeLabel(startUnix, endUnix).toLowerCase()}.</p>
      ) : (
        <table className="w-full">
          <thead className="text-left text-[12px] text-ink-2">
            <tr>
              <th className={cell}>Date</th>
              <th className={cell}>Description</th>
              <th className={`${cell} text-right`}>Cost</th>
              <th className={`${cell} text-right`}>Re-bill</th>
              <th className={cell}>
                <span className="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody className="divide-y divide-line">
            {rows.map((row) => {
              const rebill = rebillMinor(row);
              return (
                <tr key={row.id}>
                  <td className={`${cell} whitespace-nowrap`}>{shortDay(row.dateUnix)}</td>
                  <td className={cell}>{row.description === "" ? "(no description)" : row.description}</td>
                  <td className={`${cell} text-right tabular-nums`}>{formatMoney(row.amountMinor, row.currency)}</td>
                  <td className={`${cell} text-right tabular-nums`}>{rebill === null ? "-" : formatMoney(rebill, row.currency)}</td>
                  <td className={`${cell} w-[60px]`}>
                    <div className="flex justify-end gap-1">
                      <button type="button" aria-label="Edit expense" title="Edit expense" className={icon} onClick={() => setEditing(row)}>
                        <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
                          <path d="M4 20h4L19 9l-4-4L4 16v4z" />
                        </svg>
                      </button>
                      <button type="button" aria-label="Delete expense" title="Delete expense" className={icon} onClick={() => remove(row.id)}>
                        <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
                          <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14" />
                        </svg>
                      </button>
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
          <tfoot className="border-t border-line font-semibold">
            {expenseTotals(rows, currency).map((t) => (
              <tr key={t.currency}>
                <td className={cell} colSpan={2}>
                  Total
                </td>
                <td className={`${cell} text-right tabular-nums`}>{formatMoney(t.costMinor, t.currency)}</td>
                <td className={`${cell} text-right tabular-nums`}>{formatMoney(t.rebillMinor, t.currency)}</td>
                <td />
              </tr>
            ))}
          </tfoot>
        </table>
      )}
      {editing ? (
        <ExpenseDialog
          workspaceId={workspaceId}
          currency={currency}
          expense={editing === "new" ? null : editing}
          onSaved={() => {
            setEditing(null);
            reload();
          }}
          onClose={() => setEditing(null)}
        />
      ) : null}
    </section>
  );
}
