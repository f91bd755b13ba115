// The timesheet module's reads: a workspace's time entries for a range and its billing settings.
import { z } from "zod";
import { invoke } from "./bridge";

export const TimeEntrySchema = z.object({
  id: z.string(),
  categoryId: z.string(),
  categoryName: z.string(),
  chargeable: z.boolean(),
  startedAtUnix: z.number().int(),
  durationSeconds: z.number().int(),
  closed: z.boolean(),
  note: z.string().nullable(),
  account: z.string().nullable(),
  invoiceId: z.string().nullable(),
  projectId: z.string().nullable(),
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
    z.object({ rows: z.array(TimeEntrySchema), total: z.number().int(), workedSeconds: z.number().int() }),
  );

const CategoryRowSchema = z.object({
  categoryId: z.string(),
  name: z.string(),
  chargeable: z.boolean(),
  workedSeconds: z.number().int(),
  billedSeconds: z.number().int(),
  costMinor: z.number().int(),
  billableMinor: z.number().int(),
  plMinor: z.number().int(),
});
export const RangeSummarySchema = z.object({
  rows: z.array(CategoryRowSchema),
  totalWorkedSeconds: z.number().int(),
  totalCostMinor: z.number().int(),
  totalBillableMinor: z.number().int(),
  totalPlMinor: z.number().int(),
  entries: z.number().int(),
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
  retainerMinor: z.number().int().nullable().optional().transform((v) => v ?? null),
  incrementMinutes: z.number().int(),
  billingMode: z.string(),
  currency: z.string(),
  periodStart: z.string(),
  retainerBurnPct: z.number().int().nullable().optional().transform((v) => v ?? null),
});
export type BillingSettings = z.infer<typeof BillingSettingsSchema>;

export const getBillingSettings = (workspaceId: string) =>
  invoke("get_billing_settings", { workspaceId }, BillingSettingsSchema);

/** Asks where to save a PDF built in memory and writes it there; false when cancelled or not written. */
export const saveTimesheetPdf = (defaultName: string, dataBase64: string) => invoke("save_timesheet_pdf", { defaultName, dataBase64 }, z.boolean());

/** The same for an .xlsx workbook. */
export const saveTimesheetXlsx = (defaultName: string, dataBase64: string) => invoke("save_timesheet_xlsx", { defaultName, dataBase64 }, z.boolean());
