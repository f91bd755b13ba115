import { useState } from "react";
import { Modal } from "../../components/dialog/Modal";
import { inputClass, plainButton, primaryButton, selectClass } from "../../components/controls";
import { DateField } from "../../components/form/DateField";
import { currencySymbol } from "../../domain/currency";
import { minorToAmountText, parseMoney } from "../../domain/money";
import { archiveProject, deleteProject, updateProject, type ProjectRecord } from "../../ipc/projects";
import { errorText } from "../../domain/format";

const STAGES: ReadonlyArray<[string, string]> = [
  ["planning", "Planning"],
  ["active", "Active"],
  ["on_hold", "On hold"],
  ["done", "Done"],
];
const BILLING: ReadonlyArray<[string, string]> = [
  ["hourly", "Hourly"],
  ["fixed_fee", "Fixed fee"],
  ["retainer", "Retainer"],
  ["non_billable", "Non-billable"],
];

const amountField = (minor: number | null) => (minor === null ? "" : minorToAmountText(Math.round(minor)));

/** A blank field is no amount; anything else must read as money and not be negative. */
function readAmount(text: string, what: string): { ok: true; minor: number | null } | { ok: false; error: string } {
  if (text.trim() === "") return { ok: true, minor: null };
  const parsed = parseMoney(text);
  if (!parsed.ok) return parsed;
  if (parsed.minor < 0) return { ok: false, error: `The ${what} can't be negative.` };
  return { ok: true, minor: parsed.minor };
}


/**
 * A project's own settings: name, stage, dates, billing with its fee or budget, and archiving or
 * deleting the project. Every other setting goes back as stored, since an edit replaces them all.
 */
export function ProjectSettingsDialog(props: { project: ProjectRecord; currency: string; onDone(): void; onDeleted(): void; onClose(): void }) {
  const p = props.project;
  const [name, setName] = useState(p.name);
  const [stage, setStage] = useState(p.status);
  const [start, setStart] = useState(p.startDate ?? "");
  const [due, setDue] = useState(p.dueDate ?? "");
  const [billing, setBilling] = useState(p.billingType);
  const [fee, setFee] = useState(amountField(p.feeAmount));
  const [budget, setBudget] = useState(amountField(p.budgetAmount));
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const symbol = currencySymbol(p.currency ?? props.currency);

  async function run(work: () => Promise<unknown>, then: () => void) {
    setBusy(true);
    try {
      await work();
      then();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  function save() {
    if (name.trim() === "") return setError("Give the project a name.");
    if (start !== "" && due !== "" && due < start) return setError("A project can't be due before it starts.");
    const feeRead = billing === "fixed_fee" ? readAmount(fee, "fee") : ({ ok: true, minor: null } as const);
    if (!feeRead.ok) return setError(feeRead.error);
    const budgetRead = billing === "hourly" ? readAmount(budget, "budget") : ({ ok: true, minor: null } as const);
    if (!budgetRead.ok) return setError(budgetRead.error);
    void run(
      () =>
        updateProject(p.id, {
          name,
          description: p.description,
          colour: p.colour,
          leadUserId: p.leadUserId,
          startDate: start === "" ? null : start,
          dueDate: due === "" ? null : due,
          status: stage,
          priority: p.priority,
          billingType: billing,
          feeAmount: feeRead.minor,
          budgetAmount: budgetRead.minor,
          currency: p.currency,
        }),
      props.onDone,
    );
  }

  if (confirming)
    return (
      <Modal label={`Delete ${p.name}`} onBackdrop={busy ? undefined : () => setConfirming(false)}>
        <h2 className="mb-2 text-[15px] font-semibold">Delete {p.name} for good?</h2>
        <p className="mb-3 text-sm">Its board goes. Its tasks stay in the calendar, without a project or a column. Archive it instead to keep it.</p>
        {error && (
          <p role="alert" className="mb-2 text-sm text-danger">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className={plainButton} disabled={busy} onClick={() => setConfirming(false)}>
            Keep it
          </button>
          <button type="button" className={primaryButton} disabled={busy} onClick={() => void run(() => deleteProject(p.id), props.onDeleted)}>
            Delete project
          </button>
        </div>
      </Modal>
    );

  return (
    <Modal label="Project settings" onBackdrop={busy ? undefined : props.onClose}>
      <h2 className="mb-3 text-[15px] font-semibold">Project settings</h2>
      <div className="flex flex-col gap-3 text-sm">
        <label className="flex flex-col gap-1">
          Name
          <input className={inputClass} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1">
          Stage
          <select className={selectClass} value={stage} onChange={(e) => setStage(e.target.value)}>
            {STAGES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <div className="flex gap-3">
          <div className="flex flex-col gap-1">
            <span>Starts</span>
            <DateField label="Start date" value={start} onChange={setStart} placeholder="No start" className={inputClass} />
          </div>
          <div className="flex flex-col gap-1">
            <span>Due</span>
            <DateField label="Due date" value={due} onChange={setDue} placeholder="No deadline" className={inputClass} />
          </div>
        </div>
        <label className="flex flex-col gap-1">
          Billing
          <select className={selectClass} value={billing} onChange={(e) => setBilling(e.target.value)}>
            {BILLING.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        {billing === "fixed_fee" && (
          <label className="flex flex-col gap-1">
            Fee ({symbol})
            <input className={inputClass} inputMode="decimal" value={fee} placeholder="0.00" onChange={(e) => setFee(e.target.value)} />
          </label>
        )}
        {billing === "hourly" && (
          <label className="flex flex-col gap-1">
            Budget ({symbol}, optional)
            <input className={inputClass} inputMode="decimal" value={budget} placeholder="No budget" onChange={(e) => setBudget(e.target.value)} />
          </label>
        )}
      </div>
      {error && (
        <p role="alert" className="mt-2 text-sm text-danger">
          {error}
        </p>
      )}
      <div className="mt-4 flex gap-2">
        <button type="button" className={plainButton} disabled={busy} onClick={() => void run(() => archiveProject(p.id, !p.archived), props.onDone)}>
          {p.archived ? "Restore project" : "Archive project"}
        </button>
        <button
          type="button"
          className={`${plainButton} text-danger`}
          disabled={busy}
          onClick={() => {
            setError(null);
            setConfirming(true);
          }}
        >
          Delete…
        </button>
        <span className="flex-1" />
        <button type="button" className={plainButton} disabled={busy} onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={busy} onClick={save}>
          Save
        </button>
      </div>
    </Modal>
  );
}
