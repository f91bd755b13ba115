// One saved login in the list: its tick, letter, title, site and username, its marks, the
// buttons shown on hover and where its password fills; a letter heading above the first of each letter.
import type { ReactNode } from "react";
import { isWeak, letterOf, scopeBadge, siteOf, titleOf, type CredRow } from "../../domain/vaultList";

export function LoginRow({
  row,
  previous,
  focused,
  ticked,
  copied,
  workspaceView,
  onPress,
  onChoose,
  onOpenSite,
  onTick,
  onCopyUsername,
  onCopyPassword,
}: {
  row: CredRow;
  previous: CredRow | undefined;
  focused: boolean;
  ticked: boolean;
  copied: string | null;
  workspaceView: boolean;
  onPress(x: number, y: number): void;
  onChoose(): void;
  onOpenSite(): void;
  onTick(): void;
  onCopyUsername(): void;
  onCopyPassword(): void;
}) {
  const letter = letterOf(row);
  const heading = previous === undefined || letterOf(previous) !== letter ? letter : null;
  const title = titleOf(row);
  const site = siteOf(row.origin);
  const named = title !== site;
  return (
    <>
      {heading !== null ? <div data-testid="letter-heading" className="bg-app px-3 py-1 text-[11px] font-semibold text-ink-2">{heading}</div> : null}
      <div
        data-testid="login-row"
        data-row-id={row.id}
        aria-selected={focused}
        title="Double-click opens the site's sign-in page. Drag onto a Workspace to move."
        className={`group flex cursor-default items-center gap-2 px-3 py-2 ${focused ? "bg-raise" : "hover:bg-raise"}`}
        onMouseDown={(e) => {
          if (e.button === 0) onPress(e.clientX, e.clientY);
        }}
        onClick={onChoose}
        onDoubleClick={onOpenSite}
      >
        <input type="checkbox" aria-label={`Tick ${title}`} checked={ticked} onClick={(e) => e.stopPropagation()} onChange={onTick} />
        <span aria-hidden="true" className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-line text-[12px] font-semibold text-ink">
          {letter}
        </span>
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-1.5">
            <span className="truncate text-[14px] text-ink" data-testid="row-host">
              {title}
            </span>
            {isWeak(row) ? <Mark>Weak</Mark> : null}
            {row.reused ? <Mark>Reused</Mark> : null}
          </span>
          <span className="block truncate text-[12px] text-ink-2">
            {named ? <span data-testid="row-site">{site}</span> : null}
            {named && row.username !== "" ? " · " : null}
            <span data-testid="row-username">{row.username}</span>
          </span>
        </span>
        <span className="hidden gap-1 group-hover:flex group-focus-within:flex">
          {row.username !== "" ? <IconButton label={copied === `user:${row.id}` ? "Copied" : "Copy username"} onClick={onCopyUsername} /> : null}
          {row.canReveal ? <IconButton label={copied === `pw:${row.id}` ? "Copied" : "Copy password (clears in 30s)"} onClick={onCopyPassword} /> : null}
          {workspaceView ? <IconButton label="Open site" onClick={onOpenSite} /> : null}
        </span>
        <span className="shrink-0 rounded-full border border-line px-2 py-0.5 text-[11px] text-ink-2" data-testid="row-badge">
          {scopeBadge(row)}
        </span>
      </div>
    </>
  );
}

function Mark({ children }: { children: ReactNode }) {
  return <span className="rounded bg-amber-100 px-1.5 text-[10px] font-semibold uppercase text-amber-800">{children}</span>;
}

function IconButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      title={label}
      className="rounded border border-line bg-card px-2 py-0.5 text-[11px] text-ink hover:bg-raise"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {label}
    </button>
  );
}
