// Invitations waiting for the user, shown first in the Default Workspace step: someone invited to
// a team joins it here rather than making a workspace just to get past the step.
import { useCallback, useEffect, useState } from "react";
import { useFrontAgain } from "../../hooks/useFrontAgain";
import { useInviteAnswer } from "../../hooks/useInviteAnswer";
import { teamMyInvites, type MyInvite } from "../../ipc/teams";
import { roleLabel } from "../../domain/teams";

// An invitation sent while the step is open shows within this long, or when the window comes to the front.
const INVITES_POLL_MS = 15_000;

/** The invitations addressed to the user; an empty list when they cannot be read. */
export function useMyInvites() {
  const [invites, setInvites] = useState<MyInvite[]>([]);
  const load = useCallback(() => {
    teamMyInvites().then(setInvites, () => setInvites([]));
  }, []);
  useEffect(() => {
    load();
    const poll = setInterval(load, INVITES_POLL_MS);
    return () => clearInterval(poll);
  }, [load]);
  useFrontAgain(load);
  return { invites, reload: load };
}

/** Each invitation with Accept (joins and makes it the Default Workspace) and Decline. */
export function PendingInvites({ invites, onJoined, onAnswered }: { invites: MyInvite[]; onJoined: (workspaceId: string) => void; onAnswered: () => void }) {
  const { busy, error, answer } = useInviteAnswer(onJoined, onAnswered);
  if (!invites.length) return null;
  return (
    <section aria-label="Invitations for you" className="mt-6 max-w-3xl rounded-lg border border-primary bg-card p-4">
      <h2 className="font-semibold">{invites.length === 1 ? "You've been invited to a team" : `You've been invited to ${invites.length} teams`}</h2>
      {error ? <p role="alert" className="mt-1 text-sm text-danger">{error}</p> : null}
      <ul className="mt-2 space-y-2">
        {invites.map((invite) => (
          <li key={invite.id} className="flex items-center gap-3">
            <span className="flex-1 text-sm">
              {`${invite.invitedByEmail ?? "Someone"} invited you to ${invite.workspaceName ?? "a shared workspace"} as ${roleLabel(invite.role)}.`}
            </span>
            <button type="button" className="rounded-md bg-primary px-3 py-1 text-sm font-semibold text-white" disabled={busy !== null} onClick={() => void answer(invite, true)}>
              {busy === invite.id ? "Joining…" : "Accept"}
            </button>
            <button type="button" className="rounded-md border border-line px-3 py-1 text-sm" disabled={busy !== null} onClick={() => void answer(invite, false)}>
              Decline
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
