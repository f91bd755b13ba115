// The rate cards' commands (bands per workspace, person and category, each dated), the billing
// settings' write, the names of categories that are gone, and the roster as the rates screen reads it.
import { z } from "zod";
import { invoke } from "./bridge";
import type { BillingSettings } from "./timesheet";

export const RateSchema = z.object({
  id: z.string(),
  workspaceId: z.string().nullable(),
  personId: z.string(),
  categoryId: z.string().nullable(),
  effectiveFrom: z.string(),
  costRate: z.number().nullable(),
  billRate: z.number().nullable(),
  currency: z.string().nullable(),
});
export type Rate = z.infer<typeof RateSchema>;

/** The user's own bands of one sheet: a workspace's, or the global sheet's when `workspaceId` is null. */
export const listRates = (workspaceId: string | null) =>
  invoke("list_rates", workspaceId === null ? {} : { workspaceId }, z.array(RateSchema));

/** Every person's bands in a workspace, by person, category and newest start first. */
export const listWorkspaceRatesAll = (workspaceId: string) =>
  invoke("list_workspace_rates_all", { workspaceId }, z.array(RateSchema));

export const deleteRate = (id: string) => invoke("delete_rate", { id }, z.unknown());

export const setBillingSettings = (workspaceId: string, settings: BillingSettings) =>
  invoke("set_billing_settings", { workspaceId, settings }, z.unknown());

export const CategoryNameSchema = z.object({ id: z.string(), name: z.string(), hidden: z.boolean() });
export type CategoryName = z.infer<typeof CategoryNameSchema>;

/** Names of categories by id, deleted ones included (flagged hidden); unknown ids are left out. */
export const categoryNames = (ids: string[]) => invoke("category_names", { ids }, z.array(CategoryNameSchema));

export const RatesRosterSchema = z.looseObject({
  activeMembers: z.array(z.looseObject({ accountId: z.string() })).optional().default([]),
  // Former members carry no account id today; one is read when the roster gives it.
  inactive: z
    .array(z.looseObject({ email: z.string().default(""), kind: z.string().default(""), accountId: z.string().nullable().optional() }))
    .optional()
    .default([]),
});
export type RatesRoster = z.infer<typeof RatesRosterSchema>;

export const ratesRoster = (workspaceId: string) => invoke("team_roster", { workspaceId }, RatesRosterSchema);
