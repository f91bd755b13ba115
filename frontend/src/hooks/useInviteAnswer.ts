// Answering an invitation addressed to the user: Accept joins (the joined workspace's id goes to
// `onJoined`), Decline declines; either way the list is read again, and a refusal's sentence kept.
import { useState } from "react";
import { errorText } from "../domain/format";
import { teamAcceptInvite, teamDeclineInvite, type MyInvite } from "../ipc/teams";

export function useInviteAnswer(onJoined: (workspaceId: string) => void, onAnswered: () => void) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const answer = async (invite: MyInvite, accept: boolean) => {
    setBusy(invite.id);
    try {
      if (accept) onJoined(await teamAcceptInvite(invite.id));
      else await teamDeclineInvite(invite.id);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
      onAnswered();
    }
  };
  return { busy, error, setError, answer };
}
