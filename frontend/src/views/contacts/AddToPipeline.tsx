import { useEffect, useState } from "react";
import { DateField } from "../../components/form/DateField";
import { Modal } from "../../components/dialog/Modal";
import { valueMinorOf } from "../../domain/contactsView";
import { accountPrefGet } from "../../ipc/account_prefs";
import { dealSave, type Contact } from "../../ipc/contacts";
import { listWorkspaces, type Workspace } from "../../ipc/workspaces";

/** Makes a contact a lead in the organisation workspace's pipeline. */
export function AddToPipeline({ contact, onClose }: { contact: Contact; onClose: () => void }) {
  const [org, setOrg] = useState<Workspace | null | undefined>(undefined);
  const [clientName, setClientName] = useState<string | null>(null);
  const [title, setTitle] = useState(contact.company ?? contact.name);
  const [step, setStep] = useState("");
  const [date, setDate] = useState("");
  const [value, setValue] = useState("");
  const [cadence, setCadence] = useState<"one_off" | "monthly">("one_off");
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);

  useEffect(() => {
    Promise.all([accountPrefGet("org_workspace_id"), listWorkspaces()]).then(
      ([id, all]) => {
        setOrg(all.find((w) => w.id === id && !w.archivedAt) ?? null);
        setClientName(all.find((w) => w.id === contact.workspaceId)?.name ?? null);
      },
      () => setOrg(null),
    );
  }, [contact.workspaceId]);

  function save() {
    if (!org) return;
    const client = contact.workspaceId !== org.id ? contact.workspaceId : null;
    dealSave({
      workspaceId: org.id,
      title: title.trim(),
      contactId: contact.id,
      company: contact.company,
      valueMinor: valueMinorOf(value),
      currency: null,
      stage: "lead",
      nextStep: step.trim(),
      nextStepDate: date,
      source: "contact",
      notes: null,
      lostReason: null,
      clientWorkspaceId: client,
      assignee: null,
      valueCadence: cadence,
    }).then(
      () => setDone(`${title.trim()} is a lead in ${org.name}'s pipeline${client ? `, linked to ${clientName ?? contact.company ?? contact.name} as an existing client` : ""}`),
      (e: unknown) => setError(String(e)),
    );
  }

  return (
    <Modal label="Add to pipeline" onBackdrop={onClose}>
      <div className="flex w-96 flex-col gap-2 p-4 text-sm">
        <h2 className="text-lg font-semibold">Add to pipeline</h2>
        {org === null ? (
          <p>
            No organisation Workspace yet. The pipeline lives in your own business's Workspace - pick it in Settings, under Workspaces, then try
            again.
          </p>
        ) : null}
        {org && done ? (
          <>
            <p className="font-semibold">Added.</p>
            <p>{done}</p>
          </>
        ) : null}
        {org && !done ? (
          <>
            <label className="flex flex-col">
              Deal
              <input className="rounded border border-line px-2 py-1" value={title} onChange={(e) => setTitle(e.target.value)} />
            </label>
            <label className="flex flex-col">
              Next step
              <input className="rounded border border-line px-2 py-1" value={step} onChange={(e) => setStep(e.target.value)} />
            </label>
            <label className="flex flex-col">
              By when
              <DateField label="By when" className="rounded border border-line px-2 py-1" value={date} onChange={setDate} />
            </label>
            <label className="flex flex-col">
              Value
              <input className="rounded border border-line px-2 py-1" value={value} onChange={(e) => setValue(e.target.value)} />
            </label>
            <div className="flex gap-2">
              <button type="button" aria-pressed={cadence === "one_off"} onClick={() => setCadence("one_off")}>
                One-off
              </button>
              <button type="button" aria-pressed={cadence === "monthly"} onClick={() => setCadence("monthly")}>
                Monthly
              </button>
            </div>
            {error ? <p className="text-red-600">{error}</p> : null}
            <button type="button" disabled={title.trim() === "" || step.trim() === "" || date === ""} onClick={save}>
              Add to pipeline
            </button>
          </>
        ) : null}
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
