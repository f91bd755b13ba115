// Expenses of a workspace: the store's three commands.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const ExpenseSchema = z.object({
  id: z.string(),
  workspaceId: z.string(),
  projectId: z.nullable(z.string()),
  categoryId: z.nullable(z.string()),
  dateUnix: z.number(),
  description: z.string(),
  amountMinor: z.number(),
  billable: z.boolean(),
  billAmountMinor: z.nullable(z.number()),
  currency: z.string(),
  invoiceId: z.nullable(z.string()),
});
export type Expense = z.infer<typeof ExpenseSchema>;

/** What `save_expense` takes: without `id` it creates an expense, with one it overwrites that expense. */
export interface ExpenseInput {
  id?: string;
  workspaceId: string;
  projectId: string | null;
  categoryId: string | null;
  dateUnix: number;
  description: string;
  amountMinor: number;
  billable: boolean;
  billAmountMinor: number | null;
  currency: string;
}

export const saveExpense = (expense: ExpenseInput) => invoke("save_expense", { expense }, ExpenseSchema);

/** The expenses dated in [startUnix, endUnix), newest day first. */
export const listExpenses = (workspaceId: string, startUnix: number, endUnix: number) =>
  invoke("list_expenses", { workspaceId, startUnix, endUnix }, z.array(ExpenseSchema));

export const deleteExpense = (id: string) => invoke("delete_expense", { id }, z.null());

