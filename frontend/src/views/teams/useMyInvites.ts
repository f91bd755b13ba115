import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "../../hooks/useShellEvent";
import { teamMyInvites, type MyInvite } from "../../ipc/teams";
import { message } from "./teamMessage";

const INVITES_EVERY_MS = 20_000;

/** The invitations addressed to the user, asked again every 20 seconds and when one arrives. */
export function useMyInvites(setError: (error: string | null) => void) {
  const [invites, setInvites] = useState<MyInvite[]>([]);
  const load = useCallback(() => {
    teamMyInvites().then(
      (list) => {
        setInvites(list);
        setError(null);
      },
      (e) => setError(message(e)),
    );
  }, [setError]);
  useEffect(() => {
    load();
    const timer = window.setInterval(load, INVITES_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [load]);
  useShellEvent("calendar-invites-changed", load);
  return { invites, load };
}
