// Invoice lines made from what a workspace recorded in a period: its unbilled time at bill rates,
// a member's own time at cost, its billable expenses; and the two regroupings the invoice screens
// use (folding time lines, splitting lines into sections). `sourceRef` carries the category id of
// a time line and the expense id of an expense line: finalising stamps what they name.
import { resolveRate } from "../ipc/billing";
import { listExpenses, type Expense } from "../ipc/expenses";
import { getInvoice, listInvoices, type LineInput } from "../ipc/invoices";
import { getBillingSettings, listTimeEntries, type TimeEntry } from "../ipc/timesheet";
import { listWorkspaces } from "../ipc/workspaces";
import { buildRateMap, ratePartsOf, type RatePart } from "./timesheet";

export interface BuildResult {
  lines: LineInput[];
  timeLines: LineInput[];
  isRetainer: boolean;
}

interface FamilyMember {
  id: string;
  label: string | null;
}

/** The workspace itself (no section label), then its direct children labelled with their names. */
export async function invoiceFamily(workspaceId: string): Promise<FamilyMember[]> {
  const own: FamilyMember = { id: workspaceId, label: null };
  try {
    const all = await listWorkspaces();
    return [own, ...all.filter((w) => w.parentId === workspaceId).map((w) => ({ id: w.id, label: w.name }))];
  } catch {
    return [own];
  }
}

/** Amounts in one currency cannot be added to an invoice in another; nothing is converted. */
export class CurrencyMismatch extends Error {
  constructor(what: string, theirs: string, invoice: string) {
    super(`${what} is in ${theirs}, but this invoice is in ${invoice}. Amounts in different currencies are not added together - change the currency or leave it off this invoice.`);
    this.name = "CurrencyMismatch";
  }
}

const currencyCode = (code: string | null | undefined) => (code ?? "").trim().toUpperCase();

/**
 * The hours to show beside a unit price so that hours × unit price, rounded to the minor unit, is
 * the amount: the billed hours with the fewest decimals (at least two, at most six) that do so.
 * None when no such figure exists.
 */
export function quantityFor(seconds: number, unitMinor: number, amountMinor: number): number | null {
  const hours = seconds / 3600;
  for (let places = 2; places <= 6; places++) {
    const f = 10 ** places;
    const q = Math.round(hours * f) / f;
    if (Math.round(q * unitMinor) === amountMinor) return q;
  }
  return null;
}

/** One line per rate: the unit price is the hourly rate itself and the quantity the hours it was charged on. */
function timeLine(part: RatePart, unitMinor: number, seconds: number, amountMinor: number, groupLabel: string | null): LineInput {
  const quantity = seconds > 0 ? quantityFor(seconds, unitMinor, amountMinor) : null;
  return {
    kind: "time",
    sourceRef: part.categoryId,
    description: part.name,
    quantity,
    unitPriceMinor: quantity !== null ? unitMinor : null,
    amountMinor,
    taxable: true,
    groupLabel,
  };
}

interface Priced {
  part: RatePart;
  unitMinor: number;
  seconds: number;
  amountMinor: number;
}

/**
 * The parts of each category merged by the rate the line shows (parts that differ only in the
 * other rate become one line), in the parts' order.
 */
function byShownRate(parts: readonly RatePart[], pick: (p: RatePart) => Omit<Priced, "part">): Priced[] {
  const merged = new Map<string, Priced>();
  for (const part of parts) {
    const x = pick(part);
    const key = JSON.stringify([part.categoryId, x.unitMinor, part.currency]);
    const had = merged.get(key);
    if (had) {
      had.seconds += x.seconds;
      had.amountMinor += x.amountMinor;
    } else merged.set(key, { part, ...x });
  }
  return [...merged.values()];
}

/** Refuses a line whose rate is in another currency than the invoice's. */
function checkRateCurrency(part: RatePart, ownCurrency: string, invoiceCurrency: string) {
  const theirs = currencyCode(part.currency) || currencyCode(ownCurrency);
  if (theirs && invoiceCurrency && theirs !== invoiceCurrency) throw new CurrencyMismatch(`The rate for "${part.name}"`, theirs, invoiceCurrency);
}

/** Refuses an expense in another currency than the invoice's. */
export function checkExpenseCurrency(e: Expense, invoiceCurrency: string) {
  const theirs = currencyCode(e.currency);
  if (theirs && invoiceCurrency && theirs !== invoiceCurrency) throw new CurrencyMismatch(`The expense "${e.description || "Expense"}"`, theirs, invoiceCurrency);
}

/** An expense is billed at its bill amount; only a missing one falls back to what it cost. */
export function expenseLine(e: Expense, groupLabel: string | null): LineInput {
  return {
    kind: "expense",
    sourceRef: e.id,
    description: e.description || "Expense",
    quantity: null,
    unitPriceMinor: null,
    amountMinor: e.billAmountMinor ?? e.amountMinor,
    taxable: true,
    groupLabel,
  };
}

/** Chargeable time that no bill rate prices: it cannot become a line, and the draft says so. */
export interface UnpricedTime {
  /** The sub-workspace's name, or null for the workspace's own time. */
  workspace: string | null;
  category: string;
  seconds: number;
}

async function pricedTime(workspaceId: string, start: number, end: number): Promise<{ lines: LineInput[]; unpriced: UnpricedTime[] }> {
  const family = await invoiceFamily(workspaceId);
  const invoiceCurrency = currencyCode((await getBillingSettings(workspaceId)).currency);
  const perMember = await Promise.all(
    family.map(async (m) => {
      const [settings, entries] = await Promise.all([getBillingSettings(m.id), listTimeEntries(m.id, start, end)]);
      const open = entries.filter((e) => e.invoiceId === null);
      const rates = await buildRateMap(m.id, open, null, resolveRate);
      const all = ratePartsOf(open, settings, rates).filter((p) => p.chargeable);
      const parts = all.filter((p) => p.billableMinor > 0);
      const unpriced = all
        .filter((p) => p.billableMinor === 0 && p.billRateMinor === 0 && p.workedSeconds > 0)
        .map((p): UnpricedTime => ({ workspace: m.label, category: p.name, seconds: p.workedSeconds }));
      const lines = byShownRate(parts, (p) => ({ unitMinor: p.billRateMinor, seconds: p.billedSeconds, amountMinor: p.billableMinor })).map((x) => {
        checkRateCurrency(x.part, settings.currency, invoiceCurrency);
        return timeLine(x.part, x.unitMinor, x.seconds, x.amountMinor, m.label);
      });
      return { lines, unpriced };
    }),
  );
  return { lines: perMember.flatMap((p) => p.lines), unpriced: perMember.flatMap((p) => p.unpriced) };
}

/** Unbilled time of the workspace and its sub-workspaces: a line per chargeable category and rate at bill rates. */
export async function timeLinesAtBillRates(workspaceId: string, start: number, end: number): Promise<LineInput[]> {
  return (await pricedTime(workspaceId, start, end)).lines;
}

/** Unbilled chargeable time of the workspace and its sub-workspaces that has no bill rate, by category. */
export async function unpricedTimeForPeriod(workspaceId: string, start: number, end: number): Promise<UnpricedTime[]> {
  return (await pricedTime(workspaceId, start, end)).unpriced;
}

/** What a draft says of time it leaves off for want of a rate; null when there is none. */
export function unpricedNote(unpriced: readonly UnpricedTime[]): string | null {
  if (unpriced.length === 0) return null;
  const total = unpriced.reduce((s, u) => s + u.seconds, 0);
  const hm = (seconds: number) => {
    const minutes = Math.round(seconds / 60);
    return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")}`;
  };
  const where = unpriced.map((u) => `${u.workspace ? `${u.workspace} › ` : ""}${u.category} ${hm(u.seconds)}`).join(", ");
  return `${hm(total)} h of chargeable time in this period has no bill rate and is not on this invoice (${where}). Set a rate on the Rates page, then use "Import time…".`;
}

/** Billable expenses of the family not yet on a finalised invoice, in listing order. */
export async function expenseLines(workspaceId: string, start: number, end: number): Promise<LineInput[]> {
  const family = await invoiceFamily(workspaceId);
  const invoiceCurrency = currencyCode((await getBillingSettings(workspaceId)).currency);
  const perMember = await Promise.all(
    family.map(async (m) =>
      (await listExpenses(m.id, start, end))
        .filter((e) => e.billable && e.invoiceId === null)
        .map((e) => {
          checkExpenseCurrency(e, invoiceCurrency);
          return expenseLine(e, m.label);
        }),
    ),
  );
  return perMember.flat();
}

/** The lines of a new draft: a retainer workspace starts with its expenses only (its time stays importable). */
export async function draftLinesForPeriod(workspaceId: string, start: number, end: number): Promise<BuildResult> {
  const [settings, timeLines, expenses] = await Promise.all([
    getBillingSettings(workspaceId),
    timeLinesAtBillRates(workspaceId, start, end),
    expenseLines(workspaceId, start, end),
  ]);
  const isRetainer = (settings.retainerMinor ?? 0) > 0;
  return { lines: isRetainer ? expenses : [...timeLines, ...expenses], timeLines, isRetainer };
}

/**
 * A member's bill to the workspace's owner: their own time at cost (none when any invoice of the
 * workspace already covers part of the period) and the expenses no invoice lists yet. A draft
 * being rebuilt passes its own id: it neither blocks its own time nor its own expenses.
 */
export async function memberLinesAtCost(
  workspaceId: string,
  accountId: string,
  start: number,
  end: number,
  rebuildingId: string | null = null,
): Promise<BuildResult> {
  const settings = await getBillingSettings(workspaceId);
  const invoices = (await listInvoices(workspaceId).catch(() => [])).filter((i) => i.id !== rebuildingId);
  const details = await Promise.all(invoices.map((i) => getInvoice(i.id).catch(() => null)));
  const billed = new Set<string>();
  for (const d of details) {
    for (const l of d?.lines ?? []) if (l.kind === "expense" && l.sourceRef) billed.add(l.sourceRef);
  }
  const overlaps = invoices.some((i) => i.periodStart !== null && i.periodEnd !== null && i.periodStart < end && i.periodEnd > start);
  let timeLines: LineInput[] = [];
  if (!overlaps) {
    const mine = (await listTimeEntries(workspaceId, start, end)).filter((e: TimeEntry) => e.account === null || e.account === accountId);
    const rates = await buildRateMap(workspaceId, mine, accountId, resolveRate);
    // At cost the amount is the cost rate on worked time, so the line shows the worked hours.
    const parts = ratePartsOf(mine, settings, rates).filter((p) => p.chargeable && p.costMinor > 0);
    timeLines = byShownRate(parts, (p) => ({ unitMinor: p.costRateMinor, seconds: p.workedSeconds, amountMinor: p.costMinor })).map((x) => {
      checkRateCurrency(x.part, settings.currency, currencyCode(settings.currency));
      return timeLine(x.part, x.unitMinor, x.seconds, x.amountMinor, null);
    });
  }
  const expenses = (await listExpenses(workspaceId, start, end).catch(() => [] as Expense[]))
    .filter((e) => e.billable && !billed.has(e.id))
    .map((e) => {
      checkExpenseCurrency(e, currencyCode(settings.currency));
      return expenseLine(e, null);
    });
  return { lines: [...timeLines, ...expenses], timeLines, isRetainer: false };
}

type SectionedLine = Pick<LineInput, "kind" | "sourceRef" | "amountMinor" | "taxable"> & { groupLabel?: string | null };

/** Each section's time lines folded into one "Time worked" line standing where its first time line stood. */
export function combineTimeLines<L extends SectionedLine>(lines: readonly L[]): L[] {
  const folded = new Map<string | null, L>();
  const out: L[] = [];
  for (const line of lines) {
    if (line.kind !== "time") {
      out.push(line);
      continue;
    }
    const section = line.groupLabel ?? null;
    const head = folded.get(section);
    if (!head) {
      const first = {
        ...line,
        description: "Time worked",
        quantity: null,
        unitPriceMinor: null,
        sourceRef: line.sourceRef ?? null,
        groupLabel: section,
      };
      folded.set(section, first);
      out.push(first);
      continue;
    }
    const refs = (head.sourceRef ?? "").split(",").filter((r) => r !== "");
    if (line.sourceRef && !refs.includes(line.sourceRef)) refs.push(line.sourceRef);
    head.sourceRef = refs.join(",") || null;
    head.amountMinor += line.amountMinor;
  }
  return out;
}

export interface Section<L> {
  group: string | null;
  lines: L[];
}

/** Lines split into sections by label: the unlabelled section first, the others as they first appear. */
export function linesBySection<L extends { groupLabel?: string | null }>(lines: readonly L[]): Section<L>[] {
  const sections = new Map<string | null, L[]>();
  for (const line of lines) {
    const key = line.groupLabel ?? null;
    const list = sections.get(key) ?? [];
    list.push(line);
    sections.set(key, list);
  }
  const ordered = [...sections.entries()].map(([group, ls]) => ({ group, lines: ls }));
  return [...ordered.filter((s) => s.group === null), ...ordered.filter((s) => s.group !== null)];
}
