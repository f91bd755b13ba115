// Expenses of a workspace: the store's three commands.
import { z } from "zod";
import { invoke } from "./bridge";

export const ExpenseSchema = z.object({
  id: z.string(),
  workspaceId: z.string(),
  projectId: z.string().nullable(),
  categoryId: z.string().nullable(),
  dateUnix: z.number(),
  description: z.string(),
  amountMinor: z.number(),
  billable: z.boolean(),
  billAmountMinor: z.number().nullable(),
  currency: z.string(),
  invoiceId: z.string().nullable(),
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

