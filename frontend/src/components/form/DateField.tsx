// A date field that takes a typed date as well as one picked from the calendar. The web view's
// own date control only answers its picker (typed digits are dropped) and shows today's date
// greyed when empty, which reads as a value; this one shows the day as "YYYY-MM-DD" and its
// placeholder is whatever the caller says an empty field means.
import { useEffect, useRef, useState } from "react";
import { monthFirst, parseTypedDate } from "../../domain/typedDate";

export interface DateFieldProps {
  label: string;
  /** The day as "YYYY-MM-DD", or "" for none. */
  value: string;
  onChange: (day: string) => void;
  placeholder?: string;
  className?: string;
}

export function DateField({ label, value, onChange, placeholder, className = "" }: DateFieldProps) {
  const [text, setText] = useState(value);
  const [error, setError] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  // A value set from outside (the picker, the terms) replaces what was typed.
  useEffect(() => {
    setText(value);
    setError(null);
  }, [value]);

  const typed = (next: string) => {
    setText(next);
    const read = parseTypedDate(next, monthFirst(navigator.language));
    if (!read.ok) {
      setError(read.error);
      return;
    }
    setError(null);
    if ((read.day ?? "") !== value) onChange(read.day ?? "");
  };

  const openPicker = () => {
    const input = picker.current;
    if (!input) return;
    try {
      input.showPicker();
    } catch {
      input.focus();
      input.click();
    }
  };

  return (
    <span className="inline-flex flex-col">
      <span className="relative inline-flex items-center">
        <input
          type="text"
          aria-label={label}
          aria-invalid={error !== null}
          inputMode="numeric"
          autoComplete="off"
          className={`${className} w-36 pr-8`}
          placeholder={placeholder}
          value={text}
          onChange={(e) => typed(e.target.value)}
          onBlur={() => {
            // A readable date is shown in the field's own form once the person moves on.
            const read = parseTypedDate(text, monthFirst(navigator.language));
            if (read.ok) setText(read.day ?? "");
          }}
        />
        <button type="button" aria-label={`Pick ${label.toLowerCase()}`} title="Pick from a calendar" className="absolute right-1 rounded p-1 text-ink-2 hover:bg-raise" onClick={openPicker}>
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
            <rect x="3" y="5" width="18" height="16" rx="2" />
            <path d="M16 3v4M8 3v4M3 10h18" />
          </svg>
        </button>
        <input
          ref={picker}
          type="date"
          tabIndex={-1}
          aria-hidden="true"
          className="pointer-events-none absolute bottom-0 left-0 h-0 w-0 opacity-0"
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
      </span>
      {error ? <span className="mt-1 text-xs text-burn-hot-text">{error}</span> : null}
    </span>
  );
}
