// How a period's figures read on the screens: the health badge and its line, the burn colour, the
// screen's figures, pace against the calendar, shares and trends, and rates as text.
import { CURRENCIES, formatMoney } from "./currency";
import { EMPTY_SUMMARY, type Summary } from "./timesheet";

export interface Health {
  label: "At risk" | "Watch" | "Healthy" | "No rate set";
  colour: string;
}

const RED = "#E24B4A";
const AMBER = "#EF9F27";
const BLUE = "#378ADD";
const GREEN = "#1D9E75";

export function healthBadge(
  marginPct: number,
  effRate: number,
  targetRate: number | null,
  burnPct: number,
  elapsedPct: number,
  hasRetainer: boolean,
): Health {
  const drift = hasRetainer ? burnPct - elapsedPct : 0;
  const onTarget = targetRate != null ? effRate >= 0.9 * targetRate : marginPct >= 25;
  if (marginPct < 0 || (hasRetainer && burnPct > 100) || drift > 25) return { label: "At risk", colour: RED };
  if (drift > 12 || !onTarget) return { label: "Watch", colour: AMBER };
  return { label: "Healthy", colour: GREEN };
}

/**
 * Whether the margin cannot be judged yet: no bill rate for the workspace and nothing billed, so a
 * margin of 0 % says nothing about the work and must not read as a warning.
 */
export function rateMissing(billableMinor: number, workspaceRate: number | null): boolean {
  return workspaceRate == null && billableMinor === 0;
}

export const NO_RATE_HEALTH: Health = { label: "No rate set", colour: "#8A8A9A" };

/** The line under the health badge. */
export function healthLine(elapsedPct: number, noun: string, marginPct: number, effRate: number, targetRate: number | null): string {
  const margin =
    targetRate != null
      ? effRate >= targetRate
        ? "margin holding above target"
        : "margin under target"
      : marginPct >= 25
        ? "margin holding up"
        : "margin under pressure";
  return `${Math.round(elapsedPct)}% of ${noun} elapsed · ${margin}`;
}

export function burnColour(burnPct: number): string {
  return burnPct >= 95 ? RED : burnPct >= 70 ? AMBER : BLUE;
}

/** "week", "quarter" or "month": how the screens name a period of this rule text. */
export function periodNoun(ruleText: string): string {
  if (ruleText.startsWith("weekly")) return "week";
  return ruleText === "quarterly" ? "quarter" : "month";
}

export interface Totals {
  worked: number;
  cost: number;
  billable: number;
  profit: number;
}

export function addTotals(own: Summary, subs: readonly Summary[]): Totals {
  const all = [own, ...subs];
  return {
    worked: all.reduce((s, x) => s + x.totalWorkedSeconds, 0),
    cost: all.reduce((s, x) => s + x.totalCostMinor, 0),
    billable: all.reduce((s, x) => s + x.totalBillableMinor, 0),
    profit: all.reduce((s, x) => s + x.totalPlMinor, 0),
  };
}

export interface Figures {
  burnPct: number;
  marginPct: number;
  effRate: number;
  elapsedPct: number;
  running: boolean;
}

export function screenFigures(t: Totals, retainerMinor: number, startUnix: number, endUnix: number, nowUnix: number): Figures {
  const span = endUnix - startUnix;
  const elapsed = span > 0 ? ((nowUnix - startUnix) / span) * 100 : 0;
  return {
    burnPct: retainerMinor > 0 ? Math.round((t.billable / retainerMinor) * 100) : 0,
    marginPct: t.billable > 0 ? (t.profit / t.billable) * 100 : 0,
    effRate: t.worked > 0 ? t.billable / 100 / (t.worked / 3600) : 0,
    elapsedPct: Math.min(100, Math.max(0, elapsed)),
    running: startUnix <= nowUnix && nowUnix < endUnix,
  };
}

export interface PaceInput {
  billable: number;
  retainer: number;
  burnPct: number;
  elapsedPct: number;
  startUnix: number;
  endUnix: number;
  nowUnix: number;
  noun: string;
  currency: string;
}

/** How spending runs against the calendar; null unless a retainer is being spent in a running period. */
export function paceText(p: PaceInput): string | null {
  const running = p.startUnix <= p.nowUnix && p.nowUnix < p.endUnix;
  if (!(p.retainer > 0) || !running || !(p.billable > 0)) return null;
  const daysElapsed = Math.max((p.nowUnix - p.startUnix) / 86_400, 0.5);
  const daysInPeriod = Math.max((p.endUnix - p.startUnix) / 86_400, 1);
  const perDay = p.billable / daysElapsed;
  const points = Math.round(p.burnPct - p.elapsedPct);
  const projected = Math.max(p.billable, perDay * daysInPeriod);
  const over = Math.round(projected - p.retainer);
  const overPct = Math.round((over / p.retainer) * 100);
  const alreadyOver = p.billable - p.retainer;
  const daysLeft = Math.max(0, Math.ceil((p.endUnix - p.nowUnix) / 86_400));
  const projection = `At this pace, you will be ${overPct}% / ${formatMoney(over, p.currency)} over budget by the end of the ${p.noun}.`;
  if (alreadyOver > 0) {
    const left = daysLeft > 0 ? ` with ${daysLeft} day${daysLeft === 1 ? "" : "s"} left` : "";
    return `Already ${Math.round((alreadyOver / p.retainer) * 100)}% / ${formatMoney(alreadyOver, p.currency)} over the retainer${left}. ${projection}`;
  }
  if (points > 4) {
    return over > 0
      ? `Spending about ${points} points ahead of the calendar. ${projection}`
      : `Spending about ${points} points ahead of the calendar, but the retainer should still last the ${p.noun}.`;
  }
  if (points < -4) return `Running about ${Math.abs(points)} points under the calendar - comfortable headroom for the rest of the ${p.noun}.`;
  return "Tracking in line with the calendar.";
}

/** "{value}% value · {time}% hrs", whole percents of the totals (0 of a zero total). */
export function shareText(value: number, totalValue: number, seconds: number, totalSeconds: number): string {
  const pct = (x: number, total: number) => (total > 0 ? Math.round((x / total) * 100) : 0);
  return `${pct(value, totalValue)}% value · ${pct(seconds, totalSeconds)}% hrs`;
}

export interface TrendPoint {
  label: string;
  eff: number;
  margin: number;
  hours: number;
}

export function trendPoint(label: string, summaries: readonly Summary[]): TrendPoint {
  const t = addTotals(EMPTY_SUMMARY, summaries);
  const hours = t.worked / 3600;
  return {
    label,
    hours,
    eff: hours > 0 ? t.billable / 100 / hours : 0,
    margin: t.billable > 0 ? (t.profit / t.billable) * 100 : 0,
  };
}

/** Margin percent of several summaries added together, 0 without billable value. */
export function averageMargin(summaries: readonly Summary[]): number {
  const t = addTotals(EMPTY_SUMMARY, summaries);
  return t.billable > 0 ? (t.profit / t.billable) * 100 : 0;
}

/** "£95": a rate in major units rounded to a whole number, with the currency's symbol (none for an unknown code). */
export function rateAmountText(rate: number, currency: string): string {
  const symbol = CURRENCIES.find((c) => c.code === currency)?.symbol ?? "";
  return `${symbol}${Math.round(rate)}`;
}

/** "£95/hr". */
export const hourlyRateText = (rate: number, currency: string): string => `${rateAmountText(rate, currency)}/hr`;
