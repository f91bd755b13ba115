import { useEffect, useRef } from "react";
import { STAGE_INFO } from "../../domain/contactsView";

const PIECES = 28;
const DURATION_MS = 1200;

/**
 * A short burst of confetti over the page when a deal is dropped on "Won". It runs once with the
 * Web Animations API and draws nothing afterwards, so no frame is painted once it is over.
 */
export function Confetti() {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const pieces = Array.from(host.current?.children ?? []) as HTMLElement[];
    const runs = pieces.map((piece, i) => {
      if (typeof piece.animate !== "function") return null;
      const angle = (i / PIECES) * Math.PI * 2;
      const reach = 120 + (i % 5) * 40;
      const x = Math.cos(angle) * reach;
      const y = Math.sin(angle) * reach * 0.6 + 160;
      return piece.animate(
        [
          { transform: "translate(0, 0) rotate(0deg)", opacity: 1 },
          { transform: `translate(${x}px, ${y}px) rotate(${(i % 2 ? 1 : -1) * 540}deg)`, opacity: 0 },
        ],
        { duration: DURATION_MS, easing: "cubic-bezier(.2,.7,.4,1)", fill: "forwards" },
      );
    });
    return () => runs.forEach((r) => r?.cancel());
  }, []);
  return (
    <div ref={host} aria-hidden="true" className="pointer-events-none fixed left-1/2 top-1/3 z-[60]">
      {Array.from({ length: PIECES }, (_, i) => (
        <span key={i} className="absolute block h-2 w-1.5 rounded-sm opacity-0" style={{ background: STAGE_INFO[i % STAGE_INFO.length]?.colour }} />
      ))}
    </div>
  );
}
