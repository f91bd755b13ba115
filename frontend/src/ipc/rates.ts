// The rate cards' commands (bands per workspace, person and category, each dated), the billing
// settings' write, the names of categories that are gone, and the roster as the rates screen reads it.
import { z } from "zod/mini";
import { invoke } from "./bridge";
import type { BillingSettings } from "./timesheet";

export const RateSchema = z.object({
  id: z.string(),
  workspaceId: z.nullable(z.string()),
  personId: z.string(),
  categoryId: z.nullable(z.string()),
  effectiveFrom: z.string(),
  costRate: z.nullable(z.number()),
  billRate: z.nullable(z.number()),
  currency: z.nullable(z.string()),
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
  activeMembers: z._default(z.optional(z.array(z.looseObject({ accountId: z.string() }))), []),
  // Former members carry no account id today; one is read when the roster gives it.
  inactive: z._default(
    z.optional(z.array(z.looseObject({ email: z._default(z.string(), ""), kind: z._default(z.string(), ""), accountId: z.optional(z.nullable(z.string())) }))),
    [],
  ),
});
export type RatesRoster = z.infer<typeof RatesRosterSchema>;

export const ratesRoster = (workspaceId: string) => invoke("team_roster", { workspaceId }, RatesRosterSchema);
