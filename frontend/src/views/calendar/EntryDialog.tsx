// The dialog of a new or edited calendar entry.
import { inputClass, plainButton, primaryButton, selectClass, smallButton, smallInputClass } from "../../components/controls";
import { TrackedTime } from "../board/CardActivity";
import { EntryDescription } from "./EntryDescription";
import { AttachmentsPanel } from "../files/AttachmentsPanel";
import { describeRule } from "./entryText";
import { DateTimeFields } from "../../components/form/TimeField";

import { REPEATS, wholeOutlookSeries, type Draft } from "./calendarDraft";

export function EntryDialog({
  draft,
  setDraft,
  workspaceId,
  saveError,
  setSaveError,
  onSave,
  onRemove,
}: {
  draft: Draft;
  setDraft: React.Dispatch<React.SetStateAction<Draft | null>>;
  workspaceId: string;
  saveError: string | null;
  setSaveError(text: string | null): void;
  onSave(): void;
  onRemove(): void;
}) {
  return (
    <div role="dialog" aria-label={draft.entry === null ? "New entry" : "Edit entry"} className="fixed inset-0 flex items-start justify-center bg-black/30 pt-[12vh]">
      <form
        noValidate
        className="w-96 space-y-2 rounded-xl bg-card p-4 text-ink shadow-xl"
        onSubmit={(e) => {
          e.preventDefault();
          onSave();
        }}
      >
        <h2 className="font-semibold">{draft.entry === null ? "New entry" : "Edit entry"}</h2>
        <label className="block">
          Title
          <input autoFocus className={`${inputClass} w-full`} value={draft.title} onChange={(e) => setDraft({ ...draft, title: e.target.value })} />
        </label>
        <label className="block">
          Kind
          <select className={`${selectClass} w-full`} value={draft.type} onChange={(e) => setDraft({ ...draft, type: e.target.value })}>
            <option value="event">Event</option>
            <option value="task">Task</option>
            <option value="reminder">Reminder</option>
          </select>
        </label>
        <div className="block">
          Starts
          <DateTimeFields label="Starts" className={smallInputClass} value={draft.start} onChange={(start) => setDraft((d) => (d === null ? d : { ...d, start }))} />
        </div>
        <label className="block">
          Minutes
          <input type="number" min={0} className={`${inputClass} w-full`} value={draft.minutes} onChange={(e) => setDraft({ ...draft, minutes: Number(e.target.value) })} />
        </label>
        <label className="block">
          Repeats
          <select
            className={`${selectClass} w-full`}
            value={draft.rule ?? ""}
            onChange={(e) => setDraft({ ...draft, rule: e.target.value === "" ? null : e.target.value })}
          >
            {REPEATS.map((r) => (
              <option key={r.label} value={r.rule ?? ""}>
                {r.label}
              </option>
            ))}
            {draft.rule !== null && !REPEATS.some((r) => r.rule === draft.rule) && <option value={draft.rule}>{describeRule(draft.rule)}</option>}
          </select>
        </label>
        {wholeOutlookSeries(draft.entry) && draft.entry?.occurrenceUnix == null && (
          <label className="block">
            Which events?
            <select className={`${selectClass} w-full`} value={draft.scope} onChange={(e) => setDraft({ ...draft, scope: e.target.value })}>
              <option value="this">This event</option>
              <option value="all">The whole Outlook series</option>
            </select>
          </label>
        )}
        {draft.entry?.occurrenceUnix != null && (
          <label className="block">
            Which events?
            <select className={`${selectClass} w-full`} value={draft.scope} onChange={(e) => setDraft({ ...draft, scope: e.target.value })}>
              <option value="this">This event</option>
              <option value="this_and_future">This and following events</option>
              <option value="all">All events</option>
            </select>
          </label>
        )}
        {draft.entry !== null && draft.type === "task" && <TrackedTime entryId={draft.entry.id} />}
        {draft.entry?.externalProvider ? <EntryDescription entryId={draft.entry.id} workspaceId={workspaceId} /> : null}
        <label className="block">
          Notes
          <textarea className={`${inputClass} w-full`} value={draft.notes} onChange={(e) => setDraft({ ...draft, notes: e.target.value })} />
        </label>
        {draft.type === "task" && workspaceId !== "" && (
          <AttachmentsPanel
            workspaceId={workspaceId}
            attachments={draft.attachments}
            readOnly={false}
            onChange={(attachments) => setDraft((d) => (d === null ? d : { ...d, attachments }))}
          />
        )}
        {saveError !== null && (
          <p role="alert" className="text-red-700">
            {saveError}
          </p>
        )}
        <div className="flex justify-end gap-2">
          {draft.entry !== null && (
            <button type="button" className={`${plainButton} mr-auto text-red-700`} onClick={() => onRemove()}>
              Delete
            </button>
          )}
          <button
            type="button"
            className={smallButton}
            onClick={() => {
              setDraft(null);
              setSaveError(null);
            }}
          >
            Cancel
          </button>
          <button type="submit" className={primaryButton}>
            Save
          </button>
        </div>
      </form>
    </div>
  );
}
