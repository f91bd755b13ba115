// What the timesheet screen reads: who is looking and the workspace's settings (everything else
// waits for these), the category names, the period's figures, and what only an owner or admin sees.
import { useEffect, useRef, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { listCategories } from "../../ipc/timer";
import type { BillingSettings } from "../../ipc/timesheet";
import { monthAbbr, type Period } from "../../domain/billingPeriods";
import type { RosterPerson } from "../../domain/timesheet";
import {
  firstMemberView,
  loadPeriod,
  loadRates,
  loadRoster,
  loadTrend,
  memberByMemberships,
  settingsOf,
  signedInAccount,
  type PeriodData,
  type Rates,
  type Trend,
} from "./timesheetData";

export interface TimesheetContext {
  workspaceId: string;
  settings: BillingSettings;
  account: string | null;
  member: boolean;
  confirm: boolean;
}

const ignore = () => undefined;

/** Who is looking and the workspace's settings; a new workspace clears them and the period's figures first. */
export function useTimesheetContext(workspaceId: string | null, setData: (data: PeriodData | null) => void) {
  const [ctx, setCtx] = useState<TimesheetContext | null>(null);
  useEffect(() => {
    setCtx(null);
    setData(null);
    if (!workspaceId) return undefined;
    let live = true;
    void Promise.all([signedInAccount(), settingsOf(workspaceId), firstMemberView(workspaceId)]).then(([account, settings, role]) => {
      if (live) setCtx({ workspaceId, settings, account, member: role.member, confirm: role.confirm });
    });
    return () => {
      live = false;
    };
  }, [workspaceId, setData]);

  // The cached role map may lag behind the memberships; when they disagree, load once more with the other view.
  useEffect(() => {
    if (!ctx?.confirm) return undefined;
    let live = true;
    void memberByMemberships(ctx.workspaceId).then((member) => {
      if (!live) return;
      setCtx((c) => (c && c.workspaceId === ctx.workspaceId && c.member !== member ? { ...c, confirm: false, member } : c));
    });
    return () => {
      live = false;
    };
  }, [ctx?.confirm, ctx?.workspaceId]);
  return ctx;
}

/** The workspace's category names by id, read again on every "categories-changed". */
export function useCategoryNames(workspaceId: string | null) {
  const [categoryNames, setCategoryNames] = useState<Map<string, string>>(new Map());
  const reloadCategories = () => {
    if (!workspaceId) return;
    listCategories(workspaceId).then((list) => setCategoryNames(new Map(list.map((c) => [c.id, c.name]))), ignore);
  };
  useEffect(reloadCategories, [workspaceId]);
  useShellEvent("categories-changed", reloadCategories);
  return categoryNames;
}

/**
 * The period's figures, read while the summary shows (`ctx` null otherwise); the error of a
 * failed read, or null. The period is identified by its key and range; the object itself may be
 * rebuilt with the same ones, so it is read as it is when a key changes.
 */
export function usePeriodData(ctx: TimesheetContext | null, selected: Period | null, setData: (data: PeriodData | null) => void) {
  const [loadError, setLoadError] = useState<string | null>(null);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  useEffect(() => {
    const selected = selectedRef.current;
    if (!ctx || !selected) return undefined;
    let live = true;
    setLoadError(null);
    loadPeriod(ctx.workspaceId, selected, { member: ctx.member, account: ctx.account }).then(
      (d) => live && setData(d),
      (e: unknown) => {
        if (!live) return;
        setData(null);
        setLoadError(typeof e === "string" ? e : String(e));
      },
    );
    return () => {
      live = false;
    };
  }, [ctx, selected?.key, selected?.startUnix, selected?.endUnix, setData]);
  return loadError;
}

/** What only an owner or admin sees, while the summary shows: target and workspace rates, the roster and the monthly trend. */
export function useOwnerFigures(ctx: TimesheetContext | null, months: Period[]) {
  const [rates, setRates] = useState<Rates>({ target: null, workspace: null });
  const [roster, setRoster] = useState<RosterPerson[]>([]);
  const [trend, setTrend] = useState<Trend | null>(null);
  const monthsKey = months.map((m) => m.key).join(",");
  const monthsRef = useRef(months);
  monthsRef.current = months;
  useEffect(() => {
    const months = monthsRef.current;
    setTrend(null);
    setRoster([]);
    setRates({ target: null, workspace: null });
    if (!ctx || ctx.member) return undefined;
    let live = true;
    void loadRates(ctx.workspaceId).then((r) => live && setRates(r));
    void loadRoster(ctx.workspaceId).then((r) => live && setRoster(r));
    if (months.length > 1) {
      loadTrend(ctx.workspaceId, months, (p) => monthAbbr(Number(p.key.split("-")[2]))).then(
        (t) => live && setTrend(t),
        () => live && setTrend(null),
      );
    }
    return () => {
      live = false;
    };
  }, [ctx, monthsKey]);
  return { rates, roster, trend };
}
