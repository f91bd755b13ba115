import { useState } from "react";
import { stretchText } from "../../domain/timerClock";
import { integrityAnswer, unattendedAnswer, type Category, type RecoveryOffer } from "../../ipc/timer";

function question(offer: RecoveryOffer): string {
  const span = stretchText(offer.seconds);
  if (offer.kind === "unattended") return `No activity for ${span} while the clock ran. Keep that time?`;
  if (offer.kind === "unattended-stopped") return `The clock was stopped after two hours without activity; ${span} were taken off.`;
  return `${span} of work in this Workspace was not recorded. Add it?`;
}

interface Props {
  offers: RecoveryOffer[];
  categories: Category[];
  onAnswered(): void;
  onClose(): void;
}

/** The time to review: unrecorded stretches to add back, and the questions about unattended time. */
export function IntegrityPrompts({ offers, categories, onAnswered, onClose }: Props) {
  const [error, setError] = useState<string | null>(null);
  const [task, setTask] = useState<Record<string, string>>({});

  function run(call: Promise<unknown>) {
    call.then(
      () => {
        setError(null);
        onAnswered();
      },
      (e: unknown) => setError(String(e)),
    );
  }

  const button = "rounded-md border border-line px-2 py-0.5 text-[12px] text-ink hover:bg-raise";
  return (
    <div role="dialog" aria-label="Time to review" className="fixed right-2 top-24 z-50 w-[380px] rounded-xl border border-line bg-card p-3 shadow-xl">
      <div className="mb-2 flex items-center justify-between">
        <h2 className="text-[13px] font-semibold text-ink">Time to review</h2>
        <button type="button" aria-label="Close" className={button} onClick={onClose}>
          ×
        </button>
      </div>
      <ul className="flex flex-col gap-2">
        {offers.map((offer) => (
          <li key={offer.id} className="rounded-md border border-line p-2 text-[12px] text-ink">
            <p>{question(offer)}</p>
            <div className="mt-2 flex flex-wrap items-center gap-2">
              {offer.kind === "unattended" ? (
                <>
                  <button type="button" className={button} onClick={() => run(unattendedAnswer(offer.id, "keep", null))}>
                    Keep
                  </button>
                  <button type="button" className={button} onClick={() => run(unattendedAnswer(offer.id, "remove", null))}>
                    Remove
                  </button>
                </>
              ) : offer.kind === "unattended-stopped" ? (
                <>
                  <select
                    aria-label="Task for the restored time"
                    value={task[offer.id] ?? offer.categoryId ?? ""}
                    onChange={(e) => setTask({ ...task, [offer.id]: e.target.value })}
                    className="rounded-md border border-line px-1 text-[12px]"
                  >
                    {categories.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.name}
                      </option>
                    ))}
                  </select>
                  <button
                    type="button"
                    className={button}
                    onClick={() => run(unattendedAnswer(offer.id, "restore", task[offer.id] ?? offer.categoryId))}
                  >
                    Restore
                  </button>
                  <button type="button" className={button} onClick={() => run(unattendedAnswer(offer.id, "leave", null))}>
                    Leave off
                  </button>
                </>
              ) : (
                <>
                  <button type="button" className={button} onClick={() => run(integrityAnswer(offer.id, true))}>
                    Add it
                  </button>
                  <button type="button" className={button} onClick={() => run(integrityAnswer(offer.id, false))}>
                    Dismiss
                  </button>
                </>
              )}
            </div>
          </li>
        ))}
      </ul>
      {error ? (
        <p role="alert" className="mt-2 text-[12px] text-red-600">
          {error}
        </p>
      ) : null}
    </div>
  );
}
