import type { Deal } from "../ipc/contacts";

const STAGES = ["lead", "contacted", "proposal", "won", "lost"];

/**
 * A stand-in of "deals_list" over a list of deals, as the back end answers it: the whole list
 * without a limit; with one, the board (each column's count and totals over all its deals and a
 * page of its cards, newest in the stage first, then by id), or one stage's page from `offset`,
 * or right after the card `after` names.
 */
export function fakeDealsList(deals: () => readonly Deal[]) {
  return (args: Record<string, unknown>) => {
    const all = deals();
    if (typeof args.limit !== "number") return all;
    const limit = args.limit;
    const stage = typeof args.stage === "string" ? args.stage : null;
    const offset = stage !== null && typeof args.offset === "number" ? args.offset : 0;
    const after = stage !== null ? (args.after as { stageChangedAt: number; id: string } | undefined) : undefined;
    const columns = STAGES.filter((s) => stage === null || s === stage).map((s) => {
      const inStage = all
        .filter((d) => d.stage === s)
        .sort((a, b) => b.stageChangedAt - a.stageChangedAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      const sum = (monthly: boolean) => inStage.filter((d) => (d.valueCadence === "monthly") === monthly).reduce((n, d) => n + (d.valueMinor ?? 0), 0);
      const rest = after
        ? inStage.filter((d) => d.stageChangedAt < after.stageChangedAt || (d.stageChangedAt === after.stageChangedAt && d.id > after.id))
        : inStage.slice(offset);
      return { stage: s, total: inStage.length, onceMinor: sum(false), monthlyMinor: sum(true), offset, deals: rest.slice(0, limit) };
    });
    const next =
      all
        .filter((d) => ["lead", "contacted", "proposal"].includes(d.stage) && d.nextStep && d.nextStepDate)
        .sort((a, b) => (a.nextStepDate ?? "").localeCompare(b.nextStepDate ?? "") || b.stageChangedAt - a.stageChangedAt)[0] ?? null;
    return { columns, currencies: [...new Set(all.map((d) => d.currency))], next };
  };
}
