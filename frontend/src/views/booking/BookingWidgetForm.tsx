import { useState, type ReactNode } from "react";
import { Modal } from "../../components/dialog/Modal";
import { inputClass, plainButton, primaryButton, selectClass, smallButton } from "../../components/controls";
import { errorText } from "../../domain/format";
import { MAX_TAGS, tagsOf, widgetProblem, type BookingFields, type BookingWidgetInput } from "../../domain/bookingWidget";

const ASKED: ReadonlyArray<[keyof BookingFields, string]> = [
  ["lastName", "Last name"],
  ["company", "Company"],
  ["role", "Role"],
  ["phone", "Phone"],
  ["link", "Web link"],
  ["message", "Message"],
];

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1">
      {label}
      {children}
    </label>
  );
}

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange(value: boolean): void }) {
  return (
    <label className="flex items-center gap-2">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

const number = (text: string) => (text.trim() === "" ? Number.NaN : Number(text));

/**
 * Builds or edits one booking widget: what is booked, when it can be booked, what the booking form
 * asks, and what a booking adds to the contacts. `onSave` gets the whole record.
 */
export function BookingWidgetForm(props: { title: string; initial: BookingWidgetInput; onSave(widget: BookingWidgetInput): Promise<void>; onClose(): void }) {
  const [w, setW] = useState(props.initial);
  const [tags, setTags] = useState(props.initial.tags.join(", "));
  const [question, setQuestion] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof BookingWidgetInput>(key: K, value: BookingWidgetInput[K]) => setW((current) => ({ ...current, [key]: value }));
  const minutes = (key: "durationMinutes" | "padBeforeMinutes" | "padAfterMinutes" | "minNoticeHours" | "horizonDays") => (
    <input className={inputClass} inputMode="numeric" value={Number.isNaN(w[key]) ? "" : String(w[key])} onChange={(e) => set(key, number(e.target.value))} />
  );

  async function save() {
    const typedTags = tags.split(",").filter((t) => t.trim() !== "").length;
    if (typedTags > MAX_TAGS) return setError(`A widget has at most ${MAX_TAGS} tags.`);
    const record = { ...w, name: w.name.trim(), tags: tagsOf(tags) };
    const problem = widgetProblem(record);
    if (problem) return setError(problem);
    setBusy(true);
    try {
      await props.onSave(record);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Modal label={props.title} onBackdrop={busy ? undefined : props.onClose} wide>
      <h2 className="mb-3 text-[15px] font-semibold">{props.title}</h2>
      <div className="grid grid-cols-2 gap-3 text-sm">
        <Field label="Name">
          <input className={inputClass} value={w.name} onChange={(e) => set("name", e.target.value)} placeholder="Intro call" />
        </Field>
        <Field label="Meeting type">
          <input className={inputClass} value={w.eventType} onChange={(e) => set("eventType", e.target.value)} placeholder="Video call" />
        </Field>
        <Field label="Length (minutes)">{minutes("durationMinutes")}</Field>
        <div className="grid grid-cols-2 gap-2">
          <Field label="Buffer before">{minutes("padBeforeMinutes")}</Field>
          <Field label="Buffer after">{minutes("padAfterMinutes")}</Field>
        </div>
        <Field label="Notice (hours)">{minutes("minNoticeHours")}</Field>
        <Field label="Bookable days ahead">{minutes("horizonDays")}</Field>
        <Field label="Time zone">
          <input className={inputClass} value={w.tz} onChange={(e) => set("tz", e.target.value)} />
        </Field>
        <Field label="Status">
          <select className={selectClass} value={w.status} onChange={(e) => set("status", e.target.value)}>
            <option value="active">Taking bookings</option>
            <option value="paused">Paused</option>
          </select>
        </Field>
        <Field label="Meeting link (optional)">
          <input
            className={inputClass}
            value={w.meetingUrl ?? ""}
            placeholder="https://"
            onChange={(e) => set("meetingUrl", e.target.value.trim() === "" ? null : e.target.value.trim())}
          />
        </Field>
        <Field label="Only from the domain (optional)">
          <input
            className={inputClass}
            value={w.domainLock ?? ""}
            placeholder="example.com"
            onChange={(e) => set("domainLock", e.target.value.trim() === "" ? null : e.target.value.trim())}
          />
        </Field>
        <Field label="Heading of the details">
          <input className={inputClass} value={w.detailsHeading} onChange={(e) => set("detailsHeading", e.target.value)} />
        </Field>
        <Field label="Tags (comma separated)">
          <input className={inputClass} value={tags} onChange={(e) => setTags(e.target.value)} />
        </Field>
        <div className="col-span-2">
          <Field label="Description">
            <textarea className={inputClass} rows={2} value={w.description} onChange={(e) => set("description", e.target.value)} />
          </Field>
        </div>
        <fieldset className="col-span-2 flex flex-wrap gap-4">
          <legend className="mb-1">The booking form asks for</legend>
          {ASKED.map(([key, label]) => (
            <Check key={key} label={label} checked={w.fields[key]} onChange={(on) => set("fields", { ...w.fields, [key]: on })} />
          ))}
        </fieldset>
        <fieldset className="col-span-2">
          <legend className="mb-1">Own questions</legend>
          <ul>
            {w.questions.map((q, at) => (
              <li key={`${at}-${q.label}`} className="flex items-center gap-2">
                <span className="flex-1">{q.label}</span>
                <button type="button" className={smallButton} onClick={() => set("questions", w.questions.filter((_, i) => i !== at))}>
                  Remove
                </button>
              </li>
            ))}
          </ul>
          <div className="mt-1 flex gap-2">
            <input aria-label="New question" className={`${inputClass} flex-1`} value={question} onChange={(e) => setQuestion(e.target.value)} />
            <button
              type="button"
              className={smallButton}
              disabled={question.trim() === ""}
              onClick={() => {
                set("questions", [...w.questions, { label: question.trim() }]);
                setQuestion("");
              }}
            >
              Add question
            </button>
          </div>
        </fieldset>
        <fieldset className="col-span-2 flex flex-wrap gap-4">
          <legend className="mb-1">A booking</legend>
          <Check label="adds the person to contacts" checked={w.crmContact} onChange={(on) => set("crmContact", on)} />
          <Check label="opens a deal" checked={w.crmDeal} onChange={(on) => set("crmDeal", on)} />
          <Check label="gets a meeting link made for it" checked={w.autoMeet} onChange={(on) => set("autoMeet", on)} />
          <Check label="waits for a free slot in my calendar" checked={w.capacityGate} onChange={(on) => set("capacityGate", on)} />
        </fieldset>
        <fieldset className="col-span-2 flex flex-wrap gap-4">
          <legend className="mb-1">The page</legend>
          <Check label="is white-labelled" checked={w.whiteLabel} onChange={(on) => set("whiteLabel", on)} />
          <Check label={'shows "Powered by Tovelin"'} checked={w.poweredBy} onChange={(on) => set("poweredBy", on)} />
        </fieldset>
      </div>
      {error && (
        <p role="alert" className="mt-2 text-sm text-danger">
          {error}
        </p>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} disabled={busy} onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={busy} onClick={() => void save()}>
          Save
        </button>
      </div>
    </Modal>
  );
}
