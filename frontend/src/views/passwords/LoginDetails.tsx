// The focused login's details: its strength and age, username and password (revealed or under
// dots), who shares it, and what can be done to it.
import { useEffect, useState } from "react";
import { dayText } from "../../domain/format";
import { teamRoster } from "../../ipc/home";
import { lengthLine, maskedPassword, scopeBadge, siteOf, strengthLabel, titleOf, type CredRow } from "../../domain/vaultList";
import { plainButton } from "./fields";

/** The owner of a shared vault as "Shared by" names them. */
function useOwnerName(workspaceId: string | null, wanted: boolean): string {
  const [name, setName] = useState("the Workspace owner");
  useEffect(() => {
    setName("the Workspace owner");
    if (!wanted || !workspaceId) return;
    let live = true;
    teamRoster(workspaceId).then(
      (roster) => {
        const owner = (roster.members ?? []).find((m) => m.role === "owner" && (m.status === undefined || m.status === "active"));
        if (live && owner) setName(owner.name || owner.email || "the Workspace owner");
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [workspaceId, wanted]);
  return name;
}

export function LoginDetails(props: {
  row: CredRow;
  workspaceView: boolean;
  revealed: string | null;
  copied: boolean;
  canShare: boolean;
  onReveal: () => void;
  onCopy: () => void;
  onLaunch: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onShare: () => void;
}) {
  const { row } = props;
  const owner = useOwnerName(row.workspaceId, !row.canReveal);
  return (
    <div data-testid="login-details">
      <h2 className="truncate text-[18px] font-semibold text-ink" title={titleOf(row)}>
        {titleOf(row)}
      </h2>
      {titleOf(row) !== siteOf(row.origin) ? <p className="truncate text-[13px] text-ink-2">{siteOf(row.origin)}</p> : null}
      <p className="mt-1 text-[12px] text-ink-2">
        {strengthLabel(row.strength)}
        {row.strength >= 3 ? " ✓" : ""} · Updated {dayText(new Date(row.updatedAt))}
      </p>
      <div className="mt-3 flex flex-wrap gap-2">
        {props.workspaceView ? (
          <button type="button" className={plainButton} onClick={props.onLaunch}>
            Launch
          </button>
        ) : null}
        {row.canReveal ? (
          <>
            <button type="button" className={plainButton} onClick={props.onEdit}>
              Edit
            </button>
            <button type="button" className={plainButton} onClick={props.onDelete}>
              Delete
            </button>
          </>
        ) : null}
      </div>
      <dl className="mt-4 text-[13px]">
        <dt className="text-ink-2">Username</dt>
        <dd className="mt-0.5 break-all text-ink" data-testid="details-username">
          {row.username || "-"}
        </dd>
        <dt className="mt-3 text-ink-2">Password</dt>
        <dd className="mt-0.5 flex items-center gap-2">
          <span className="min-w-0 flex-1 break-all font-mono text-ink" data-testid="details-password">
            {props.revealed ?? maskedPassword(row.length)}
          </span>
          {row.canReveal ? (
            <>
              <button type="button" className={plainButton} onClick={props.onReveal}>
                {props.revealed !== null ? "Hide" : "Reveal"}
              </button>
              <button type="button" className={plainButton} title="Copy password (clears in 30s)" onClick={props.onCopy}>
                {props.copied ? "Copied" : "Copy"}
              </button>
            </>
          ) : null}
        </dd>
      </dl>
      {!row.canReveal ? <p className="mt-2 text-[12px] text-ink-2">Shared by {owner}</p> : null}
      <p className="mt-2 text-[12px] text-ink-2">{lengthLine(row)}</p>
      {row.reused ? (
        <p className="mt-2 text-[12px] text-amber-800">This password is also used on other logins - unique passwords keep one leak from opening every door.</p>
      ) : null}
      <p className="mt-3">
        <span className="rounded-full border border-line px-2 py-0.5 text-[11px] text-ink-2">{scopeBadge(row)}</span>
      </p>
      {props.canShare ? (
        <div className="mt-4 rounded-md border border-line p-3 text-[12px]">
          <p className="text-ink-2">{row.scope === "team" ? "Shared with teammates who have password access" : "Not shared with your team."}</p>
          <button type="button" className={`${plainButton} mt-2`} onClick={props.onShare}>
            {row.scope === "team" ? "Keep private" : "Share with the team"}
          </button>
        </div>
      ) : null}
    </div>
  );
}
