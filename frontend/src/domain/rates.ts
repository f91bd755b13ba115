// What the rates screen shows of rate bands, categories and billing settings, as pure functions:
// grouping bands into cells, the labels of starts and rates, the history's date ranges, the
// retainer field, the relabel offer's wording and the rates of people and categories that are gone.
import { currencySymbol } from "./currency";
import { addDays, isoDate, parseIsoDate } from "./billingPeriods";
import type { CategoryName, Rate, RatesRoster } from "../ipc/rates";
import { parseMoney } from "./money";
import { dateTimeText } from "./intlFormats";

/** A band starting on this day covers all time before it. */
export const START_OF_TIME = "1970-01-01";
export const LOCAL_PERSON = "local";

/** The cell key of a band's category: the empty text for the default rate. */
export const cellOf = (band: Pick<Rate, "categoryId">): string => band.categoryId ?? "";

const newestFirst = (a: Rate, b: Rate) => (a.effectiveFrom < b.effectiveFrom ? 1 : a.effectiveFrom > b.effectiveFrom ? -1 : 0);

/** Bands grouped by category ("" for the default rate), each group newest start first. */
export function groupBands(bands: readonly Rate[]): Map<string, Rate[]> {
  const groups = new Map<string, Rate[]>();
  for (const band of bands) {
    const key = cellOf(band);
    groups.set(key, [...(groups.get(key) ?? []), band]);
  }
  for (const list of groups.values()) list.sort(newestFirst);
  return groups;
}

/** The sheet's currency symbol: the default band's currency, else the settings', else GBP. */
export function sheetSymbol(defaultBand: Rate | undefined, settingsCurrency: string | null | undefined): string {
  return currencySymbol(defaultBand?.currency || settingsCurrency || "GBP");
}

export type RateRead = { ok: true; value: number | null } | { ok: false; error: string };

/**
 * An hourly rate as typed, in major units: none when blank, else the typed amount to the cent
 * (read like every money field, so "85.555" is 85.56 and "1,200" is 1200), or why it is refused.
 */
export function parseRateText(text: string): RateRead {
  if (text.trim() === "") return { ok: true, value: null };
  const parsed = parseMoney(text);
  return parsed.ok ? { ok: true, value: parsed.minor / 100 } : parsed;
}

/** A cost and bill rate pair as typed, or the first refusal named by its field. */
export function parseRatePair(
  cost: string,
  bill: string,
): { ok: true; cost: number | null; bill: number | null } | { ok: false; error: string } {
  const c = parseRateText(cost);
  if (!c.ok) return { ok: false, error: `Cost / hr: ${c.error}` };
  const b = parseRateText(bill);
  if (!b.ok) return { ok: false, error: `Bill / hr: ${b.error}` };
  return { ok: true, cost: c.value, bill: b.value };
}

/** A rate as the field shows it: the number as stored, empty for none. */
export const rateFieldText = (value: number | null | undefined): string => (value == null ? "" : String(value));

/** A rate for display: the symbol and the number as stored, "—" for none. */
export const rateText = (symbol: string, value: number | null | undefined): string => (value == null ? "—" : `${symbol}${value}`);

/** A local calendar day as "1 Mar 2024" in the user's locale; the text itself when it is no date. */
export function dayText(day: string): string {
  const d = parseIsoDate(day);
  return d ? dateTimeText(d, undefined, { day: "numeric", month: "short", year: "numeric" }) : day;
}

/** "From the start" or "From 1 Mar 2024". */
export const startLabel = (start: string): string => (start === START_OF_TIME ? "From the start" : `From ${dayText(start)}`);

/** A start in a table: "Start" or the date alone. */
export const startCell = (start: string): string => (start === START_OF_TIME ? "Start" : dayText(start));

export interface HistoryLine {
  band: Rate;
  current: boolean;
  /** "Start" or the start date. */
  from: string;
  /** "present" for the newest band, else the day before the next newer band starts. */
  to: string;
}

/** The history of one cell, newest first, each band running until the next newer one starts. */
export function historyLines(newestFirstBands: readonly Rate[]): HistoryLine[] {
  return newestFirstBands.map((band, i) => {
    const newer = i > 0 ? newestFirstBands[i - 1] : undefined;
    const newerStart = newer ? parseIsoDate(newer.effectiveFrom) : null;
    const to = !newer ? "present" : newerStart ? dayText(isoDate(addDays(newerStart, -1))) : newer.effectiveFrom;
    return { band, current: i === 0, from: startCell(band.effectiveFrom), to };
  });
}

/** The retainer field's text: minor units as a decimal with two places, empty for none. */
export const retainerText = (minor: number | null): string => (minor == null ? "" : (minor / 100).toFixed(2));

/** The retainer from the field: none when blank, else the typed amount, or why it is refused. */
export function parseRetainer(text: string): { ok: true; minor: number | null } | { ok: false; error: string } {
  return text.trim() === "" ? { ok: true, minor: null } : parseMoney(text);
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

/** The offer to relabel the other workspaces still billing in the old currency. */
export function relabelOffer(n: number, kept: number, from: string, to: string): string {
  const head =
    `${n} other ${plural(n, "Workspace", "Workspaces")} still bill${n === 1 ? "s" : ""} in ${currencySymbol(from)} (${from}). ` +
    `Switch ${plural(n, "it", "them")} to ${currencySymbol(to)} (${to}) as well? A relabel only`;
  if (kept <= 0) return `${head}.`;
  return `${head}; ${kept} ${plural(kept, "other", "others")} ${plural(kept, "keeps", "keep")} ${from} for issued invoices.`;
}

export const relabelButton = (n: number): string => `Switch ${n} ${plural(n, "Workspace", "Workspaces")}`;

export const relabelDone = (n: number, to: string): string =>
  `Switched ${n} ${plural(n, "Workspace", "Workspaces")} to ${currencySymbol(to)} (${to}).`;

export const categoryCount = (n: number): string => `${n} ${plural(n, "category", "categories")}`;

export const bandCount = (n: number): string => `${n} ${plural(n, "rate band", "rate bands")} still price this person's time`;

/** Help under the period rule: a cycle's length in words, or the text for the monthly and weekly rules. */
export function periodHelp(cycleWeeks: number | null): string {
  if (cycleWeeks === null)
    return "The retainer, the card's time this period and the timesheet's default period all run from here. A day a short month lacks means its last day.";
  const length = cycleWeeks === 4 ? "four weeks" : `${cycleWeeks} weeks`;
  return `Periods run for ${length} from this date, then every ${length}. Earlier time falls into periods counted back from it. The retainer, the card's time this period and the timesheet's default period all follow.`;
}

export const cycleToggleLabel = (cycleWeeks: number | null): string =>
  cycleWeeks === null || cycleWeeks === 4 ? "Four-week billing periods" : `Every ${cycleWeeks} weeks`;

/** The label of a category cell: the default rate, a listed category, a hidden one, or one that is gone. */
export function categoryLabel(id: string, listed: ReadonlyMap<string, string>, names: ReadonlyMap<string, CategoryName>): string {
  if (id === "") return "Default rate";
  const name = listed.get(id);
  if (name !== undefined) return name;
  const known = names.get(id);
  if (!known) return "Category no longer exists";
  return known.hidden ? `${known.name} (hidden)` : known.name;
}

/** The sorted category ids of the bands that the category list lacks. */
export function missingCategoryIds(bands: readonly Rate[], listed: ReadonlySet<string>): string[] {
  const ids = new Set<string>();
  for (const b of bands) if (b.categoryId && !listed.has(b.categoryId)) ids.add(b.categoryId);
  return [...ids].sort();
}

export interface FormerPerson {
  personId: string;
  label: string;
  bands: Rate[];
  /** Category cells ("" first for the default rate), each with its bands newest first. */
  cells: Array<{ categoryId: string; bands: Rate[] }>;
}

/** How a person who is not an active member is named. */
export function formerPersonLabel(personId: string, roster: RatesRoster | null): string {
  const former = roster?.inactive.find((e) => e.accountId != null && e.accountId === personId);
  if (former) return `${former.email} (${former.kind === "removed" ? "removed" : "left"})`;
  return `Not on the roster (${personId.slice(0, 8)})`;
}

/**
 * People other than the user with bands in the workspace who are not active members, in the text
 * order of their ids. Without a roster every such person counts.
 */
export function formerPeople(
  allBands: readonly Rate[],
  roster: RatesRoster | null,
  label: (categoryId: string) => string,
): FormerPerson[] {
  const active = new Set(roster?.activeMembers.map((m) => m.accountId) ?? []);
  const byPerson = new Map<string, Rate[]>();
  for (const b of allBands) {
    if (b.personId === LOCAL_PERSON || active.has(b.personId)) continue;
    byPerson.set(b.personId, [...(byPerson.get(b.personId) ?? []), b]);
  }
  return [...byPerson.keys()].sort().map((personId) => {
    const bands = byPerson.get(personId)!;
    const cells = [...groupBands(bands)].map(([categoryId, list]) => ({ categoryId, bands: list }));
    cells.sort((a, b) => (a.categoryId === "" ? -1 : b.categoryId === "" ? 1 : label(a.categoryId).localeCompare(label(b.categoryId))));
    return { personId, label: formerPersonLabel(personId, roster), bands, cells };
  });
}

/** Categories matching the search: a case-insensitive part of the name, the query trimmed. */
export function filterByName<T extends { name: string }>(list: readonly T[], query: string): T[] {
  const q = query.trim().toLowerCase();
  return q ? list.filter((c) => c.name.toLowerCase().includes(q)) : [...list];
}
