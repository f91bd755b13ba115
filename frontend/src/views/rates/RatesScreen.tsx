import { useEffect, useMemo, useRef, useState } from "react";
import { isoDate } from "../../domain/billingPeriods";
import {
  START_OF_TIME,
  categoryLabel,
  formerPeople,
  groupBands,
  parseRatePair,
  rateFieldText,
  sheetSymbol,
  startLabel,
  type FormerPerson,
} from "../../domain/rates";
import { setRate } from "../../ipc/billing";
import { deleteRate, type Rate } from "../../ipc/rates";
import { createCategory, deleteCategory, updateCategory } from "../../ipc/timer";
import { CategoriesCard, type NewCategory } from "./CategoriesCard";
import { card } from "./fields";
import { FormerRatesCard } from "./FormerRatesCard";
import { HistoryPanel } from "./HistoryPanel";
import { MoneyField } from "./fields";
import { SettingsCard } from "./SettingsCard";
import { useRatesData } from "./useRatesData";

export interface SheetChoice {
  id: string;
  name: string;
}

export interface RatesScreenProps {
  /** The workspace the screen is locked to (the internal page); its name may not be known yet. */
  locked?: { id: string; name: string | null };
  /** The workspaces the picker offers after the global sheet. */
  choices?: readonly SheetChoice[];
  /** The sheet the screen opens on: a workspace id, or null for the global sheet. */
  initialSheet?: string | null;
}

interface HistoryTarget {
  /** "" for the default rate. */
  categoryId: string;
  label: string;
  /** A former member's cell; null for the user's own. */
  person: FormerPerson | null;
}

const ignore = () => undefined;

/** The user's rate cards of one sheet, its categories and, for a workspace, its billing settings. */
export function RatesScreen({ locked, choices = [], initialSheet = null }: RatesScreenProps) {
  const [chosen, setChosen] = useState<string | null>(initialSheet);
  const sheet = locked ? locked.id : chosen;
  const { data, names, reload, saveSettings } = useRatesData(sheet);
  const [history, setHistory] = useState<HistoryTarget | null>(null);

  const groups = useMemo(() => groupBands(data.mine), [data.mine]);
  const defaultBand = groups.get("")?.[0];
  const symbol = sheetSymbol(defaultBand, data.settings?.currency ?? data.defaultCurrency);
  const currency = defaultBand?.currency ?? null;
  const sheetLabel = locked ? (locked.name ?? "Workspace") : chosen === null ? "Global default" : (choices.find((c) => c.id === chosen)?.name ?? "Workspace");

  const listed = useMemo(() => new Map(data.categories.map((c) => [c.id, c.name])), [data.categories]);
  const labelOf = (id: string) => categoryLabel(id, listed, names);
  const people = sheet === null ? [] : formerPeople(data.all, data.roster, labelOf);
  const hidden =
    sheet === null
      ? []
      : [...groups]
          .filter(([id]) => id !== "" && !listed.has(id))
          .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
          .map(([categoryId, bands]) => ({ categoryId, bands }));

  const after = (call: Promise<unknown>) => call.then(() => void reload(), ignore);

  const historyBands = (t: HistoryTarget): Rate[] =>
    t.person ? groupBands(data.all.filter((b) => b.personId === t.person!.personId)).get(t.categoryId) ?? [] : (groups.get(t.categoryId) ?? []);

  const addCategory = async (n: NewCategory): Promise<boolean> => {
    let id: string;
    try {
      id = (await createCategory(sheet ?? "", n.name, n.chargeable, sheet === null)).id;
    } catch {
      return false;
    }
    if (n.costRate !== null || n.billRate !== null) await setRate(sheet, id, isoDate(new Date()), n.costRate, n.billRate, currency).catch(ignore);
    void reload();
    return true;
  };

  const removeAll = async (person: FormerPerson) => {
    for (const band of person.bands) await deleteRate(band.id).catch(ignore);
    void reload();
  };

  return (
    <div className="h-full overflow-y-auto bg-app text-ink">
      <div className="mx-auto flex max-w-6xl flex-col gap-4 p-6">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <h1 className="text-xl font-semibold">Billing rates</h1>
          <div className="flex items-center gap-2 rounded-md border border-line bg-card px-3 py-1.5 text-sm">
            <span className="text-ink-2">Applies to</span>
            {locked ? (
              <span className="font-medium">{sheetLabel}</span>
            ) : (
              <select aria-label="Applies to" value={chosen ?? ""} onChange={(e) => setChosen(e.target.value || null)} className="bg-transparent font-medium">
                <option value="">Global default</option>
                {choices.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            )}
          </div>
        </header>

        <div className="grid gap-4 lg:grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
          <div className="flex flex-col gap-4">
            <section aria-label="How billing rates work" className={card}>
              <h2 className="text-sm font-semibold"> How billing rates work</h2>
              <p className="mt-1 text-xs text-ink-2">
                <b>Cost</b> = what the work costs you. <b>Bill</b> = what the client pays. Working solo, you usually just set Bill. Rates are <b>dated</b> - changing one adds a new band, so past invoices and reports never change.
                {sheet === null ? " This Global sheet applies wherever a workspace hasn't set its own." : null}
              </p>
            </section>
            {/* Sibling cards are keyed per sheet so each is rebuilt on a change of sheet; the keys must
                differ between siblings, or React keeps the old sheet's card beside the new one. */}
            <DefaultRateCard
              key={`default:${sheet ?? ""}`}
              band={defaultBand}
              symbol={symbol}
              onSet={(cost, bill) => after(setRate(sheet, null, defaultBand?.effectiveFrom ?? START_OF_TIME, cost, bill, currency))}
              onHistory={() => setHistory({ categoryId: "", label: "Default rate", person: null })}
            />
            {sheet !== null && data.settings ? (
              <SettingsCard key={`settings:${sheet}`} settings={data.settings} symbol={symbol} onSave={(next) => saveSettings(next).then((ok) => (ok && void reload(), ok))} />
            ) : null}
          </div>
          <CategoriesCard
            categories={data.categories}
            groups={groups}
            defaultBand={defaultBand}
            symbol={symbol}
            onRename={(c, name) => after(updateCategory(c.id, name, c.chargeable))}
            onSetChargeable={(c, flag) => after(updateCategory(c.id, c.name, flag))}
            onDelete={(c) => after(deleteCategory(c.id))}
            onAdd={addCategory}
            onHistory={(c) => setHistory({ categoryId: c.id, label: c.name, person: null })}
          />
        </div>

        {people.length || hidden.length ? (
          <FormerRatesCard
            people={people}
            hidden={hidden}
            labelOf={labelOf}
            symbol={symbol}
            onRemoveAll={(person) => void removeAll(person)}
            onHistory={(categoryId, person) => setHistory({ categoryId, label: labelOf(categoryId), person })}
          />
        ) : null}
      </div>

      {history ? (
        <HistoryPanel
          label={history.label}
          subtitle={history.person ? `Rates · ${history.person.label} · ${sheetLabel}` : `Rates · ${sheetLabel}`}
          bands={historyBands(history)}
          isCategory={history.categoryId !== ""}
          symbol={symbol}
          onSave={(cost, bill, start) =>
            setRate(sheet, history.categoryId || null, start, cost, bill, currency, history.person?.personId ?? null).then(() => void reload(), ignore)
          }
          onDelete={(id) => after(deleteRate(id))}
          onClose={() => setHistory(null)}
        />
      ) : null}
    </div>
  );
}

interface DefaultRateCardProps {
  band: Rate | undefined;
  symbol: string;
  onSet: (costRate: number | null, billRate: number | null) => void;
  onHistory: () => void;
}

/** The sheet's default rate, edited in place on its current band. */
function DefaultRateCard({ band, symbol, onSet, onHistory }: DefaultRateCardProps) {
  const storedCost = rateFieldText(band?.costRate);
  const storedBill = rateFieldText(band?.billRate);
  const [cost, setCost] = useState(storedCost);
  const [bill, setBill] = useState(storedBill);
  const [shown, setShown] = useState({ cost: storedCost, bill: storedBill });
  const sent = useRef(`${storedCost}|${storedBill}`);
  const [error, setError] = useState<string | null>(null);

  // A stored change (this card's own save coming back, or a pulled one) reaches a field only while
  // the person has not typed in it since: saving the cost reloads the band while they are already
  // typing the bill rate, and that text must survive to be saved in its turn.
  if (shown.cost !== storedCost || shown.bill !== storedBill) {
    setShown({ cost: storedCost, bill: storedBill });
    if (cost === shown.cost) setCost(storedCost);
    if (bill === shown.bill) setBill(storedBill);
  }
  useEffect(() => {
    sent.current = `${storedCost}|${storedBill}`;
  }, [storedCost, storedBill]);

  const commit = () => {
    const texts = `${cost}|${bill}`;
    if (texts === sent.current) return;
    if (!band && cost.trim() === "" && bill.trim() === "") return;
    // A refused rate is not sent (nor cleared): the card says why until it reads.
    const rates = parseRatePair(cost, bill);
    setError(rates.ok ? null : rates.error);
    if (!rates.ok) return;
    sent.current = texts;
    onSet(rates.cost, rates.bill);
  };

  return (
    <section aria-label="Default rate" className={card}>
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-semibold">Default rate</h2>
        <span className="rounded-full bg-raise px-2 py-0.5 text-xs text-ink-2">{band ? startLabel(band.effectiveFrom) : "Not set"}</span>
      </div>
      <p className="text-xs text-ink-2">Applied to every category that hasn't set its own rate.</p>
      <div className="mt-2 flex gap-3">
        <MoneyField label="Cost / hr" symbol={symbol} value={cost} onChange={setCost} onCommit={commit} />
        <MoneyField label="Bill / hr" symbol={symbol} value={bill} onChange={setBill} onCommit={commit} />
      </div>
      {error ? (
        <p role="alert" className="mt-1 text-xs text-burn-hot-text">
          {error}
        </p>
      ) : null}
      <button type="button" className="mt-2 text-xs text-primary underline" onClick={onHistory}>
        {" Rate history "}
      </button>
    </section>
  );
}
