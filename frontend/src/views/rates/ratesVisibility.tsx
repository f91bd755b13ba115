import { useCallback, useEffect, useState } from "react";
import { seesDetails, type HomeMembership } from "../../domain/home";
import { useShellEvent } from "../../hooks/useShellEvent";
import { homeListWorkspaces, homeMemberships, type HomeWorkspaceRecord } from "../../ipc/home";
import { getBillingSettings } from "../../ipc/timesheet";
import type { SheetChoice } from "./RatesScreen";
import { onSettingsSaved } from "./settingsSaved";

// What Home needs to know about billing rates without the rates screen itself: whether the rail
// offers them, which sheets may be opened, and which workspaces hold a retainer.

interface Visible {
  workspaces: HomeWorkspaceRecord[];
  memberships: Map<string, HomeMembership>;
}

/** The workspaces and the user's memberships; memberships that cannot be read count as none. */
export async function readVisible(): Promise<Visible> {
  const workspaces = await homeListWorkspaces();
  const memberships = await homeMemberships().then(
    (list) => new Map(list.map((m) => [m.workspaceId, m])),
    () => new Map<string, HomeMembership>(),
  );
  return { workspaces, memberships };
}

/** The workspaces whose sheets the user may open: not archived, and seen in detail. */
export const sheetChoices = (v: Visible): SheetChoice[] =>
  v.workspaces.filter((w) => w.archivedAt == null && seesDetails(v.memberships.get(w.id))).map((w) => ({ id: w.id, name: w.name }));

/** Whether the Home rail offers "Billing Rates": some workspace may be seen in detail. */
export function useBillingRatesShown(): boolean {
  const [shown, setShown] = useState(false);
  const read = useCallback(() => {
    readVisible().then(
      (v) => setShown(v.workspaces.some((w) => seesDetails(v.memberships.get(w.id)))),
      () => setShown(false),
    );
  }, []);
  useEffect(read, [read]);
  useShellEvent("workspaces-changed", read);
  useShellEvent("sync-applied", read);
  return shown;
}

/**
 * Which of the given workspaces hold a retainer above 0, read again whenever a new list is given
 * and when the rates screen saves a workspace's settings. A workspace whose settings cannot be read
 * counts as holding none; one not yet read is absent from the map.
 */
export function useRetainers(workspaceIds: readonly string[]): ReadonlyMap<string, boolean> {
  const [held, setHeld] = useState<Map<string, boolean>>(new Map());
  const readOne = useCallback((id: string) => {
    getBillingSettings(id).then(
      (s) => setHeld((m) => new Map(m).set(id, (s.retainerMinor ?? 0) > 0)),
      () => setHeld((m) => new Map(m).set(id, false)),
    );
  }, []);
  useEffect(() => {
    for (const id of workspaceIds) readOne(id);
  }, [workspaceIds, readOne]);
  useEffect(() => onSettingsSaved(readOne), [readOne]);
  return held;
}

export const BillingIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <rect x="3" y="6" width="18" height="13" rx="2" />
    <path d="M3 10h18M7 15h4" />
  </svg>
);
