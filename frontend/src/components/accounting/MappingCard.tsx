// The account mapping of one accounting package: which of the package's records each kind of
// invoice line goes to, and which tax rates apply. Every choice is stored at once.
import { useEffect, useRef, useState } from "react";
import { accountPrefGet, accountPrefSet } from "../../ipc/account_prefs";
import { accountingOptions, type AcctOptions, type AcctTaxRate } from "../../ipc/accounting";
import {
  LINE_KINDS,
  accountingErrorText,
  emptyMapping,
  mappingComplete,
  mappingKey,
  parseMapping,
  providerDisplayName,
  providerVocabulary,
  type ChoiceKey,
  type Mapping,
} from "../../domain/accounting";

const SAVED_MS = 1500;

/** The stored text: all six choices (null where none), and `noTax` only while it is true. */
function mappingText(m: Mapping): string {
  const { noTax, ...choices } = m;
  const six = {
    time: choices.time,
    retainer: choices.retainer,
    expense: choices.expense,
    manual: choices.manual,
    taxTaxable: choices.taxTaxable,
    taxExempt: choices.taxExempt,
  };
  return JSON.stringify(noTax === true ? { ...six, noTax: true } : six);
}

/** Why a tax rate may not stand for non-taxable lines, or null when it may (no tax, or none stated). */
function taxingRefusal(rate: AcctTaxRate): string | null {
  if (rate.rate === undefined || !(rate.rate > 0)) return null;
  return `${rate.label} charges ${rate.rate}% tax. Lines you untick as taxable need the zero / no-tax rate.`;
}

const selectClass = "w-full rounded-md border border-line bg-raise px-2 py-1.5 text-sm text-ink";

export function MappingCard({ provider }: { provider: string }) {
  const [mapping, setMapping] = useState<Mapping>(emptyMapping);
  const [mappingRead, setMappingRead] = useState(false);
  const [options, setOptions] = useState<AcctOptions | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [exemptRefused, setExemptRefused] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    setMapping(emptyMapping());
    setMappingRead(false);
    setOptions(null);
    setError(null);
    setExemptRefused(null);
    accountPrefGet(mappingKey(provider)).then(
      (text) => {
        if (!live) return;
        setMapping(parseMapping(text) ?? emptyMapping());
        setMappingRead(true);
      },
      () => live && setMappingRead(true),
    );
    accountingOptions(provider).then(
      (o) => live && setOptions(o),
      (e: unknown) => live && setError(accountingErrorText(e)),
    );
    return () => {
      live = false;
    };
  }, [provider]);

  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  const write = (next: Mapping, announce: boolean) => {
    accountPrefSet(mappingKey(provider), mappingText(next)).then(
      () => {
        if (!announce) return;
        setSaved(true);
        if (savedTimer.current) clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
      },
      // A failed write shows nothing; the choice stays on screen.
      () => undefined,
    );
  };

  // The package either offers tax rates or it does not; the stored flag follows what it offers.
  // Runs when the options or the stored mapping arrive, not on every choice, so the mapping and
  // the writer are read as they are at that moment.
  const latest = useRef({ mapping, write });
  latest.current = { mapping, write };
  useEffect(() => {
    if (!options || !options.needsTax || !mappingRead) return;
    const { mapping: stored, write: store } = latest.current;
    const noRates = options.taxRates.length === 0;
    if (noRates === (stored.noTax === true)) return;
    const next: Mapping = { ...stored };
    if (noRates) next.noTax = true;
    else delete next.noTax;
    setMapping(next);
    store(next, false);
  }, [options, mappingRead]);

  const choose = (key: ChoiceKey, id: string) => {
    if (!options) return;
    const list = key === "taxTaxable" || key === "taxExempt" ? options.taxRates : options.accounts;
    const found = list.find((c) => c.id === id);
    // Lines ticked as not taxable must go across untaxed: a rate that charges tax is refused
    // there, nothing is stored, and the card says why.
    if (key === "taxExempt") {
      const refusal = found ? taxingRefusal(found) : null;
      setExemptRefused(refusal);
      if (refusal) return;
    }
    const next: Mapping = { ...mapping, [key]: found ? { id: found.id, label: found.label } : null };
    setMapping(next);
    write(next, true);
  };

  const name = providerDisplayName(provider);
  const words = providerVocabulary(provider);
  // A mapping stored before taxing rates were refused here still holds one: it is not complete.
  const storedExempt = options?.taxRates.find((r) => r.id === mapping.taxExempt?.id);
  const exemptWrong = options !== null && options.needsTax && mapping.noTax !== true && storedExempt ? taxingRefusal(storedExempt) : null;
  const complete = options !== null && mappingComplete(mapping, options.needsTax) && exemptWrong === null;
  const exemptNote = exemptRefused ?? exemptWrong;
  const taxChoices = options !== null && options.needsTax && options.taxRates.length > 0;

  // For non-taxable lines a rate that charges tax cannot be picked at all: the menu offers it
  // greyed out with the reason, so neither the pointer nor the arrow keys can land on it.
  const select = (key: ChoiceKey, label: string, placeholder: string, list: readonly AcctTaxRate[], hint: string) => (
    <label key={key} className="block text-sm">
      <span className="font-medium">{label}</span>
      <select className={`mt-1 ${selectClass}`} value={mapping[key]?.id ?? ""} onChange={(e) => choose(key, e.target.value)}>
        <option value="">{placeholder}</option>
        {list.map((c) => {
          const barred = key === "taxExempt" && taxingRefusal(c) !== null && c.id !== mapping.taxExempt?.id;
          return (
            <option key={c.id} value={c.id} disabled={barred}>
              {barred ? `${c.label} - charges tax` : c.label}
            </option>
          );
        })}
      </select>
      <span className="mt-1 block text-xs text-ink-3">{hint}</span>
    </label>
  );

  return (
    <section className="space-y-3 rounded-lg border border-line p-4 text-ink" aria-label={`${name} mapping`}>
      <h4 className="text-sm font-semibold">{`Invoice / ${name} ${words.title} Mapping`}</h4>
      <p className="text-xs text-ink-2">{`Set once. Each kind of invoice line is sent to the ${name} ${words.noun} chosen here. Finer coding is done in ${name} once the invoice is there.`}</p>
      {error ? <p className="text-sm text-red-600">{error}</p> : null}
      {!options && !error ? <p className="text-sm text-ink-3">{`Loading your ${name} ${words.plural}…`}</p> : null}
      {options ? (
        <>
          <div className="grid gap-3 md:grid-cols-2">
            {LINE_KINDS.map((k) => select(k.key, `${k.label} → ${name} ${words.noun}`, `Choose a ${words.noun}…`, options.accounts, k.hint))}
          </div>
          {options.needsTax && options.taxRates.length === 0 ? (
            <p className="text-sm text-ink-2">{`${name} has no tax rates in this organisation (not tax-registered), so lines go across without tax. If you register later, add the rates in ${name} and reopen this to map them.`}</p>
          ) : null}
          {taxChoices ? (
            <div className="grid gap-3 md:grid-cols-2">
              {select("taxTaxable", "Tax on taxable lines", "Choose…", options.taxRates, `Usually your standard rate. ${name} works the tax out from this.`)}
              {select(
                "taxExempt",
                "Tax on non-taxable lines",
                "Choose…",
                options.taxRates,
                "The zero / no-tax rate, for lines you untick as taxable and for invoices with no tax.",
              )}
              {exemptNote ? (
                <p role="alert" className="text-sm text-red-600 md:col-start-2">
                  {exemptNote}
                </p>
              ) : null}
            </div>
          ) : null}
          <p role="status" className={`text-sm ${complete ? "text-green-700" : "text-amber-700"}`}>
            {(complete
              ? `Mapping complete - invoices can be raised in ${name}.`
              : `Choose one of the ${words.plural} for every line kind${taxChoices ? " and both tax rates" : ""} before raising an invoice in ${name}.`) +
              (saved ? " Saved." : "")}
          </p>
        </>
      ) : null}
    </section>
  );
}
