import { useEffect, useRef, useState } from "react";
import { formatTimeToday, initialsOf } from "../../domain/format";
import { attentionTooltip, mailTooltip, openSubsLine } from "../../domain/home";
import { BellIcon, CameraIcon, MailIcon, MicIcon, SpeakerIcon, TrashIcon } from "./Icons";

import type { CardProps, WorkspacePage } from "./workspaceCardTypes";

export type { CardLive, CardProps, WorkspacePage } from "./workspaceCardTypes";

function liveMinutes(since: number, now: number): string {
  const minutes = Math.max(1, Math.floor((now - since) / 60000));
  return minutes >= 60 ? `${Math.floor(minutes / 60)}h ${minutes % 60}m` : `${minutes}m`;
}

const footerButton = "rounded-md px-1.5 py-1 text-xs hover:bg-raise";
const menuItem = "block w-full rounded px-2 py-1 text-left hover:bg-raise";
// The menu's height with its page entries, so that one opened low in the window stays inside it.
const MENU_HEIGHT = 240;

export function WorkspaceCard(p: CardProps) {
  const w = p.workspace;
  const colour = w.colour || "#534AB7";
  const [logoFailed, setLogoFailed] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [repairing, setRepairing] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const menuRef = useRef<HTMLDivElement>(null);
  const isLive = p.live !== null;

  useEffect(() => {
    if (!isLive) return;
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, [isLive]);

  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if (!repairing && !menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu, repairing]);

  const attention = p.due.own + p.due.subs.reduce((n, s) => n + s.count, 0) + p.chat;
  // Null when time tracking cannot tell: the card then says nothing about today.
  const seconds = w.timeTodaySeconds ?? null;
  const subsLine = !p.open ? openSubsLine(p.openSubs) : null;
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
  const teamButton =
    p.team && p.onTeam ? (
      <button type="button" className={`${footerButton} shrink-0 font-medium text-primary-text`} title={p.team.title} onClick={p.onTeam}>
        {p.team.label}
        {p.team.counts ? <span className="ml-1 font-normal text-ink-3">{p.team.counts}</span> : null}
      </button>
    ) : null;
  const openPage = (page: WorkspacePage) => {
    setMenu(null);
    p.onOpenPage?.(page);
  };

  // The workspace's own pages, offered whether or not its windows are open.
  const pageButtons = (
    <>
      <button type="button" className={footerButton} onClick={p.onTimesheets}>
        Timesheets
      </button>
      <button type="button" className={footerButton} onClick={p.onCalendar}>
        Calendar
      </button>
      {p.detail ? (
        <button type="button" className={footerButton} onClick={p.onSettings}>
          Workspace settings
        </button>
      ) : null}
    </>
  );
  return (
    <div
      role="group"
      aria-label={w.name}
      title={p.archived ? `${w.name} (archived)` : `Open ${w.name}`}
      data-workspace-id={w.id}
      className={`relative flex h-full cursor-pointer select-none flex-col rounded-xl bg-card p-4 shadow-sm transition-transform duration-[120ms] ${
        p.archived ? "opacity-85" : ""
      } ${p.dragging ? "opacity-40 outline-2 outline-dashed outline-ink-3" : ""} ${p.nestTarget ? "outline-2 outline-dashed outline-primary animate-pulse" : ""}`}
      style={{
        borderTop: `3px solid ${isLive ? "#e03131" : colour}`,
        borderBottom: `3px solid ${isLive ? "#e03131" : colour}`,
        boxShadow: p.open || p.openSubs.length ? `0 0 0 2px ${colour}55` : undefined,
      }}
      onPointerDown={p.onPointerDown}
      onClick={() => {
        if (p.consumeDragClick?.()) return;
        if (!p.archived) p.onOpen();
      }}
      onContextMenu={(e) => {
        if (p.archived) return;
        e.preventDefault();
        setMenu({ x: Math.min(e.clientX, window.innerWidth - 260), y: Math.min(e.clientY, window.innerHeight - MENU_HEIGHT) });
      }}
    >
      <div className="flex items-start gap-3">
        <div className="relative shrink-0">
          {w.logo && !logoFailed ? (
            <img src={w.logo} alt="" className="h-[62px] w-[62px] rounded-lg object-contain" onError={() => setLogoFailed(true)} />
          ) : (
            <div className="flex h-[62px] w-[62px] items-center justify-center rounded-lg text-xl font-semibold" style={{ background: `${colour}26`, color: colour }}>
              {initialsOf(w.name)}
            </div>
          )}
          {isLive ? <span className="absolute -right-1 -top-1 h-3 w-3 animate-recording rounded-full bg-[#e03131]" /> : null}
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate font-semibold">{w.name}</div>
          {p.subNote ? <div className="text-xs text-ink-3">{p.subNote}</div> : null}
          <div className="text-xs text-ink-2">
            {p.open ? (
              `Open now${seconds !== null && seconds > 0 ? ` · ${formatTimeToday(seconds)}` : ""}`
            ) : subsLine ? (
              <button
                type="button"
                className="underline"
                title="Bring the open sub-workspace's windows forward"
                onClick={(e) => {
                  stop(e);
                  p.onFocusSubs();
                }}
              >
                {subsLine}
              </button>
            ) : seconds !== null ? (
              formatTimeToday(seconds)
            ) : null}
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1 text-xs">
          {p.audible && !isLive ? (
            <span title="Playing audio" aria-label="Playing audio">
              <SpeakerIcon />
            </span>
          ) : null}
          {isLive ? (
            <button
              type="button"
              title="Go to the tab using your camera or microphone"
              className="rounded bg-[#e03131] px-1 font-bold text-white"
              onClick={(e) => {
                stop(e);
                p.onGoLive();
              }}
            >
              LIVE
            </button>
          ) : null}
          {p.ownActions && !p.archived ? (
            <button
              type="button"
              aria-pressed={p.starred}
              title={p.starred ? "Priority Workspace - click to unstar" : "Make this a Priority Workspace"}
              aria-label={p.starred ? "Priority Workspace - click to unstar" : "Make this a Priority Workspace"}
              className={p.starred ? "text-brand" : "text-ink-3"}
              onPointerDown={stop}
              onClick={(e) => {
                stop(e);
                p.onToggleStar();
              }}
            >
              {p.starred ? "★" : "☆"}
            </button>
          ) : null}
          {p.isDefault ? <span title="Default Workspace">✓</span> : null}
          {p.mail > 0 ? (
            <span className="flex items-center gap-0.5" title={mailTooltip(p.mail)}>
              <MailIcon /> {p.mail}
            </span>
          ) : null}
          {attention > 0 ? (
            <span className="flex items-center gap-0.5" title={attentionTooltip(p.due.own, p.due.subs, p.chat)}>
              <BellIcon /> {attention}
            </span>
          ) : null}
        </div>
      </div>

      <div className="my-3 flex-1">
        {p.live && !p.live.dismissed ? (
          <div
            className="rounded-md border border-[#e03131] p-2 text-xs text-[#e03131]"
            title="Go to the tab using your camera or microphone"
            onClick={(e) => {
              stop(e);
              p.onGoLive();
            }}
          >
            <div className="flex items-center gap-1 font-semibold">
              {p.live.cam ? <CameraIcon /> : null}
              {p.live.mic ? <MicIcon /> : null}
              {p.live.cam && p.live.mic ? "Camera & mic are live" : p.live.cam ? "Camera is live" : "Mic is live"}
            </div>
            <div>{`Recording this workspace · ${liveMinutes(p.live.since, now)}`}</div>
            <div className="mt-1 flex gap-2">
              <button
                type="button"
                className="underline"
                onClick={(e) => {
                  stop(e);
                  p.onTurnOffLive();
                }}
              >
                Turn off
              </button>
              <button
                type="button"
                className="underline"
                title="Hide this warning - devices stay live"
                onClick={(e) => {
                  stop(e);
                  p.onDismissLive();
                }}
              >
                Dismiss
              </button>
            </div>
          </div>
        ) : null}
        {!(p.live && !p.live.dismissed) && p.onSetRetainer ? (
          <button
            type="button"
            className="mb-2 text-xs text-ink-2"
            onPointerDown={stop}
            onClick={(e) => {
              stop(e);
              p.onSetRetainer?.();
            }}
          >
            No budget set · <span className="text-brand-text">Set a retainer</span>
          </button>
        ) : null}
        {!(p.live && !p.live.dismissed) && p.subs.length ? (
          <div className="flex gap-2 text-xs">
            {p.subs.slice(0, 2).map((s) => (
              <div key={s.id} className="flex min-w-0 items-center gap-1 rounded-md bg-raise px-2 py-1">
                <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: s.colour || "#534AB7" }} />
                <span className="truncate">{s.name}</span>
              </div>
            ))}
            {p.subs.length > 2 ? <span className="self-center text-ink-3">{`+${p.subs.length - 2} more nested`}</span> : null}
          </div>
        ) : null}
      </div>

      {/* An empty title keeps the card's "Open ..." tooltip off these buttons: they do something else,
          and a tooltip shown at the click stayed drawn over the dialog the button opened. A card too
          narrow for the whole footer in one line gives the team button a line of its own, so that
          every card's actions wrap the same way. */}
      <div className="@container" title="" onClick={stop} onPointerDown={stop}>
        <div className="flex flex-col items-start gap-1 @[28rem]:flex-row @[28rem]:items-center">
          {p.archived ? null : teamButton}
          <div className="flex w-full flex-1 flex-wrap items-center justify-end gap-1">
            {p.archived ? (
              <>
                <button type="button" className={`${footerButton} mr-auto`} onClick={p.onTimesheets}>
                  Timesheets
                </button>
                <button type="button" className={footerButton} onClick={p.onRestore}>
                  Restore
                </button>
                {p.ownActions ? (
                  <button type="button" className={`${footerButton} text-burn-hot-text`} title="Permanently delete this workspace and ALL its data" aria-label="Delete forever" onClick={p.onDelete}>
                    <TrashIcon />
                  </button>
                ) : null}
              </>
            ) : p.open ? (
              <>
                {/* An open workspace still needs its own pages: they are here as on a closed card. */}
                {pageButtons}
                <button type="button" className={footerButton} onClick={p.onBringForward}>
                  Bring windows forward
                </button>
                <button type="button" className={footerButton} onClick={p.onTile}>
                  Tile all windows
                </button>
                <button type="button" className={`${footerButton} text-burn-warn`} onClick={p.onClose}>
                  Close workspace
                </button>
              </>
            ) : (
              <>
                {pageButtons}
                {p.canArchive ? (
                  <button type="button" className={footerButton} onClick={p.onArchive}>
                    Archive workspace
                  </button>
                ) : null}
              </>
            )}
          </div>
        </div>
      </div>

      {menu ? (
        <div
          ref={menuRef}
          role="menu"
          title=""
          className="fixed z-50 w-64 rounded-md bg-card p-2 text-sm text-ink shadow-lg"
          style={{ left: menu.x, top: menu.y }}
          onClick={stop}
          onPointerDown={stop}
        >
          {p.onOpenPage ? (
            <>
              <button type="button" role="menuitem" className={menuItem} onClick={() => openPage("team")}>
                Team
              </button>
              {p.team && p.team.kind !== "share" ? (
                <button type="button" role="menuitem" className={menuItem} onClick={() => openPage("capacity")}>
                  Capacity
                </button>
              ) : null}
              <button type="button" role="menuitem" className={menuItem} onClick={() => openPage("pipeline")}>
                Pipeline
              </button>
              <div role="separator" className="my-1 border-t border-line" />
            </>
          ) : null}
          <button
            type="button"
            role="menuitem"
            className={menuItem}
            disabled={repairing}
            onClick={() => {
              setRepairing(true);
              p.onRepair().finally(() => {
                setRepairing(false);
                setMenu(null);
              });
            }}
          >
            {repairing ? "Repairing..." : "Repair browser storage"}
          </button>
          <p className="px-2 text-xs text-ink-3">
            Fixes crashing or permanently dead pages by resetting this Workspace's browser caches. It closes and reopens; nothing you saved is lost.
          </p>
        </div>
      ) : null}
      {p.moveMark ? (
        <div
          data-move-mark={p.moveMark}
          aria-hidden="true"
          className={`pointer-events-none absolute inset-y-2 w-1 rounded-full bg-primary ${p.moveMark === "before" ? "-left-3" : "-right-3"}`}
        />
      ) : null}
      {p.nestZone || p.nestTarget ? (
        <div
          data-nest-zone
          aria-hidden="true"
          className={`pointer-events-none absolute inset-[25%] flex items-center justify-center rounded-lg border-2 border-dashed text-center text-xs font-semibold ${
            p.nestTarget ? "border-primary bg-primary-pale/90 text-primary-text" : "border-ink-3/60 bg-card/70 text-ink-3"
          }`}
        >
          {p.nestTarget ? `Drop to nest under ${w.name}` : "Drop here to nest"}
        </div>
      ) : null}
    </div>
  );
}
