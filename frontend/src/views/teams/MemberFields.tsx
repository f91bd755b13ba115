import { useEffect, useState } from "react";
import { parseMoney } from "../../domain/money";
import { smallButton, smallInputClass, smallSelectClass } from "../../components/controls";
import { message } from "./teamMessage";

/** A member's job role: a free label, saved trimmed when the field loses focus and only when it changed. */
export function JobRoleField({ value, editable, onSave }: { value: string; editable: boolean; onSave: (role: string) => void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  if (!editable) return <span className="text-xs text-ink-3">{value || "Not set"}</span>;
  return (
    <input
      aria-label="Job role"
      title="e.g. Designer, Developer - used to filter people when assigning work"
      placeholder="Not set"
      className={`${smallInputClass} w-32`}
      list="job-roles"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => {
        const trimmed = text.trim();
        if (trimmed !== value) onSave(trimmed);
      }}
    />
  );
}

/** A member budget: none, whole hours or an amount, checked before it is saved. */
export function BudgetEditor({ onSave }: { onSave: (hours: number | null, costMinor: number | null) => Promise<void> }) {
  const [kind, setKind] = useState<"none" | "hours" | "money">("none");
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    if (kind === "none") return onSave(null, null);
    if (kind === "hours") {
      if (!/^\d+$/.test(text.trim())) return setError("Enter whole hours.");
      return onSave(Number(text.trim()), null);
    }
    const parsed = parseMoney(text);
    if (!parsed.ok) return setError(parsed.error);
    return onSave(null, parsed.minor);
  };
  return (
    <span className="inline-flex items-center gap-1">
      <select aria-label="Budget kind" value={kind} onChange={(e) => setKind(e.target.value as typeof kind)} className={smallSelectClass}>
        <option value="none">No budget</option>
        <option value="hours">Hours</option>
        <option value="money">Amount</option>
      </select>
      {kind !== "none" ? <input aria-label="Budget" className={`${smallInputClass} w-20`} value={text} onChange={(e) => setText(e.target.value)} /> : null}
      <button type="button" className={smallButton} onClick={() => void save().then(() => setError(null), (e) => setError(message(e)))}>
        Set
      </button>
      {error ? <span role="alert" className="text-xs text-danger">{error}</span> : null}
    </span>
  );
}
