import { useEffect, useRef, useState } from "react";
import { accountPrefGet, accountPrefSet } from "../../ipc/account_prefs";
import { migrationSelfRun, migrationSelfStatus } from "../../ipc/sync_session";
import { syncPull } from "../../ipc/cloud_sync";
import { errorText } from "../../domain/format";
import { choiceMade, migratedCounts, migrationOffer, type MigrationOffer } from "../../domain/migration";
import { Splash } from "../../frame/Splash";
import { WithPomodoroPill } from "../timer/Pomodoro";

export interface OnboardingScreenProps {
  /** Called once onboarding is finished, at once when there is nothing to do. */
  onDone: () => void;
}

type Phase =
  | { kind: "checking" }
  | { kind: "offer"; offer: MigrationOffer; running: boolean; error: string | null }
  | { kind: "migrated"; workspaces: number | null; timeSegments: number | null };

const CHOICE_KEY = "mig_choice";

/** Offers to bring the account's data across from the earlier cloud, once; otherwise finishes at once. */
export function OnboardingScreen({ onDone }: OnboardingScreenProps) {
  const [phase, setPhase] = useState<Phase>({ kind: "checking" });
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    let live = true;
    void (async () => {
      const stored = await accountPrefGet(CHOICE_KEY).catch(() => null);
      if (choiceMade(stored)) {
        if (live) done.current();
        return;
      }
      let status: unknown;
      try {
        status = await migrationSelfStatus();
      } catch {
        // No status (offline, or a server without the earlier cloud) means nothing to bring across;
        // the offer comes back at the next start because no choice was stored.
        if (live) done.current();
        return;
      }
      const offer = migrationOffer(status);
      if (!live) return;
      if (offer) setPhase({ kind: "offer", offer, running: false, error: null });
      else done.current();
    })();
    return () => {
      live = false;
    };
  }, []);

  if (phase.kind === "checking")
    return (
      <WithPomodoroPill>
        <Splash />
      </WithPomodoroPill>
    );

  const bringAcross = async (offer: MigrationOffer) => {
    setPhase({ kind: "offer", offer, running: true, error: null });
    try {
      const report = await migrationSelfRun();
      await accountPrefSet(CHOICE_KEY, "migrated").catch(() => null);
      // The migrated rows arrive through the ordinary pull; the next sync cycle retries a failed one.
      await syncPull().catch(() => 0);
      setPhase({ kind: "migrated", ...migratedCounts(report) });
    } catch (e) {
      setPhase({ kind: "offer", offer, running: false, error: errorText(e) });
    }
  };

  const startFresh = async () => {
    await accountPrefSet(CHOICE_KEY, "fresh").catch(() => null);
    done.current();
  };

  return (
    <WithPomodoroPill>
      <div className="flex h-full items-center justify-center overflow-auto bg-app p-6 text-ink">
        <section className="w-full max-w-md space-y-4 rounded-xl border border-line bg-card p-6 shadow-sm" aria-labelledby="onboarding-title">
          {phase.kind === "offer" ? (
            <>
              <h1 id="onboarding-title" className="text-lg font-semibold">
                Bring your data across?
              </h1>
              <p className="text-sm text-ink-2">{offerText(phase.offer)}</p>
              {phase.error ? (
                <p role="alert" className="rounded-md bg-[var(--tint-red-bg)] px-3 py-2 text-sm text-[var(--tint-red-fg)]">
                  {phase.error}
                </p>
              ) : null}
              {phase.running ? (
                <p role="status" className="text-sm text-ink-2">
                  Bringing your data across…
                </p>
              ) : null}
              <div className="flex justify-end gap-2">
                <button type="button" className="rounded-md border border-line px-4 py-2 text-sm" disabled={phase.running} onClick={() => void startFresh()}>
                  Start fresh
                </button>
                <button
                  type="button"
                  className="rounded-md bg-primary px-4 py-2 text-sm font-semibold text-white disabled:opacity-50"
                  disabled={phase.running}
                  onClick={() => void bringAcross(phase.offer)}
                >
                  Bring my data across
                </button>
              </div>
            </>
          ) : (
            <>
              <h1 id="onboarding-title" className="text-lg font-semibold">
                Your data is here
              </h1>
              <p className="text-sm text-ink-2">{migratedText(phase.workspaces, phase.timeSegments)}</p>
              <div className="flex justify-end">
                <button type="button" className="rounded-md bg-primary px-4 py-2 text-sm font-semibold text-white" onClick={() => done.current()}>
                  Continue
                </button>
              </div>
            </>
          )}
        </section>
      </div>
    </WithPomodoroPill>
  );
}

function offerText(offer: MigrationOffer): string {
  const base = "Your account has data in the earlier Tovelin cloud";
  if (offer.workspaces === null) return `${base}.`;
  const parts = offer.active !== null && offer.archived !== null ? ` (${offer.active} active, ${offer.archived} archived)` : "";
  return `${base}: ${offer.workspaces} ${offer.workspaces === 1 ? "workspace" : "workspaces"}${parts}.`;
}

function migratedText(workspaces: number | null, timeSegments: number | null): string {
  const items = [
    workspaces !== null ? `${workspaces} ${workspaces === 1 ? "workspace" : "workspaces"}` : null,
    timeSegments !== null ? `${timeSegments} time ${timeSegments === 1 ? "record" : "records"}` : null,
  ].filter((x): x is string => x !== null);
  return items.length ? `Brought across: ${items.join(" and ")}.` : "Your data was brought across.";
}
