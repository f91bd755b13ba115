// Time arithmetic of the timer's views, kept out of the components.

/** "H:MM:SS" of a count of seconds (never negative). */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return `${h}:${String(m).padStart(2, "0")}:${String(r).padStart(2, "0")}`;
}

/** The figure shown now: today's seconds plus what passed since the status was read while recording. */
export function liveSeconds(todaySeconds: number, atMs: number, nowMs: number, tracking: boolean): number {
  if (!tracking) return todaySeconds;
  return todaySeconds + Math.max(0, Math.floor((nowMs - atMs) / 1000));
}

/** "25 min" / "1 h 5 min" for a stretch on offer. */
export function stretchText(seconds: number): string {
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}

/** The new order after moving the row at `index` by `delta` (-1 up, +1 down); unchanged at the ends. */
export function moved<T>(rows: readonly T[], index: number, delta: -1 | 1): T[] {
  const target = index + delta;
  const out = [...rows];
  if (index < 0 || index >= rows.length || target < 0 || target >= rows.length) return out;
  const a = out[index] as T;
  out[index] = out[target] as T;
  out[target] = a;
  return out;
}

/** Unix seconds of a "YYYY-MM-DDTHH:MM" local date-time field, or null when it does not parse. */
export function localFieldToUnix(value: string): number | null {
  const ms = new Date(value).getTime();
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

/** The "YYYY-MM-DDTHH:MM" local date-time field of Unix seconds. */
export function unixToLocalField(unix: number): string {
  const d = new Date(unix * 1000);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}
