import { greeting, trackedTotal, type ViewMode } from "../../domain/home";

/** The greeting over the cards: the date, how many workspaces are active or archived, and the time tracked today. */
export function HomeHeader({
  now,
  firstName,
  view,
  activeCount,
  attentionCount,
  archivedCount,
  syncing,
  totalSeconds,
  offline = false,
}: {
  now: Date;
  firstName: string;
  view: ViewMode;
  activeCount: number;
  attentionCount: number;
  archivedCount: number;
  /** The workspaces and time are still arriving from the cloud. */
  syncing: boolean;
  totalSeconds: number;
  /** The service cannot be reached: shared workspaces are shown as last seen. */
  offline?: boolean;
}) {
  return (
    <div className="flex items-start justify-between px-8 pt-6">
      <div>
        <h1 className="sr-only">Home</h1>
        <h2 className="text-2xl font-semibold">{greeting(now.getHours(), firstName)}</h2>
        {offline ? (
          <p role="status" className="text-sm font-medium text-[var(--tint-red-fg)]">
            Offline - Tovelin cannot reach its service. Shared workspaces show your access as last seen; changes wait until you are back online.
          </p>
        ) : null}
        <p className="text-sm text-ink-2">
          {view === "active"
            ? `${now.toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" })} · ${activeCount} active${
                attentionCount ? ` · ${attentionCount} need your attention` : ""
              }`
            : `${archivedCount} archived`}
        </p>
      </div>
      {syncing ? (
        <span title="Your Workspaces and time are arriving from the cloud" className="ml-auto mr-4 self-center rounded-full bg-card px-3 py-1 text-xs text-ink-2">
          Syncing your workspaces…
        </span>
      ) : null}
      {totalSeconds > 0 ? (
        <div className="text-right">
          <div className="text-xl font-semibold">{trackedTotal(totalSeconds)}</div>
          <div className="text-xs text-ink-3">tracked today</div>
        </div>
      ) : null}
    </div>
  );
}
