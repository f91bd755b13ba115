// The right panel's "Storage" card: a ring of the share used, the used size, the cap and what is free.
// Its texts keep to the sizes and weights the listing and the side columns already draw with (the
// rows' names, the buttons', the sort headers'): the card comes with the store's answer while the
// list may be scrolling, and a face the page has not drawn yet is looked up in that frame, tens
// of milliseconds. The used size stands out by its size and colour, the rest is muted.
import { sizeText } from "./filesModel";

const RADIUS = 26;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

export function StorageCard({ usage }: { usage: { bytesStored: number; cap: number } }) {
  const pct = usage.cap > 0 ? Math.min(100, (usage.bytesStored / usage.cap) * 100) : 0;
  const colour = pct >= 90 ? "#e24b4a" : "#f5a524";
  return (
    <section aria-label="Storage" className="rounded-md border border-line bg-card p-3 text-sm">
      <h2 className="text-xs uppercase tracking-wide text-gray-500">Storage</h2>
      <div className="flex items-center gap-3">
        <div className="relative h-16 w-16 shrink-0">
          <svg viewBox="0 0 64 64" className="h-16 w-16 -rotate-90" aria-hidden="true">
            <circle cx="32" cy="32" r={RADIUS} fill="none" stroke="#e5e7eb" strokeWidth="6" />
            <circle
              cx="32"
              cy="32"
              r={RADIUS}
              fill="none"
              stroke={colour}
              strokeWidth="6"
              strokeDasharray={`${(pct / 100) * CIRCUMFERENCE} ${CIRCUMFERENCE}`}
            />
          </svg>
          <div className="absolute inset-0 flex flex-col items-center justify-center text-xs leading-tight">
            <span style={{ color: colour }}>{Math.round(pct)}%</span>
            <span className="text-gray-500">used</span>
          </div>
        </div>
        <div>
          <p className="text-base text-ink">{sizeText(usage.bytesStored)}</p>
          <p className="text-gray-500">of {sizeText(usage.cap)}</p>
          <p className="text-gray-500">{sizeText(Math.max(0, usage.cap - usage.bytesStored))} free</p>
        </div>
      </div>
    </section>
  );
}
