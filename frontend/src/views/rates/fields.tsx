import type { KeyboardEvent } from "react";

export interface MoneyFieldProps {
  label: string;
  symbol: string;
  value: string;
  onChange: (text: string) => void;
  onCommit?: () => void;
  autoFocus?: boolean;
}

/** An hourly rate: a decimal text field (read by the money parser) with the currency symbol in front; leaving it or Enter commits. */
export function MoneyField({ label, symbol, value, onChange, onCommit, autoFocus }: MoneyFieldProps) {
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") onCommit?.();
  };
  return (
    <label className="flex flex-1 flex-col text-xs text-ink-2">
      {label}
      <span className="mt-1 flex items-center rounded-md border border-line bg-card px-2">
        <span aria-hidden="true" className="text-ink-3">
          {symbol}
        </span>
        <input
          inputMode="decimal"
          placeholder="—"
          aria-label={label}
          autoFocus={autoFocus}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          onBlur={onCommit}
          onKeyDown={onKeyDown}
          className="w-full min-w-0 bg-transparent px-1 py-1 text-sm text-ink outline-none"
        />
      </span>
    </label>
  );
}

export const card = "rounded-xl bg-card p-4 shadow-sm";
export const smallButton = "rounded-md px-2 py-1 text-xs hover:bg-raise";
