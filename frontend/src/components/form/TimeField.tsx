// A time-of-day field that takes typed digits ("930", "9:30", "21.05", "9 pm"). The web view's own
// time control drops typed digits and opens a picker on the arrow keys that covers what lies below
// it; this one is plain text, shown as "HH:MM" once the person moves on.
import { useEffect, useState } from "react";
import { parseTypedTime } from "../../domain/typedDate";
import { DateField } from "./DateField";

export interface TimeFieldProps {
  label: string;
  /** The time as "HH:MM", or "" for none. */
  value: string;
  onChange: (time: string) => void;
  className?: string;
}

export function TimeField({ label, value, onChange, className = "" }: TimeFieldProps) {
  const [text, setText] = useState(value);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setText(value);
    setError(null);
  }, [value]);

  const typed = (next: string) => {
    setText(next);
    const read = parseTypedTime(next);
    if (!read.ok) {
      setError(read.error);
      return;
    }
    setError(null);
    if ((read.time ?? "") !== value) onChange(read.time ?? "");
  };

  return (
    <span className="inline-flex flex-col">
      <input
        type="text"
        aria-label={label}
        aria-invalid={error !== null}
        inputMode="numeric"
        autoComplete="off"
        placeholder="HH:MM"
        className={`${className} w-20`}
        value={text}
        onChange={(e) => typed(e.target.value)}
        onBlur={() => {
          const read = parseTypedTime(text);
          if (read.ok) setText(read.time ?? "");
        }}
      />
      {error ? <span className="mt-1 text-xs text-burn-hot-text">{error}</span> : null}
    </span>
  );
}

/**
 * A local date and time as two typed fields, for a "YYYY-MM-DDTHH:MM" value: changing the day
 * keeps the time typed, and changing the time keeps the day.
 */
export function DateTimeFields({ label, value, onChange, className = "" }: { label: string; value: string; onChange: (value: string) => void; className?: string }) {
  const [day = "", time = ""] = value.split("T");
  return (
    <span className="flex items-start gap-1">
      <DateField label={`${label} date`} value={day} className={className} onChange={(d) => onChange(d ? `${d}T${time || "09:00"}` : "")} />
      <TimeField label={`${label} time`} value={time} className={className} onChange={(t) => (day && t ? onChange(`${day}T${t}`) : undefined)} />
    </span>
  );
}
