import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { inputClass, plainButton } from "../../components/controls";
import { WindowedList } from "../../components/WindowedList";
import { shownText } from "../../domain/othersText";
import { OthersText } from "../../components/OthersText";
import { Modal } from "../../components/dialog/Modal";
import { daysUntil, dueLabel, isOpenStage, sharedCurrency, STAGE_INFO, sumsLine, wholeMoney } from "../../domain/contactsView";
import { useShellEvent } from "../../hooks/useShellEvent";
import { getAppSettings } from "../../ipc/app_settings";
import { ownerText, type RosterPerson } from "../../domain/dealClient";
import { DEAL_PAGE_MAX, dealSave, dealsBoard, type Deal, type DealBoard, type DealColumn } from "../../ipc/contacts";
import { getInvoiceSettings } from "../../ipc/invoice_settings";
import { syncSession } from "../../ipc/sync_session";
import { teamMemberships, teamRosterOf, type Membership } from "../../ipc/teams";
import { funnelAllowed } from "../../domain/teams";
import { openWorkspace } from "../../ipc/workspace_window";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";
import { Confetti } from "./Confetti";
import { DealEditor } from "./DealEditor";
import { useContactNames } from "./useContactNames";
import { dealInput } from "./winDeal";
import { WonDialog } from "./WonDialog";
import { dateTimeText } from "../../domain/intlFormats";

export { funnelAllowed };

function LostDialog({ deal, onClose }: { deal: Deal; onClose: () => void }) {
  const [reason, setReason] = useState("");
  const [error, setError] = useState<string | null>(null);
  return (
    <Modal label="Mark as lost" onBackdrop={onClose}>
      <div className="flex w-96 flex-col gap-2 p-4 text-sm">
        <h2 className="text-lg font-semibold">
          {'Mark "'}
          <OthersText text={deal.title} />
          {'" as lost'}
        </h2>
        <label className="flex flex-col">
          Why? (helps you spot patterns)
          <input className={inputClass} value={reason} onChange={(e) => setReason(e.target.value)} />
        </label>
        <div className="flex gap-1">
          {["Price", "Timing", "Went elsewhere", "No response"].map((r) => (
            <button className={plainButton} key={r} type="button" onClick={() => setReason(r)}>
              {r}
            </button>
          ))}
        </div>
        {error ? <p className="text-red-600">{error}</p> : null}
        <button className={plainButton}
          type="button"
          onClick={() => dealSave(dealInput(deal, { stage: "lost", lostReason: reason.trim() || null })).then(onClose, (e: unknown) => setError(String(e)))}
        >
          Mark as lost
        </button>
        <button className={plainButton} type="button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

const DRAG_START = 6;

/** Cards of a column read at a time; the column draws only those on screen. */
export const DEAL_PAGE = 50;
/** A card's height before it is measured. */
const CARD_HEIGHT = 96;

const EMPTY_BOARD: DealBoard = { columns: [], currencies: [], next: null };

/** A column's later page joined to what it holds: a deal moved up by a reload is not shown twice. */
function joinPage(held: DealColumn, page: DealColumn): DealColumn {
  const seen = new Set(held.deals.map((d) => d.id));
  return { ...page, offset: 0, deals: [...held.deals, ...page.deals.filter((d) => !seen.has(d.id))] };
}

/** The pipeline page of one workspace window: a column per stage, deals dragged between them. */
export function PipelineView({ workspaceId }: { workspaceId: string }) {
  const [membership, setMembership] = useState<Membership | undefined>(undefined);
  const [board, setBoard] = useState<DealBoard>(EMPTY_BOARD);
  const [reads, setReads] = useState(0);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [roster, setRoster] = useState<RosterPerson[]>([]);
  const [me, setMe] = useState<string | null>(null);
  const [currency, setCurrency] = useState("GBP");
  const [heatMap, setHeatMap] = useState(false);
  const [editing, setEditing] = useState<Deal | "new" | null>(null);
  const [closing, setClosing] = useState<{ deal: Deal; to: "won" | "lost" } | null>(null);
  const [drag, setDrag] = useState<{ deal: Deal; over: string | null } | null>(null);
  const press = useRef<{ deal: Deal; x: number; y: number; dragging: boolean } | null>(null);

  // How many cards the longest column holds, so a reload keeps what was scrolled to.
  const held = useRef(DEAL_PAGE);
  const loading = useRef(new Set<string>());
  const reload = useCallback(() => {
    dealsBoard(workspaceId, { limit: Math.min(DEAL_PAGE_MAX, Math.max(DEAL_PAGE, held.current)) }).then(setBoard, () => undefined);
    setReads((n) => n + 1);
    listWorkspaces().then(setWorkspaces, () => undefined);
  }, [workspaceId]);
  useEffect(() => {
    reload();
    // Without a roster there is no teammate to pick; without a session nobody counts as the user.
    teamRosterOf(workspaceId).then((r) => setRoster(r.activeMembers), () => undefined);
    syncSession().then((s) => setMe(s?.accountId ?? null), () => undefined);
    teamMemberships().then((all) => setMembership(all.find((m) => m.workspaceId === workspaceId)), () => undefined);
    getInvoiceSettings().then((s) => setCurrency(s.defaultCurrency || "GBP"), () => undefined);
    getAppSettings().then((s) => setHeatMap(s.heatMapEnabled), () => undefined);
    const timer = setInterval(reload, 15_000);
    return () => clearInterval(timer);
  }, [workspaceId, reload]);
  useShellEvent(`deals-changed-${workspaceId}`, reload);
  const linked = useMemo(() => board.columns.flatMap((c) => c.deals.map((d) => d.contactId)), [board]);
  const names = useContactNames(linked, reads);

  // The next page of one column, asked for when its drawn cards come near the end of what it holds:
  // read after the last card held, so it starts there in the back end's index instead of stepping
  // over every card before it, and a card moved out of the column meanwhile makes it skip none.
  const loadMore = useCallback(
    (stage: string, from: number, last: Deal | undefined) => {
      if (loading.current.has(stage)) return;
      loading.current.add(stage);
      const after = last ? { stageChangedAt: last.stageChangedAt, id: last.id } : undefined;
      dealsBoard(workspaceId, { stage, offset: from, limit: DEAL_PAGE, after })
        .then(
          (page) => {
            const got = page.columns[0];
            if (!got) return;
            setBoard((b) => {
              const columns = b.columns.map((c) => (c.stage === stage ? joinPage(c, got) : c));
              held.current = Math.max(held.current, ...columns.map((c) => c.deals.length));
              return { ...b, columns };
            });
          },
          () => undefined,
        )
        .finally(() => loading.current.delete(stage));
    },
    [workspaceId],
  );

  if (!funnelAllowed(membership))
    return (
      <div className="p-6">
        <h1 className="text-lg font-semibold">The Funnel is opt-in here</h1>
        <p>This Workspace's sales pipeline is managed by its owner. Ask them to enable Funnel for you in Team Admin.</p>
      </div>
    );

  const shared = sharedCurrency(board.currencies, currency);
  const columnOf = (stage: string) => board.columns.find((c) => c.stage === stage);
  const open = board.columns.filter((c) => isOpenStage(c.stage));
  const openCount = open.reduce((n, c) => n + c.total, 0);
  const inPlay = sumsLine(
    open.reduce((n, c) => n + c.onceMinor, 0),
    open.reduce((n, c) => n + c.monthlyMinor, 0),
    shared,
  );
  const wonColumn = columnOf("won");
  const wonLine = wonColumn ? sumsLine(wonColumn.onceMinor, wonColumn.monthlyMinor, shared) : "";
  const next = board.next;
  const today = new Date();
  const now = Math.floor(Date.now() / 1000);

  function drop(deal: Deal, stage: string) {
    if (stage === deal.stage) return;
    if (stage === "won" || stage === "lost") setClosing({ deal, to: stage });
    else dealSave(dealInput(deal, { stage })).then(reload, () => undefined);
  }

  function onPointerMove(e: React.PointerEvent) {
    const p = press.current;
    if (!p) return;
    if (!p.dragging && Math.hypot(e.clientX - p.x, e.clientY - p.y) >= DRAG_START) p.dragging = true;
    if (p.dragging) {
      const under = document.elementFromPoint?.(e.clientX, e.clientY)?.closest("[data-stage]");
      setDrag({ deal: p.deal, over: under?.getAttribute("data-stage") ?? null });
    }
  }

  function onPointerUp(e: React.PointerEvent) {
    const p = press.current;
    press.current = null;
    if (!p) return;
    if (!p.dragging) {
      setEditing(p.deal);
      return;
    }
    const under = document.elementFromPoint?.(e.clientX, e.clientY)?.closest("[data-stage]");
    const stage = under?.getAttribute("data-stage") ?? drag?.over ?? null;
    setDrag(null);
    if (stage) drop(p.deal, stage);
  }

  const contactName = (id: string | null) => (id ? (names.get(id) ?? null) : null);
  const teammates = roster.filter((p) => p.accountId !== me);

  return (
    <div className="flex h-screen flex-col gap-3 p-4" onPointerMove={onPointerMove} onPointerUp={onPointerUp}>
      <header className="flex items-center gap-4">
        <h1 className="text-lg font-semibold">Pipeline</h1>
        <span>Open {openCount}</span>
        <span>In play {inPlay || "0"}</span>
        {wonLine ? <span>Won {wonLine}</span> : null}
        {next && next.nextStepDate ? (
          <button className={plainButton} type="button" onClick={() => setEditing(next)}>
            Next action · {dueLabel(daysUntil(next.nextStepDate, today))} · <OthersText text={next.nextStep} /> · <OthersText text={next.title} /> ·{" "}
            {dateTimeText(new Date(`${next.nextStepDate}T00:00:00`), undefined, { day: "numeric", month: "short" })}
          </button>
        ) : null}
        <span className="flex-1" />
        <button className={plainButton} type="button" onClick={() => setEditing("new")}>
          New deal
        </button>
      </header>
      <div className="grid min-h-0 flex-1 select-none grid-cols-5 gap-2">
        {STAGE_INFO.map((s) => {
          const column = columnOf(s.stage);
          const cards = column?.deals ?? [];
          const count = column?.total ?? 0;
          const total = column ? sumsLine(column.onceMinor, column.monthlyMinor, shared) : "";
          return (
            <section
              key={s.stage}
              data-stage={s.stage}
              aria-label={s.label}
              className={`flex min-h-0 flex-col gap-2 rounded p-2 ${drag?.over === s.stage ? "ring-2" : ""}`}
              style={{ borderTop: `3px solid ${s.colour}` }}
            >
              <h2 className="font-semibold">
                {s.label} {count} {total ? `· ${total}` : ""}
              </h2>
              {count === 0 ? <p className="text-muted">{s.stage === "lead" ? "New prospects land here" : "Drag deals here"}</p> : null}
              <WindowedList
                label={`${s.label} deals`}
                role="list"
                className="min-h-0 flex-1"
                items={cards}
                itemKey={(d) => d.id}
                rowHeight={CARD_HEIGHT}
                measure
                totalItems={count}
                onNearEnd={cards.length < count ? () => loadMore(s.stage, cards.length, cards.at(-1)) : undefined}
                onWantAll={() => loadMore(s.stage, cards.length, cards.at(-1))}
                onActivate={(d) => setEditing(d)}
                renderItem={(d) => {
                const days = d.stageChangedAt > 0 ? Math.floor((now - d.stageChangedAt) / 86400) : 0;
                const value = d.valueMinor ? `${wholeMoney(d.valueMinor, d.currency ?? currency)}${d.valueCadence === "monthly" ? "/mo" : ""}` : null;
                const overdue = d.nextStepDate !== null && daysUntil(d.nextStepDate, today) < 0;
                const owner = ownerText(d.assignee, roster, me);
                return (
                  <article
                    aria-label={shownText(d.title)}
                    className="mb-2 cursor-grab rounded border p-2 text-sm"
                    onPointerDown={(e) => {
                      press.current = { deal: d, x: e.clientX, y: e.clientY, dragging: false };
                    }}
                  >
                    <p className="font-semibold">
                      <OthersText text={d.title} />
                      {heatMap && isOpenStage(d.stage) && days >= 7 ? (
                        <span title={`In this stage for ${days} days`} className={days >= 14 ? " text-amber-600" : ""}>
                          {" "}
                          {days}d
                        </span>
                      ) : null}
                    </p>
                    <p>{[value, contactName(d.contactId), d.company].filter(Boolean).join(" · ")}</p>
                    {isOpenStage(d.stage) ? (
                      <p>
                        {d.clientWorkspaceId ? "Existing client · " : ""}
                        {d.nextStep ? (
                          <>
                            {d.nextStep}
                            {owner ? ` · ${owner}` : ""} · <span className={overdue ? "text-red-600" : ""}>{d.nextStepDate}</span>
                          </>
                        ) : (
                          "No next step"
                        )}
                      </p>
                    ) : null}
                    {d.stage === "won" ? (
                      <p>
                        Closed won
                        {d.clientWorkspaceId ? (
                          <>
                            {" · "}
                            <button className={plainButton}
                              type="button"
                              // A press on the link is not the start of a drag nor a click that opens the editor.
                              onPointerDown={(e) => e.stopPropagation()}
                              onPointerUp={(e) => e.stopPropagation()}
                              onClick={() => void openWorkspace(d.clientWorkspaceId ?? "").catch(() => undefined)}
                            >
                              Open client Workspace
                            </button>
                          </>
                        ) : null}
                      </p>
                    ) : null}
                    {d.stage === "lost" && d.lostReason ? <p>{d.lostReason}</p> : null}
                  </article>
                );
                }}
              />
            </section>
          );
        })}
      </div>
      {drag ? (
        <div className="pointer-events-none fixed bottom-4 left-4 rounded bg-card p-2 shadow">
          <OthersText text={drag.deal.title} />
        </div>
      ) : null}
      {editing ? (
        <DealEditor
          workspaceId={workspaceId}
          deal={editing === "new" ? null : editing}
          workspaces={workspaces}
          roster={teammates}
          myAccountId={me}
          currency={shared}
          onClose={() => {
            setEditing(null);
            reload();
          }}
        />
      ) : null}
      {closing?.to === "lost" ? (
        <LostDialog
          deal={closing.deal}
          onClose={() => {
            setClosing(null);
            reload();
          }}
        />
      ) : null}
      {closing?.to === "won" ? <Confetti /> : null}
      {closing?.to === "won" ? (
        <WonDialog
          deal={closing.deal}
          onClose={() => {
            setClosing(null);
            reload();
          }}
        />
      ) : null}
    </div>
  );
}
