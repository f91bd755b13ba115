// What the invoices screen reads once per workspace: the workspace, its billing settings, who bills
// whom and the remembered payment terms. Optional reads fall back to empty.
import { useEffect, useState } from "react";
import { accountPrefGet } from "../../ipc/account_prefs";
import { workspaceOwnerName } from "../../ipc/invoices";
import { syncSession } from "../../ipc/sync_session";
import { teamMemberships } from "../../ipc/teams";
import { getBillingSettings } from "../../ipc/timesheet";
import { getWorkspace } from "../../ipc/workspaces";
import { parsePeriodRule, type PeriodRule } from "../../domain/billingPeriods";

export interface InvoicesContext {
  workspaceName: string;
  colour: string | null;
  currency: string;
  retainerMinor: number;
  rule: PeriodRule;
  memberMode: boolean;
  isAdmin: boolean;
  accountId: string;
  ownerName: string | null;
  termsText: string;
  /** Whether `termsText` is the workspace's remembered terms yet (it starts as the default). */
  termsLoaded: boolean;
}

export const termsKey = (workspaceId: string) => `invoice_terms_days.${workspaceId}`;

const ignore = <T,>(p: Promise<T>, fallback: T): Promise<T> => p.catch(() => fallback);

export function useInvoicesContext(workspaceId: string): InvoicesContext {
  const [ctx, setCtx] = useState<InvoicesContext>({
    workspaceName: "",
    colour: null,
    currency: "GBP",
    retainerMinor: 0,
    rule: parsePeriodRule("first-of-month"),
    memberMode: false,
    isAdmin: false,
    accountId: "",
    ownerName: null,
    termsText: "30",
    termsLoaded: false,
  });
  useEffect(() => {
    let live = true;
    const patch = (p: Partial<InvoicesContext>) => live && setCtx((c) => ({ ...c, ...p }));
    getWorkspace(workspaceId).then(
      (w) => patch({ workspaceName: w.name, colour: typeof w.colour === "string" ? w.colour : null }),
      () => undefined,
    );
    getBillingSettings(workspaceId).then(
      (s) => patch({ currency: s.currency || "GBP", retainerMinor: s.retainerMinor ?? 0, rule: parsePeriodRule(s.periodStart) }),
      () => undefined,
    );
    ignore(accountPrefGet(termsKey(workspaceId)), null).then((v) => patch({ termsText: v && v.trim() !== "" ? v : "30", termsLoaded: true }));
    ignore(teamMemberships(), []).then(async (memberships) => {
      const role = memberships.find((m) => m.workspaceId === workspaceId)?.role;
      const memberMode = role !== undefined && role !== "owner";
      patch({ memberMode, isAdmin: role === "admin" });
      if (!memberMode) return;
      const [session, ownerName] = await Promise.all([ignore(syncSession(), null), ignore(workspaceOwnerName(workspaceId), null)]);
      patch({ accountId: session?.accountId ?? "", ownerName });
    });
    return () => {
      live = false;
    };
  }, [workspaceId]);
  return ctx;
}
