import { cloneElement, isValidElement, useId, useState, type ReactElement, type ReactNode } from "react";

export const inputClass = "w-full rounded-md border border-line bg-raise px-2 py-1.5 text-sm text-ink";

export function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="space-y-3 rounded-lg border border-line bg-card p-4" aria-label={title}>
      {title ? <h3 className="text-sm font-semibold">{title}</h3> : null}
      {children}
    </section>
  );
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className="mt-1 text-xs text-ink-3">{children}</p>;
}

/** A labelled control; the label names the control through its id. */
export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  const id = useId();
  const control = isValidElement(children) ? cloneElement(children as ReactElement<{ id?: string }>, { id }) : children;
  return (
    <div className="text-sm">
      <label htmlFor={id} className="font-medium">
        {label}
      </label>
      <div className="mt-1">{control}</div>
      {hint ? <Hint>{hint}</Hint> : null}
    </div>
  );
}

export function Switch({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <div className="text-sm">
      <label className="flex items-center justify-between gap-3">
        <span className="font-medium">{label}</span>
        <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      </label>
      {hint ? <Hint>{hint}</Hint> : null}
    </div>
  );
}

export interface Choice {
  value: string;
  label: string;
}

/** A selector whose stored value may match none of the choices; then none is shown. */
export function Select({
  value,
  choices,
  onChange,
  ariaLabel,
  id,
}: {
  value: string;
  choices: readonly Choice[];
  onChange: (value: string) => void;
  ariaLabel?: string;
  id?: string;
}) {
  const matched = choices.some((c) => c.value === value);
  return (
    <select id={id} className={inputClass} aria-label={ariaLabel} value={matched ? value : "\u0000"} onChange={(e) => onChange(e.target.value)}>
      {matched ? null : <option value={"\u0000"} disabled hidden />}
      {choices.map((c) => (
        <option key={c.value} value={c.value}>
          {c.label}
        </option>
      ))}
    </select>
  );
}

/**
 * A text input over a number: the typed text is shown while editing and
 * `parse` turns every keystroke into the stored value.
 */
export function NumberInput({
  value,
  parse,
  show = String,
  onChange,
  ariaLabel,
  id,
}: {
  value: number;
  parse: (text: string) => number;
  show?: (value: number) => string;
  onChange: (value: number) => void;
  ariaLabel?: string;
  id?: string;
}) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      id={id}
      className={inputClass}
      aria-label={ariaLabel}
      inputMode="numeric"
      value={text ?? show(value)}
      onChange={(e) => {
        setText(e.target.value);
        onChange(parse(e.target.value));
      }}
      onBlur={() => setText(null)}
    />
  );
}
