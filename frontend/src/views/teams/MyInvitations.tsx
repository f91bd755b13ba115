import { useRef } from "react";
import { useInviteAnswer } from "../../hooks/useInviteAnswer";
import { plainButton, primaryButton } from "../../components/controls";
import { roleLabel } from "../../domain/teams";
import { useMyInvites } from "./useMyInvites";

/** The invitations addressed to the user, each with Accept and Decline. */
export function MyInvitations({ onJoined }: { onJoined: (workspaceId: string) => void }) {
  const loadRef = useRef<() => void>(() => undefined);
  const { busy, error, setError, answer } = useInviteAnswer(onJoined, () => loadRef.current());
  const { invites, load } = useMyInvites(setError);
  loadRef.current = load;

  if (!invites.length && !error) return null;
  return (
    <section aria-label="Invitations for you" className="mb-6 rounded-lg bg-card p-4">
      <h2 className="mb-2 text-base font-semibold">Invitations for you</h2>
      {error ? <p role="alert" className="mb-2 text-sm text-danger">{error}</p> : null}
      <ul className="space-y-2">
        {invites.map((invite) => (
          <li key={invite.id} className="flex items-start gap-3">
            <div className="flex-1">
              <div className="font-medium">{invite.workspaceName ?? "A shared workspace"}</div>
              <div className="text-sm text-ink-2">
                {`${invite.invitedByEmail ?? "Someone"} invited you as ${roleLabel(invite.role)}`}
              </div>
              {invite.message ? <p className="mt-1 text-sm">{invite.message}</p> : null}
            </div>
            <button type="button" className={primaryButton} disabled={busy !== null} onClick={() => void answer(invite, true)}>
              {busy === invite.id ? "Joining…" : "Accept"}
            </button>
            <button type="button" className={plainButton} disabled={busy !== null} onClick={() => void answer(invite, false)}>
              Decline
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
