// Small line charts for the monthly trends: one or more series over month labels, scaled to their
// own range, with an optional dashed reference line.

export interface Series {
  name: string;
  values: number[];
  colour: string;
  dashed?: boolean;
}

const W = 320;
const H = 120;
const PAD = 18;

export function LineChart({ labels, series, reference, format }: { labels: string[]; series: Series[]; reference?: number; format: (v: number) => string }) {
  const all = series.flatMap((s) => s.values).concat(reference ?? []);
  const lo = Math.min(0, ...all);
  const hi = Math.max(...all, lo + 1);
  const x = (i: number) => PAD + (labels.length > 1 ? (i * (W - 2 * PAD)) / (labels.length - 1) : 0);
  const y = (v: number) => H - PAD - ((v - lo) / (hi - lo)) * (H - 2 * PAD);
  return (
    <figure className="m-0">
      <svg viewBox={`0 0 ${W} ${H}`} className="h-32 w-full" role="img" aria-label={series.map((s) => s.name).join(", ")}>
        {reference !== undefined ? <line x1={PAD} x2={W - PAD} y1={y(reference)} y2={y(reference)} stroke="currentColor" strokeOpacity={0.4} strokeDasharray="4 4" /> : null}
        {series.map((s) => (
          <g key={s.name}>
            <polyline fill="none" stroke={s.colour} strokeWidth={2} strokeDasharray={s.dashed ? "5 4" : undefined} points={s.values.map((v, i) => `${x(i)},${y(v)}`).join(" ")} />
            {s.values.map((v, i) => (
              <circle key={i} cx={x(i)} cy={y(v)} r={2.5} fill={s.colour}>
                <title>{`${labels[i]}: ${format(v)}`}</title>
              </circle>
            ))}
          </g>
        ))}
        {labels.map((l, i) => (
          <text key={l + i} x={x(i)} y={H - 4} fontSize={9} textAnchor="middle" fill="currentColor">
            {l}
          </text>
        ))}
      </svg>
      {series.length > 1 ? (
        <figcaption className="flex gap-3 text-xs text-ink-2">
          {series.map((s) => (
            <span key={s.name} className="flex items-center gap-1">
              <span className="inline-block h-0.5 w-3" style={{ background: s.colour }} />
              {s.name}
            </span>
          ))}
        </figcaption>
      ) : null}
    </figure>
  );
}
