import { useEffect, useState } from "react";
import { DateField } from "../../components/form/DateField";
import { PERIOD_RULE_CHOICES, parsePeriodRule, periodRuleText, periodStartDate, periodWording } from "../../domain/billingPeriods";
import { CURRENCIES, currencySymbol } from "../../domain/currency";
import { errorText } from "../../domain/format";
import { cycleToggleLabel, parseRetainer, periodHelp, relabelButton, relabelDone, relabelOffer, retainerText } from "../../domain/rates";
import { applyCurrencyToWorkspaces } from "../../ipc/billing";
import type { BillingSettings } from "../../ipc/timesheet";
import { card } from "./fields";

export const INCREMENTS: ReadonlyArray<readonly [number, string]> = [
  [1, "1 minute"],
  [6, "6 minutes (legal)"],
  [15, "15 minutes"],
  [30, "30 minutes"],
  [60, "1 hour"],
  [240, "4 hours"],
  [480, "8 hours"],
];

export interface SettingsCardProps {
  settings: BillingSettings;
  symbol: string;
  /** Shows the record at once and stores it; answers whether the store succeeded. */
  onSave: (next: BillingSettings) => Promise<boolean>;
}

interface Offer {
  from: string;
  to: string;
  n: number;
  kept: number;
  result: string | null;
}

const select = "mt-1 w-full rounded-md border border-line bg-card px-2 py-1 text-sm text-ink";
const fieldLabel = "mt-3 flex flex-col text-xs text-ink-2";

/** A workspace's retainer, rounding, billing period and currency. Mount it once per sheet. */
export function SettingsCard({ settings, symbol, onSave }: SettingsCardProps) {
  const rule = parsePeriodRule(settings.periodStart);
  const cycleWeeks = rule.kind === "cycle" ? rule.weeks : null;
  const wording = periodWording(rule);
  const [retainer, setRetainer] = useState(() => retainerText(settings.retainerMinor));
  const [retainerError, setRetainerError] = useState<string | null>(null);
  const [remembered, setRemembered] = useState("first-of-month");
  const [offer, setOffer] = useState<Offer | null>(null);
  const ruleText = periodRuleText(rule);

  useEffect(() => {
    if (rule.kind !== "cycle") setRemembered(ruleText);
  }, [rule.kind, ruleText]);

  const save = async (change: Partial<BillingSettings>) => {
    const next = { ...settings, ...change };
    const from = settings.currency.trim();
    const to = next.currency.trim();
    if (!(await onSave(next))) return;
    if (!from || !to || from === to) return;
    const preview = await applyCurrencyToWorkspaces(from, to, false).catch(() => null);
    if (preview && preview.n > 0) setOffer({ from, to, n: preview.n, kept: preview.kept, result: null });
  };

  // Refused text stays in the field with the reason beside it; nothing is stored until it reads.
  const commitRetainer = () => {
    const parsed = parseRetainer(retainer);
    setRetainerError(parsed.ok ? null : parsed.error);
    if (!parsed.ok) return;
    setRetainer(retainerText(parsed.minor));
    if (parsed.minor !== settings.retainerMinor) void save({ retainerMinor: parsed.minor });
  };

  const switchOthers = (o: Offer) => {
    applyCurrencyToWorkspaces(o.from, o.to, true).then(
      (done) => setOffer({ ...o, result: relabelDone(done.n, o.to) }),
      (e: unknown) => setOffer({ ...o, result: errorText(e) }),
    );
  };

  const increments = INCREMENTS.some(([m]) => m === settings.incrementMinutes)
    ? INCREMENTS
    : [...INCREMENTS, [settings.incrementMinutes, `${settings.incrementMinutes} minutes`] as const];
  const currencies = CURRENCIES.some((c) => c.code === settings.currency)
    ? CURRENCIES
    : [...CURRENCIES, { code: settings.currency, symbol: currencySymbol(settings.currency), label: settings.currency }];

  return (
    <section aria-label="Billing settings" className={card}>
      <h2 className="text-sm font-semibold">{`${wording.adjective} retainer / budget`}</h2>
      <p className="text-xs text-ink-2">{`Cap the spend this client covers each ${wording.noun} - tracked against actuals.`}</p>
      <div className="mt-2 flex items-center gap-1 rounded-md border border-line px-2">
        <span aria-hidden="true" className="text-ink-3">
          {symbol}
        </span>
        <input
          aria-label="Retainer"
          inputMode="decimal"
          placeholder="0.00"
          value={retainer}
          onChange={(e) => setRetainer(e.target.value)}
          onBlur={commitRetainer}
          className="w-full min-w-0 bg-transparent py-1 text-sm outline-none"
        />
        <span className="whitespace-nowrap text-xs text-ink-3">{`/ ${wording.abbreviation}`}</span>
      </div>
      {retainerError ? (
        <p role="alert" className="mt-1 text-xs text-burn-hot-text">
          {retainerError}
        </p>
      ) : null}

      <label className={fieldLabel}>
        Billing increment
        <select className={select} value={settings.incrementMinutes} onChange={(e) => void save({ incrementMinutes: Number(e.target.value) })}>
          {increments.map(([m, label]) => (
            <option key={m} value={m}>
              {label}
            </option>
          ))}
        </select>
      </label>

      <label className={fieldLabel}>
        Charge increment at
        <select className={select} value={settings.billingMode} onChange={(e) => void save({ billingMode: e.target.value })}>
          <option value="start">Start of period</option>
          <option value="end">End of period</option>
        </select>
      </label>

      {rule.kind === "cycle" ? (
        <label className={fieldLabel}>
          First period started on
          <DateField
            label="First period started on"
            className={select}
            value={rule.anchor}
            onChange={(day) => day && void save({ periodStart: `every-${rule.weeks}-weeks-from-${day}` })}
          />
        </label>
      ) : (
        <label className={fieldLabel}>
          Billing period starts on
          <select className={select} value={ruleText} onChange={(e) => void save({ periodStart: e.target.value })}>
            {PERIOD_RULE_CHOICES.map((g) => (
              <optgroup key={g.group} label={g.group}>
                {g.choices.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.label}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
      )}
      <label className="mt-2 flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={cycleWeeks !== null}
          onChange={(e) =>
            void save({ periodStart: e.target.checked ? `every-4-weeks-from-${periodStartDate(new Date(), rule)}` : remembered })
          }
        />
        {cycleToggleLabel(cycleWeeks)}
      </label>
      <p className="mt-1 text-xs text-ink-3">{periodHelp(cycleWeeks)}</p>

      <label className={fieldLabel}>
        Currency
        <select className={select} value={settings.currency} onChange={(e) => void save({ currency: e.target.value })}>
          {currencies.map((c) => (
            <option key={c.code} value={c.code}>
              {`${c.label} (${c.symbol}) - ${c.code}`}
            </option>
          ))}
        </select>
      </label>
      <p className="mt-1 text-xs text-ink-3">Applies to this Workspace only. Changing it relabels the amounts here - it does not convert them at an exchange rate.</p>

      {offer ? (
        <div role="status" className="mt-3 rounded-md border border-line bg-raise p-3 text-xs">
          {offer.result !== null ? (
            <p>{offer.result}</p>
          ) : (
            <>
              <p>{relabelOffer(offer.n, offer.kept, offer.from, offer.to)}</p>
              <div className="mt-2 flex gap-2">
                <button type="button" className="rounded-md bg-primary px-2 py-1 text-white" onClick={() => switchOthers(offer)}>
                  {relabelButton(offer.n)}
                </button>
                <button type="button" className="rounded-md border border-line px-2 py-1" onClick={() => setOffer(null)}>
                  Just this one
                </button>
              </div>
            </>
          )}
        </div>
      ) : null}
    </section>
  );
}
