import { useEffect, useMemo, useState } from "react";
import type { HeldAlert } from "../../ipc/alerts";
import { useShellEvent } from "../../hooks/useShellEvent";
import { ChimePlayer } from "./chimePlayer";

/** Plays the home window's chimes and shows the alerts held back during a focus phase. */
export function AlertHost({ player: given }: { player?: ChimePlayer }) {
  const player = useMemo(() => given ?? new ChimePlayer(), [given]);
  const [held, setHeld] = useState<HeldAlert[] | null>(null);

  useEffect(() => {
    // Audio may only start after a user gesture, so the first one unlocks it.
    const unlock = () => {
      player.unlock();
      window.removeEventListener("pointerdown", unlock);
      window.removeEventListener("keydown", unlock);
    };
    window.addEventListener("pointerdown", unlock);
    window.addEventListener("keydown", unlock);
    return () => {
      window.removeEventListener("pointerdown", unlock);
      window.removeEventListener("keydown", unlock);
    };
  }, [player]);

  useShellEvent("tovelin-chime", (e) => player.play(e.payload));
  useShellEvent("focus-held-alerts", (e) => {
    if (e.payload.length > 0) setHeld(e.payload);
  });

  if (!held) return null;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      data-testid="held-alerts-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) setHeld(null);
      }}
    >
      <div role="dialog" aria-label="While you were busy" className="w-[440px] max-w-[92vw] rounded-xl bg-card p-6 text-ink shadow-xl">
        <h2 className="text-lg font-semibold">While you were busy</h2>
        <p className="text-sm text-ink-2">we kept the following alerts from disturbing you:</p>
        <ul className="mt-3 max-h-[50vh] space-y-2 overflow-y-auto">
          {held.map((a, i) => (
            <li key={i} className="rounded-md bg-raise p-2">
              <span className="inline-block rounded bg-primary-pale px-1.5 text-xs text-primary-text">
                {a.workspace ?? "Tovelin"}
              </span>
              <p className="font-semibold">{a.title}</p>
              {a.body ? <p className="text-sm text-ink-2">{a.body}</p> : null}
            </li>
          ))}
        </ul>
        <div className="mt-4 flex justify-end">
          <button type="button" className="rounded-md bg-primary px-4 py-2 text-sm font-semibold text-white" onClick={() => setHeld(null)}>
            OK
          </button>
        </div>
      </div>
    </div>
  );
}
