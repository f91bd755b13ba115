import { z } from "zod/mini";
import { invoke } from "./bridge";

export const ResolvedRateSchema = z.looseObject({
  costRate: z.optional(z.nullable(z.number())),
  billRate: z.optional(z.nullable(z.number())),
  currency: z.optional(z.nullable(z.string())),
  effectiveFrom: z.optional(z.nullable(z.string())),
});
export type ResolvedRate = z.infer<typeof ResolvedRateSchema>;

/** The rate that applies; every argument null asks for the account's default rate. */
export async function resolveRate(
  workspaceId: string | null,
  categoryId: string | null,
  date: string | null,
  personId: string | null,
): Promise<ResolvedRate | null> {
  return invoke("resolve_rate", { workspaceId, categoryId, date, personId }, z.nullable(ResolvedRateSchema));
}

export const RateCoverageSchema = z.looseObject({
  covered: z.boolean(),
  backdatedFrom: z.nullable(z.string()),
});
export type RateCoverage = z.infer<typeof RateCoverageSchema>;

/**
 * Whether a rate prices the day for the account's own time in a workspace and task; when none
 * does, the start of the band that could move back to the day, moved there when `apply` is true.
 */
export async function ensureRateCovers(workspaceId: string, categoryId: string, date: string, apply: boolean): Promise<RateCoverage> {
  return invoke("ensure_rate_covers", { workspaceId, categoryId, date, personId: null, apply }, RateCoverageSchema);
}

export async function setRate(
  workspaceId: string | null,
  categoryId: string | null,
  effectiveFrom: string,
  costRate: number | null,
  billRate: number | null,
  currency: string | null,
  personId: string | null = null,
): Promise<unknown> {
  return invoke(
    "set_rate",
    { workspaceId, categoryId, effectiveFrom, costRate, billRate, currency, personId },
    z.unknown(),
  );
}

export const CurrencyApplyOutcomeSchema = z.object({ n: z.int(), kept: z.int() });
export type CurrencyApplyOutcome = z.infer<typeof CurrencyApplyOutcomeSchema>;

export async function applyCurrencyToWorkspaces(from: string, to: string, apply: boolean): Promise<CurrencyApplyOutcome> {
  return invoke("apply_currency_to_workspaces", { from, to, apply }, CurrencyApplyOutcomeSchema);
}
