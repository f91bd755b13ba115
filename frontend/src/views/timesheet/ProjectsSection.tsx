import type { BillingSettings } from "../../ipc/timesheet";
import { formatClock } from "../../domain/format";
import { projectMix } from "../../domain/projectMix";
import { shareEntries, type TimeEntry } from "../../domain/timesheet";
import { shareText } from "../../domain/timesheetHealth";
import type { PeriodData } from "./timesheetData";
import { Section } from "./timesheetParts";

interface ProjectsSectionProps {
  data: PeriodData;
  settings: BillingSettings;
  member: boolean;
  categoryTotalValue: number;
  money: (minor: number) => string;
}

/** The period's time by project, valued by each entry's share of its category; nothing without projects. */
export function ProjectsSection({ data, settings, member, categoryTotalValue, money }: ProjectsSectionProps) {
  if (!data.entries.some((e) => e.projectId != null)) return null;
  const own = data.summary;
  // Each entry's share of its category's figures, so the projects add up to the category mix.
  const shares = shareEntries(data.entries, settings, data.rates);
  const entryValue = (e: TimeEntry) => {
    const v = shares.get(e.id)!;
    return member ? v.costMinor : v.billableMinor;
  };
  const rows = projectMix(data.entries, entryValue, data.projectNames);
  const total = rows.reduce((s, r) => s + r.value, 0);
  const drift = Math.abs(total - categoryTotalValue) > Math.max(1, data.entries.length / 2);
  return (
    <Section title="Projects">
      <ul className="space-y-1 text-sm">
        {rows.map((r) => (
          <li key={r.key} className="flex justify-between gap-4" title={r.unknown ? "Time on a Project this computer cannot name" : undefined}>
            <span>{r.label}</span>
            <span className="text-ink-2">{formatClock(r.seconds)}</span>
            <span>{money(r.value)}</span>
            <span className="text-xs text-ink-3">{shareText(r.value, total, r.seconds, own.totalWorkedSeconds)}</span>
          </li>
        ))}
      </ul>
      {drift ? <p className="mt-2 text-xs text-ink-3">Values are as worked, before billing increments, so they can differ from Category mix.</p> : null}
    </Section>
  );
}
