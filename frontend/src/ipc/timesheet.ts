// The timesheet module's reads: a workspace's time entries for a range and its billing settings.
import { z } from "zod/mini";
import { invoke } from "./bridge";

export const TimeEntrySchema = z.object({
  id: z.string(),
  categoryId: z.string(),
  categoryName: z.string(),
  chargeable: z.boolean(),
  startedAtUnix: z.int(),
  durationSeconds: z.int(),
  closed: z.boolean(),
  note: z.nullable(z.string()),
  account: z.nullable(z.string()),
  invoiceId: z.nullable(z.string()),
  projectId: z.nullable(z.string()),
});
export type TimeEntry = z.infer<typeof TimeEntrySchema>;

/** The workspace's entries that start in [startUnix, endUnix), in start order. */
export const listTimeEntries = (workspaceId: string, startUnix: number, endUnix: number) =>
  invoke("list_time_entries", { workspaceId, startUnix, endUnix }, z.array(TimeEntrySchema));

/** A page of the workspace's entries that start in [startUnix, endUnix), newest first, with their count and time in all. */
export const listTimeEntriesPage = (workspaceId: string, startUnix: number, endUnix: number, offset: number, limit: number) =>
  invoke(
    "list_time_entries",
    { workspaceId, startUnix, endUnix, offset, limit },
    z.object({ rows: z.array(TimeEntrySchema), total: z.int(), workedSeconds: z.int() }),
  );

const CategoryRowSchema = z.object({
  categoryId: z.string(),
  name: z.string(),
  chargeable: z.boolean(),
  workedSeconds: z.int(),
  billedSeconds: z.int(),
  costMinor: z.int(),
  billableMinor: z.int(),
  plMinor: z.int(),
});
export const RangeSummarySchema = z.object({
  rows: z.array(CategoryRowSchema),
  totalWorkedSeconds: z.int(),
  totalCostMinor: z.int(),
  totalBillableMinor: z.int(),
  totalPlMinor: z.int(),
  entries: z.int(),
  rateCurrencies: z.array(z.string()),
});
export type RangeSummary = z.infer<typeof RangeSummarySchema>;

/**
 * The range's figures, worked out once by the back end over every entry the viewer may see: by
 * category (most worked first) the worked and billed time, cost, billable and profit in minor
 * units at each entry's rate, with the totals.
 */
export const timesheetSummary = (workspaceId: string, startUnix: number, endUnix: number) =>
  invoke("list_time_entries", { workspaceId, startUnix, endUnix, summary: true }, RangeSummarySchema);

export const BillingSettingsSchema = z.object({
  retainerMinor: z.pipe(z.optional(z.nullable(z.int())), z.transform((v) => v ?? null)),
  incrementMinutes: z.int(),
  billingMode: z.string(),
  currency: z.string(),
  periodStart: z.string(),
  retainerBurnPct: z.pipe(z.optional(z.nullable(z.int())), z.transform((v) => v ?? null)),
});
export type BillingSettings = z.infer<typeof BillingSettingsSchema>;

export const getBillingSettings = (workspaceId: string) =>
  invoke("get_billing_settings", { workspaceId }, BillingSettingsSchema);

/** Asks where to save a PDF built in memory and writes it there; false when cancelled or not written. */
export const saveTimesheetPdf = (defaultName: string, dataBase64: string) => invoke("save_timesheet_pdf", { defaultName, dataBase64 }, z.boolean());

/** The same for an .xlsx workbook. */
export const saveTimesheetXlsx = (defaultName: string, dataBase64: string) => invoke("save_timesheet_xlsx", { defaultName, dataBase64 }, z.boolean());
