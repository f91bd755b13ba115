import { useState } from "react";
import { bandCount, rateText, startLabel, type FormerPerson } from "../../domain/rates";
import type { Rate } from "../../ipc/rates";
import { card, smallButton } from "./fields";

export interface Cell {
  categoryId: string;
  /** Newest first. */
  bands: Rate[];
}

export interface FormerRatesCardProps {
  people: FormerPerson[];
  hidden: Cell[];
  labelOf: (categoryId: string) => string;
  symbol: string;
  onRemoveAll: (person: FormerPerson) => void;
  onHistory: (categoryId: string, person: FormerPerson | null) => void;
}

function CellTable({ cells, labelOf, symbol, onHistory, name }: { cells: Cell[]; labelOf: (id: string) => string; symbol: string; onHistory: (id: string) => void; name: string }) {
  return (
    <table aria-label={name} className="mt-2 w-full text-left text-sm">
      <thead className="text-xs text-ink-3">
        <tr>
          <th className="py-1 font-normal">Cell</th>
          <th className="py-1 font-normal">Cost /hr</th>
          <th className="py-1 font-normal">Bill /hr</th>
          <th className="py-1 font-normal">Effective</th>
          <th className="py-1 font-normal">
            <span className="sr-only">History</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {cells.map((cell) => {
          const newest = cell.bands[0];
          return (
            <tr key={cell.categoryId} className="border-t border-line">
              <td className="py-1">{labelOf(cell.categoryId)}</td>
              <td className="py-1">{rateText(symbol, newest?.costRate)}</td>
              <td className="py-1">{rateText(symbol, newest?.billRate)}</td>
              <td className="py-1">{newest ? startLabel(newest.effectiveFrom).toLowerCase() : ""}</td>
              <td className="py-1 text-right">
                <button type="button" className="text-xs text-primary underline" onClick={() => onHistory(cell.categoryId)}>
                  Rate history ›
                </button>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

/** Bands of people who left the team and of categories that are gone: still priced, still editable. */
export function FormerRatesCard(p: FormerRatesCardProps) {
  const [confirming, setConfirming] = useState<string | null>(null);
  return (
    <section aria-label="Rates no longer in use" className={card}>
      <h2 className="text-sm font-semibold">Rates no longer in use</h2>
      <p className="text-xs text-ink-2">These rates have been deleted but have been used in the past and appear on old timesheets. View and edit them below.</p>
      {p.people.map((person) => (
        <div key={person.personId} className="mt-4">
          <div className="flex items-center gap-2">
            <span className="font-medium">{person.label}</span>
            <span className="text-xs text-ink-2">{bandCount(person.bands.length)}</span>
            <span className="ml-auto flex gap-1">
              {confirming === person.personId ? (
                <>
                  <span className="self-center text-xs">{`Remove all ${person.bands.length}?`}</span>
                  <button
                    type="button"
                    className={`${smallButton} text-burn-hot-text`}
                    onClick={() => {
                      setConfirming(null);
                      p.onRemoveAll(person);
                    }}
                  >
                    Remove
                  </button>
                  <button type="button" className={smallButton} onClick={() => setConfirming(null)}>
                    Keep
                  </button>
                </>
              ) : (
                <button type="button" className={smallButton} onClick={() => setConfirming(person.personId)}>
                  Remove all
                </button>
              )}
            </span>
          </div>
          <CellTable cells={person.cells} labelOf={p.labelOf} symbol={p.symbol} name={person.label} onHistory={(id) => p.onHistory(id, person)} />
        </div>
      ))}
      {p.hidden.length ? (
        <div className="mt-4">
          <h3 className="text-sm font-medium">Hidden categories</h3>
          <p className="text-xs text-ink-2">Still price the time logged under them.</p>
          <CellTable cells={p.hidden} labelOf={p.labelOf} symbol={p.symbol} name="Hidden categories" onHistory={(id) => p.onHistory(id, null)} />
        </div>
      ) : null}
    </section>
  );
}
