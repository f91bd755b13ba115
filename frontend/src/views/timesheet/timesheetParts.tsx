// Small parts of the timesheet screen: figure tiles, titled sections and a sub-workspace's rows.
import { type ReactNode } from "react";
import { openWorkspace } from "../../ipc/home";
import { formatClock } from "../../domain/format";
import { type SubRow } from "./timesheetData";
import { dateTimeText } from "../../domain/intlFormats";


const ignore = () => undefined;
export const cardClass = "rounded-xl border border-line bg-card p-4";
export const buttonClass = "rounded-md border border-line bg-card px-3 py-1.5 text-sm hover:bg-raise disabled:opacity-50";

export function Tile({ title, value, sub, tone }: { title: string; value: string; sub?: string; tone?: string }) {
  return (
    <div className={cardClass} role="group" aria-label={title}>
      <div className="text-xs text-ink-2">{title}</div>
      <div className={`text-xl font-semibold ${tone ?? ""}`}>{value}</div>
      {sub ? <div className="text-xs text-ink-3">{sub}</div> : null}
    </div>
  );
}

export function Section({ title, children, caption }: { title: string; caption?: string; children: ReactNode }) {
  return (
    <section className={cardClass} aria-label={title}>
      <h2 className="mb-2 text-sm font-semibold">
        {title}
        {caption ? <span className="font-normal text-ink-2">{caption}</span> : null}
      </h2>
      {children}
    </section>
  );
}

const localDate = (unix: number) => dateTimeText(unix * 1000, undefined, { day: "numeric", month: "short", year: "numeric" });

export function SubRows({ sub, member, money, expanded, onToggle }: { sub: SubRow; member: boolean; money: (m: number) => string; expanded: boolean; onToggle: () => void }) {
  const s = sub.summary;
  const entries = [...sub.entries].sort((a, b) => b.startedAtUnix - a.startedAtUnix);
  const columns = member ? 3 : 5;
  return (
    <>
      <tr>
        <td>
          <button type="button" aria-expanded={expanded} aria-label={`Entries of ${sub.name}`} className="mr-1 text-ink-3" onClick={onToggle}>
            {expanded ? "▾" : "▸"}
          </button>
          <span className="mr-1 inline-block h-2 w-2 rounded-full" style={{ background: sub.colour ?? "#534AB7" }} />
          {sub.archived ? (
            <span title="Archived - restore it from the Home screen's Archived view to open it">{`${sub.name} (archived)`}</span>
          ) : (
            <button type="button" className="hover:underline" onClick={() => openWorkspace(sub.id).catch(ignore)}>
              {sub.name}
            </button>
          )}
        </td>
        <td>{formatClock(s.totalWorkedSeconds)}</td>
        {!member ? <td>{money(s.totalCostMinor)}</td> : null}
        <td>{money(member ? s.totalCostMinor : s.totalBillableMinor)}</td>
        {!member ? <td>{money(s.totalPlMinor)}</td> : null}
      </tr>
      {expanded ? (
        <tr>
          <td colSpan={columns} className="pb-2 pl-6 text-xs text-ink-2">
            {entries.length === 0 ? (
              "No time recorded this period."
            ) : (
              <ul>
                {entries.map((e) => (
                  <li key={e.id} className="flex gap-3">
                    <span>{localDate(e.startedAtUnix)}</span>
                    <span>{e.categoryName}</span>
                    <span className="flex-1">{e.note ?? ""}</span>
                    <span>{formatClock(e.durationSeconds)}</span>
                    {!e.chargeable ? <span className="text-ink-3">non-chargeable</span> : null}
                  </li>
                ))}
              </ul>
            )}
          </td>
        </tr>
      ) : null}
    </>
  );
}
