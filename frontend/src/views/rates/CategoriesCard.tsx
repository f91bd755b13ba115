import { useState } from "react";
import { categoryCount, filterByName, parseRatePair, rateText, startCell, startLabel } from "../../domain/rates";
import type { Rate } from "../../ipc/rates";
import type { Category } from "../../ipc/timer";
import { card, smallButton } from "./fields";

export interface NewCategory {
  name: string;
  chargeable: boolean;
  costRate: number | null;
  billRate: number | null;
}

export interface CategoriesCardProps {
  categories: Category[];
  /** The user's own bands by category id, newest first. */
  groups: ReadonlyMap<string, Rate[]>;
  defaultBand: Rate | undefined;
  symbol: string;
  onRename: (c: Category, name: string) => void;
  onSetChargeable: (c: Category, chargeable: boolean) => void;
  onDelete: (c: Category) => void;
  /** Answers whether the category was created, so the add row is cleared only then. */
  onAdd: (c: NewCategory) => Promise<boolean>;
  onHistory: (c: Category) => void;
}

function switchTitle(c: Category): string {
  if (c.global) return "This category is available in every Workspace. Changing its value will change it everywhere.";
  return c.chargeable
    ? "Time under this Task is charged. Switch off to make it non-chargeable."
    : "Time under this Task is not charged. Switch on to make it chargeable.";
}

const numberInput = "w-20 rounded-md border border-line bg-card px-2 py-1 text-sm";

/** The sheet's time categories with their own rates, and the row that adds one. */
export function CategoriesCard(p: CategoriesCardProps) {
  const [query, setQuery] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const [confirmFlip, setConfirmFlip] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [rateError, setRateError] = useState<string | null>(null);
  const [chargeable, setChargeable] = useState(true);
  const [cost, setCost] = useState("");
  const [bill, setBill] = useState("");

  const rows = filterByName(p.categories, query);

  const commitRename = (c: Category) => {
    if (!renaming || renaming.id !== c.id) return;
    const text = renaming.text.trim();
    setRenaming(null);
    if (text && text !== c.name) p.onRename(c, text);
  };

  const flip = (c: Category) => {
    if (c.global) setConfirmFlip(c.id);
    else p.onSetChargeable(c, !c.chargeable);
  };

  const add = () => {
    const text = name.trim();
    if (!text) return;
    const rates = parseRatePair(cost, bill);
    setRateError(rates.ok ? null : rates.error);
    if (!rates.ok) return;
    void p.onAdd({ name: text, chargeable, costRate: rates.cost, billRate: rates.bill }).then((done) => {
      if (!done) return;
      setName("");
      setChargeable(true);
      setCost("");
      setBill("");
    });
  };

  return (
    <section aria-label="Categories" className={card}>
      <div className="mb-3 flex items-center gap-3">
        <input
          type="search"
          aria-label="Search categories"
          placeholder="Search categories"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          className="min-w-0 flex-1 rounded-md border border-line px-2 py-1 text-sm"
        />
        <span className="text-xs text-ink-2">{categoryCount(p.categories.length)}</span>
      </div>
      <table className="w-full text-left text-sm">
        <thead className="text-xs text-ink-3">
          <tr>
            <th className="py-1 font-normal">Category</th>
            <th className="py-1 font-normal">Chargeable</th>
            <th className="py-1 font-normal">Cost /hr</th>
            <th className="py-1 font-normal">Bill /hr</th>
            <th className="py-1 font-normal">Effective</th>
            <th className="py-1 font-normal">
              <span className="sr-only">Actions</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={6} className="py-4 text-center text-ink-2">
                {query.trim() ? "No categories match that search." : "No categories yet - add one below."}
              </td>
            </tr>
          ) : null}
          {rows.map((c) => {
            const own = p.groups.get(c.id)?.[0];
            const costRate = own?.costRate ?? p.defaultBand?.costRate ?? null;
            const billRate = own?.billRate ?? p.defaultBand?.billRate ?? null;
            const weight = own ? "font-semibold" : "text-ink-2";
            return [
              <tr key={c.id} aria-label={c.name} className="border-t border-line align-top">
                <td className="py-2">
                  {renaming?.id === c.id ? (
                    <input
                      autoFocus
                      aria-label="Category name"
                      value={renaming.text}
                      onChange={(e) => setRenaming({ id: c.id, text: e.target.value })}
                      onKeyDown={(e) => e.key === "Enter" && commitRename(c)}
                      onBlur={() => commitRename(c)}
                      className="w-full rounded border border-line px-1"
                    />
                  ) : (
                    <div className="flex items-center gap-1">
                      <span>{c.name}</span>
                      <button type="button" title="Rename this category" aria-label="Rename this category" className="text-ink-3" onClick={() => setRenaming({ id: c.id, text: c.name })}>
                        ✎
                      </button>
                    </div>
                  )}
                  <div className="text-xs text-ink-3">{own ? startLabel(own.effectiveFrom).toLowerCase() : "inherits default"}</div>
                </td>
                <td className="py-2">
                  <button
                    type="button"
                    role="switch"
                    aria-checked={c.chargeable}
                    title={switchTitle(c)}
                    onClick={() => flip(c)}
                    className={`whitespace-nowrap rounded-full px-2 py-0.5 text-xs ${c.chargeable ? "bg-primary text-white" : "border border-line text-ink-2"}`}
                  >
                    {c.chargeable ? "Chargeable" : "Non-chargeable"}
                  </button>
                </td>
                <td className={`py-2 ${weight}`}>{rateText(p.symbol, costRate)}</td>
                <td className={`py-2 ${weight}`}>{rateText(p.symbol, billRate)}</td>
                <td className="py-2">{own ? startCell(own.effectiveFrom) : "Inherited"}</td>
                <td className="whitespace-nowrap py-2 text-right">
                  <button type="button" className={smallButton} onClick={() => p.onHistory(c)}>
                    {" Set rate"}
                  </button>
                  {confirmDelete === c.id ? (
                    <>
                      <button
                        type="button"
                        title="Delete this category (past entries keep its name)"
                        className={`${smallButton} text-burn-hot-text`}
                        onClick={() => {
                          setConfirmDelete(null);
                          p.onDelete(c);
                        }}
                      >
                        Delete
                      </button>
                      <button type="button" className={smallButton} onClick={() => setConfirmDelete(null)}>
                        Cancel
                      </button>
                    </>
                  ) : (
                    <button type="button" title="Delete this category" aria-label="Delete this category" className={smallButton} onClick={() => setConfirmDelete(c.id)}>
                      ×
                    </button>
                  )}
                </td>
              </tr>,
              confirmFlip === c.id ? (
                <tr key={`${c.id}-flip`}>
                  <td colSpan={6} className="pb-2">
                    <div role="alertdialog" aria-label="Change a Global Task" className="rounded-md border border-line bg-raise p-3 text-xs">
                      <p>
                        {`"${c.name}" is a Global Task. Making it ${c.chargeable ? "non-chargeable" : "chargeable"} changes it in every Workspace that uses it, including time already logged. Invoices already raised keep their amounts.`}
                      </p>
                      <div className="mt-2 flex gap-2">
                        <button
                          type="button"
                          className="rounded-md bg-primary px-2 py-1 text-white"
                          onClick={() => {
                            setConfirmFlip(null);
                            p.onSetChargeable(c, !c.chargeable);
                          }}
                        >
                          {c.chargeable ? "Make it non-chargeable everywhere" : "Make it chargeable everywhere"}
                        </button>
                        <button type="button" className="rounded-md border border-line px-2 py-1" onClick={() => setConfirmFlip(null)}>
                          Cancel
                        </button>
                      </div>
                    </div>
                  </td>
                </tr>
              ) : null,
            ];
          })}
        </tbody>
      </table>
      <div className="mt-3 flex flex-wrap items-center gap-2 border-t border-line pt-3">
        <input
          aria-label="New category name"
          placeholder="New category name…"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && add()}
          className="min-w-0 flex-1 rounded-md border border-line px-2 py-1 text-sm"
        />
        <button type="button" title="Chargeable?" aria-label="Chargeable?" aria-pressed={chargeable} className="rounded-md border border-line px-2 py-1 text-sm" onClick={() => setChargeable((v) => !v)}>
          {chargeable ? "Yes" : "No"}
        </button>
        <input inputMode="decimal" aria-label="New category cost / hr" placeholder={p.symbol} value={cost} onChange={(e) => setCost(e.target.value)} className={numberInput} />
        <input inputMode="decimal" aria-label="New category bill / hr" placeholder={p.symbol} value={bill} onChange={(e) => setBill(e.target.value)} className={numberInput} />
        <span className="text-xs text-ink-3">Today</span>
        <button type="button" disabled={!name.trim()} className="rounded-md bg-primary px-3 py-1 text-sm text-white disabled:opacity-40" onClick={add}>
          Add
        </button>
      </div>
      {rateError ? (
        <p role="alert" className="mt-1 text-xs text-burn-hot-text">
          {rateError}
        </p>
      ) : null}
    </section>
  );
}
