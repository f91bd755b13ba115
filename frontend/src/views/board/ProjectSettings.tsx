import { useEffect, useState } from "react";
import { Modal } from "../../components/dialog/Modal";
import { plainButton } from "../../components/controls";
import { errorText } from "../../domain/format";
import { listProjectRecords, type ProjectRecord } from "../../ipc/projects";
import { ProjectSettingsDialog } from "./ProjectSettingsDialog";

/** Reads the project as stored now, then opens its settings; a failed read is shown in its place. */
export function ProjectSettings(props: { workspaceId: string; projectId: string; currency: string; onChanged(): void; onDeleted(): void; onClose(): void }) {
  const [record, setRecord] = useState<ProjectRecord | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    listProjectRecords(props.workspaceId, true).then(
      (list) => {
        const found = list.find((p) => p.id === props.projectId) ?? null;
        setRecord(found);
        setError(found ? null : "This project is no longer there.");
      },
      (e: unknown) => setError(errorText(e)),
    );
  }, [props.workspaceId, props.projectId]);

  if (record) return <ProjectSettingsDialog project={record} currency={props.currency} onDone={props.onChanged} onDeleted={props.onDeleted} onClose={props.onClose} />;
  if (error === null) return null;
  return (
    <Modal label="Project settings" onBackdrop={props.onClose}>
      <p role="alert" className="mb-3 text-sm text-danger">
        {error}
      </p>
      <div className="flex justify-end">
        <button type="button" className={plainButton} onClick={props.onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
