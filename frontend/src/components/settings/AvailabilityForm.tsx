// The user's own working hours: one pattern for every team, kept by the server for free/busy.
// Shown in the team view and, as "My working hours", from the settings dialog.
import { useEffect, useState } from "react";
import { inputClass, primaryButton } from "../../components/controls";
import { getMyAvailability, setMyAvailability, type Availability } from "../../ipc/teams";

const message = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : "Something went wrong.");
const primary = primaryButton;

const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

function deviceZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "Europe/London";
  } catch {
    return "Europe/London";
  }
}

/** The user's own working hours, kept by the server for the team's free/busy. */
export function AvailabilityForm({ title = "Your working hours" }: { title?: string }) {
  const [hours, setHours] = useState<Availability | null>(null);
  const [status, setStatus] = useState<{ error: boolean; text: string } | null>(null);
  useEffect(() => {
    getMyAvailability().then(
      (answer) => setHours(answer.isDefault ? { ...answer.availability, tz: deviceZone() } : answer.availability),
      () => setHours({ tz: deviceZone(), workStart: "09:00", workEnd: "17:30", workDays: [1, 2, 3, 4, 5] }),
    );
  }, []);
  if (!hours) return null;
  const toggle = (day: number) =>
    setHours({ ...hours, workDays: hours.workDays.includes(day) ? hours.workDays.filter((d) => d !== day) : [...hours.workDays, day].sort() });
  return (
    <section aria-label={title} className="mt-6 rounded-lg bg-card p-4">
      <h2 className="mb-2 text-base font-semibold">{title}</h2>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <input aria-label="Time zone" className={inputClass} value={hours.tz} onChange={(e) => setHours({ ...hours, tz: e.target.value })} />
        <input aria-label="Start" type="time" className={inputClass} value={hours.workStart} onChange={(e) => setHours({ ...hours, workStart: e.target.value })} />
        <input aria-label="End" type="time" className={inputClass} value={hours.workEnd} onChange={(e) => setHours({ ...hours, workEnd: e.target.value })} />
        {DAYS.map((label, day) => (
          <label key={label} className="inline-flex items-center gap-1">
            <input type="checkbox" checked={hours.workDays.includes(day)} onChange={() => toggle(day)} />
            {label}
          </label>
        ))}
        <button
          type="button"
          className={primary}
          onClick={() =>
            setMyAvailability(hours).then(
              () => setStatus({ error: false, text: "Saved." }),
              (e) => setStatus({ error: true, text: message(e) }),
            )
          }
        >
          Save
        </button>
      </div>
      {status ? <p role={status.error ? "alert" : "status"} className="mt-1 text-sm">{status.text}</p> : null}
    </section>
  );
}

