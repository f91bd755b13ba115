import { useMemo, useState } from "react";
import { teamFreeBusy, type TeamRoster } from "../../ipc/teams";
import { freeSlotsOf } from "../../domain/teams";
import { plainButton } from "../../components/controls";
import { message } from "./teamMessage";
import { dateTimeText } from "../../domain/intlFormats";

const clock = (unix: number) => dateTimeText(unix * 1000, undefined, { weekday: "short", hour: "2-digit", minute: "2-digit" });

/** When the members are busy over the next day, and the stretches in which everyone is free. */
export function FreeBusyPanel({ workspaceId, roster }: { workspaceId: string; roster: TeamRoster }) {
  const [slots, setSlots] = useState<Array<[number, number]> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const ids = useMemo(() => roster.activeMembers.map((m) => m.accountId), [roster]);
  const look = async () => {
    const from = Math.floor(Date.now() / 1000);
    const to = from + 24 * 3600;
    try {
      const answer = await teamFreeBusy(workspaceId, ids, from, to);
      setSlots(freeSlotsOf(answer.people, from, to));
      setError(null);
    } catch (e) {
      setError(message(e));
    }
  };
  return (
    <section aria-label="Free time" className="mt-4">
      <button type="button" className={plainButton} onClick={() => void look()}>
        Find a time for everyone
      </button>
      {error ? <p role="alert" className="text-sm text-danger">{error}</p> : null}
      {slots ? (
        slots.length ? (
          <ul className="mt-2 text-sm">
            {slots.slice(0, 5).map(([s, e]) => (
              <li key={s}>{`${clock(s)} – ${clock(e)}`}</li>
            ))}
          </ul>
        ) : (
          <p className="mt-2 text-sm text-ink-2">Nobody shares a free half hour in the next day.</p>
        )
      ) : null}
    </section>
  );
}
