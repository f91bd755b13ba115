import { useEffect, useState } from "react";
import { OthersText } from "../../components/OthersText";
import { Modal } from "../../components/dialog/Modal";
import { displayName, freeSlotsOf, MEETING_MINIMUM_SECONDS } from "../../domain/teams";
import { teamFreeBusy } from "../../ipc/teams";
import { dateTimeText } from "../../domain/intlFormats";

/** Someone a meeting may be found for, as the team screens describe a member. */
export interface FinderPerson {
  accountId: string;
  email: string;
  name: string | null;
  avatar: string | null;
  role: string;
  permissions: unknown;
  budgetHours: number | null;
  budgetCostMinor: number | null;
}

/** How far ahead the finder looks for a common free time. */
export const FINDER_DAYS = 7;
const SLOTS_SHOWN = 12;
const HALF_HOUR = 1800;

const clockNow = () => Math.floor(Date.now() / 1000);
const message = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : "Something went wrong.");
const hourMinute = (unix: number) => dateTimeText(unix * 1000, undefined, { hour: "2-digit", minute: "2-digit" });
const clock = (unix: number) => dateTimeText(unix * 1000, undefined, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

/**
 * Finds when the chosen people are all free within their working hours and reports the picked
 * half hour with the people chosen. The user is always among them.
 */
export function MeetingFinder({
  workspaceId,
  people,
  me,
  nowUnix = clockNow,
  onPick,
  onClose,
}: {
  workspaceId: string;
  people: readonly FinderPerson[];
  me: string;
  nowUnix?: () => number;
  onPick: (slot: { startUnix: number; endUnix: number }, chosen: FinderPerson[]) => void;
  onClose: () => void;
}) {
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(people.map((p) => p.accountId)));
  const [slots, setSlots] = useState<Array<[number, number]> | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    // From the next whole half hour, so the times offered are round.
    const from = Math.ceil(nowUnix() / HALF_HOUR) * HALF_HOUR;
    const to = from + FINDER_DAYS * 86_400;
    setSlots(null);
    teamFreeBusy(workspaceId, [...chosen], from, to).then(
      (answer) => {
        if (!live) return;
        setSlots(freeSlotsOf(answer.people, from, to));
        setError(null);
      },
      (e) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
  }, [workspaceId, chosen, nowUnix]);

  const toggle = (id: string) =>
    setChosen((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <Modal label="Find a time" onBackdrop={onClose}>
      <div className="flex flex-col gap-2 text-sm">
        <h2 className="text-lg font-semibold">Find a time</h2>
        <ul aria-label="People" className="flex flex-wrap gap-2">
          {people.map((p) => (
            <li key={p.accountId}>
              <label className="flex items-center gap-1">
                <input type="checkbox" checked={chosen.has(p.accountId)} disabled={p.accountId === me} onChange={() => toggle(p.accountId)} />
                <OthersText text={displayName(p)} />
              </label>
            </li>
          ))}
        </ul>
        {error ? (
          <p role="alert" className="text-danger">
            {error}
          </p>
        ) : null}
        {slots === null && !error ? <p className="text-muted">Looking for a free time…</p> : null}
        {slots && slots.length === 0 ? <p className="text-muted">Nobody shares a free half hour in the next {FINDER_DAYS} days.</p> : null}
        {slots && slots.length > 0 ? (
          <ul aria-label="Free times" className="flex flex-col gap-1">
            {slots.slice(0, SLOTS_SHOWN).map(([start, end]) => (
              <li key={start}>
                <button
                  type="button"
                  className="rounded border border-line px-2 py-1"
                  onClick={() =>
                    onPick(
                      { startUnix: start, endUnix: start + MEETING_MINIMUM_SECONDS },
                      people.filter((p) => chosen.has(p.accountId)),
                    )
                  }
                >
                  {clock(start)} (free until {hourMinute(end)})
                </button>
              </li>
            ))}
          </ul>
        ) : null}
        <button type="button" className="self-end" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
