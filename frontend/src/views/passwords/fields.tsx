import { useId, useState, type ReactNode } from "react";
import { passwordChips, passwordScore, meterHint, SCORE_LABELS } from "../../domain/vault";

export const inputClass = "w-full rounded-md border border-line bg-card px-3 py-2 text-[14px] text-ink";
export const primaryButton = "rounded-md bg-primary px-4 py-2 text-[14px] font-medium text-white disabled:opacity-50";
export const plainButton = "rounded-md border border-line px-3 py-2 text-[14px] text-ink hover:bg-raise disabled:opacity-50";

/** A hidden-text field with a Show/Hide toggle. */
export function SecretField({
  label,
  value,
  onChange,
  onEnter,
  placeholder,
  autoFocus,
  extra,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  onEnter?: () => void;
  placeholder?: string;
  autoFocus?: boolean;
  extra?: ReactNode;
}) {
  const id = useId();
  const [shown, setShown] = useState(false);
  return (
    <div className="mt-3">
      <label htmlFor={id} className="block text-[13px] font-medium text-ink-2">
        {label}
      </label>
      <div className="mt-1 flex gap-2">
        <input
          id={id}
          type={shown ? "text" : "password"}
          className={inputClass}
          value={value}
          placeholder={placeholder}
          autoFocus={autoFocus}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && onEnter) onEnter();
          }}
        />
        <button type="button" className={plainButton} onClick={() => setShown((s) => !s)}>
          {shown ? "Hide" : "Show"}
        </button>
        {extra}
      </div>
    </div>
  );
}

/**
 * The meter under every new master password: the score's one label, four bars, the hint and the
 * chips. The label says the score in words; a row of every label beside it read as all at once.
 */
export function PasswordMeter({ value, showChips = false }: { value: string; showChips?: boolean }) {
  const score = passwordScore(value);
  return (
    <div className="mt-2" data-testid="password-meter">
      {/* The label's line is there before anything is typed, so the fields below never move. */}
      <div className="h-[18px] text-[12px] font-medium leading-[18px] text-ink" data-testid="score-label">
        {score > 0 ? SCORE_LABELS[score] : ""}
      </div>
      <div className="mt-1 flex gap-1" aria-label={`Strength ${score} of 4`}>
        {[1, 2, 3, 4].map((bar) => (
          <span key={bar} data-filled={bar <= score} className={`h-1.5 flex-1 rounded ${bar <= score ? "bg-primary" : "bg-line"}`} />
        ))}
      </div>
      <div className="mt-1 text-[12px] text-ink-2">{meterHint(value)}</div>
      {showChips ? (
        <ul className="mt-2 flex flex-wrap gap-2 text-[12px]" aria-label="Master password rules">
          {passwordChips(value).map((chip) => (
            <li key={chip.label} aria-checked={chip.met} role="checkbox" className={`rounded-full border px-2 py-0.5 ${chip.met ? "border-primary text-ink" : "border-line text-ink-2"}`}>
              {chip.met ? "✓ " : ""}
              {chip.label}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

/** A message box for errors. */
export function ErrorBox({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div role="alert" className="mt-3 rounded-md border border-red-300 bg-red-50 px-3 py-2 text-[13px] text-red-800">
      {text}
    </div>
  );
}

/** Copies text; a refused clipboard is not an error worth showing. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
