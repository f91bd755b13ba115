import { useEffect, useRef, useState } from "react";
import { DateField } from "../../components/form/DateField";
import { isoDate } from "../../domain/billingPeriods";
import { historyLines, parseRatePair, rateFieldText, rateText } from "../../domain/rates";
import type { Rate } from "../../ipc/rates";
import { MoneyField } from "./fields";

export interface HistoryPanelProps {
  label: string;
  subtitle: string;
  /** The cell's bands, newest first. */
  bands: Rate[];
  /** A category's cell (empty history then says it inherits the default). */
  isCategory: boolean;
  symbol: string;
  onSave: (costRate: number | null, billRate: number | null, effectiveFrom: string) => Promise<void>;
  onDelete: (id: string) => void;
  onClose: () => void;
}

const SLIDE_MS = 200;

/** The dated history of one cell, sliding in from the right, where a new band is started. */
export function HistoryPanel(p: HistoryPanelProps) {
  const newest = p.bands[0];
  const [cost, setCost] = useState(() => rateFieldText(newest?.costRate));
  const [bill, setBill] = useState(() => rateFieldText(newest?.billRate));
  const [start, setStart] = useState(() => isoDate(new Date()));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const closing = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const frame = requestAnimationFrame(() => setShown(true));
    return () => {
      cancelAnimationFrame(frame);
      if (closing.current) clearTimeout(closing.current);
    };
  }, []);

  const close = () => {
    if (closing.current) return;
    setShown(false);
    closing.current = setTimeout(p.onClose, SLIDE_MS);
  };

  const save = () => {
    const rates = parseRatePair(cost, bill);
    setError(rates.ok ? null : rates.error);
    if (!rates.ok) return;
    setSaving(true);
    p.onSave(rates.cost, rates.bill, start).finally(() => setSaving(false));
  };

  const blank = cost.trim() === "" && bill.trim() === "";
  return (
    <div className="fixed inset-0 z-50">
      <div
        data-testid="history-backdrop"
        className={`absolute inset-0 bg-black/30 transition-opacity duration-200 ${shown ? "opacity-100" : "opacity-0"}`}
        onClick={close}
      />
      <aside
        role="dialog"
        aria-label={p.label}
        className={`absolute right-0 top-0 flex h-full w-[400px] max-w-[92%] flex-col overflow-y-auto bg-card p-5 text-ink shadow-xl transition-transform duration-200 ${
          shown ? "translate-x-0" : "translate-x-full"
        }`}
      >
        <header className="mb-4 flex items-start justify-between gap-2">
          <div>
            <h2 className="text-base font-semibold">{p.label}</h2>
            <p className="text-xs text-ink-2">{p.subtitle}</p>
          </div>
          <button type="button" className="rounded-md px-2 py-1 text-sm hover:bg-raise" onClick={close}>
            Close
          </button>
        </header>

        <section className="rounded-lg border border-line p-3">
          <h3 className="mb-2 text-sm font-semibold">Change rate</h3>
          <div className="flex gap-3">
            <MoneyField label="Cost / hr" symbol={p.symbol} value={cost} onChange={setCost} />
            <MoneyField label="Bill / hr" symbol={p.symbol} value={bill} onChange={setBill} autoFocus />
          </div>
          <label className="mt-2 flex flex-col text-xs text-ink-2">
            Effective from
            <DateField label="Effective from" value={start} onChange={setStart} className="mt-1 rounded-md border border-line px-2 py-1 text-sm text-ink" />
          </label>
          {error ? (
            <p role="alert" className="mt-2 text-xs text-burn-hot-text">
              {error}
            </p>
          ) : null}
          <p className="mt-2 text-xs text-ink-3">Saving starts a new band from this date. Earlier invoices &amp; reports keep the old rate.</p>
          <button
            type="button"
            disabled={saving || blank}
            className="mt-2 rounded-md bg-primary px-3 py-1.5 text-sm font-semibold text-white disabled:opacity-40"
            onClick={save}
          >
            Save new rate
          </button>
        </section>

        <section className="mt-4">
          <h3 className="mb-2 text-sm font-semibold">Rate history</h3>
          {p.bands.length === 0 ? (
            <p className="text-sm text-ink-2">{`No rate set yet${p.isCategory ? " - this category inherits the default" : ""}.`}</p>
          ) : (
            <ul aria-label="Rate history" className="flex flex-col gap-2">
              {historyLines(p.bands).map((line) => (
                <li key={line.band.id} className="flex items-center justify-between rounded-md bg-raise px-3 py-2 text-sm">
                  <div>
                    <div className="font-medium">
                      {`${rateText(p.symbol, line.band.costRate)} / ${rateText(p.symbol, line.band.billRate)}`}
                      {line.current ? <span className="ml-2 rounded-full bg-primary px-2 text-xs text-white">Current</span> : null}
                    </div>
                    <div className="text-xs text-ink-2">{`${line.from} → ${line.to}`}</div>
                  </div>
                  <button
                    type="button"
                    title="Delete this band (earlier bands take over)"
                    aria-label="Delete this band (earlier bands take over)"
                    className="rounded px-1 text-ink-3 hover:bg-card"
                    onClick={() => p.onDelete(line.band.id)}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      </aside>
    </div>
  );
}
