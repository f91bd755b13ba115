// Nesting a workspace under another, leaving a V1 placeholder, and a plain message.
import { useState } from "react";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { nestWorkspace, dismissPendingWorkspace, type HomeWorkspaceRecord, type PendingWorkspace } from "../../ipc/home";
import { errorText, initialsOf } from "../../domain/format";
import { DialogHead, DEFAULT_COLOUR } from "./workspaceFields";

function Mark({ w }: { w: HomeWorkspaceRecord }) {
  const colour = w.colour || DEFAULT_COLOUR;
  return w.logo ? (
    <img src={w.logo} alt="" className="h-8 w-8 rounded-md object-contain" />
  ) : (
    <div className="flex h-8 w-8 items-center justify-center rounded-md text-xs font-semibold" style={{ background: `${colour}33`, color: colour }}>
      {initialsOf(w.name)}
    </div>
  );
}

export function NestDialog({
  child,
  parent,
  childMembers,
  onClose,
  onNested,
  onFailed,
}: {
  child: HomeWorkspaceRecord;
  parent: HomeWorkspaceRecord;
  childMembers: number;
  onClose: () => void;
  onNested: () => void;
  onFailed: (message: string) => void;
}) {
  return (
    <Modal label="Nest this workspace?" onBackdrop={onClose}>
      <DialogHead eyebrow="Sub-workspace" title="Nest this workspace?" onClose={onClose} />
      <div className="mb-4 rounded-md border border-line p-3 text-sm">
        <div className="flex items-center gap-2">
          <Mark w={parent} />
          <div>
            <div className="font-medium">{parent.name}</div>
            <div className="text-xs text-ink-3">Parent workspace</div>
          </div>
        </div>
        <div className="ml-8 mt-2 flex items-center gap-2">
          <Mark w={child} />
          <div>
            <div className="font-medium">{child.name}</div>
            <div className="text-xs text-ink-3">Becomes a sub-workspace</div>
          </div>
        </div>
      </div>
      <p className="text-sm">{`Make ${child.name} a sub-workspace of ${parent.name}? Its billing and settings will roll up to ${parent.name}.`}</p>
      {childMembers > 1 ? (
        <p className="mt-2 text-sm">{`Everyone on ${child.name} will see it grouped under ${parent.name}. They keep exactly the access they have now - nesting files the team, it doesn't share ${parent.name} with them.`}</p>
      ) : null}
      <p className="mt-2 text-xs text-ink-3">{`Change your mind? Right-click it in ${parent.name}'s rail and choose Make top-level workspace.`}</p>
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
        <PrimaryButton
          onClick={() => {
            onClose();
            nestWorkspace(child.id, parent.id).then(onNested, (e) => onFailed(errorText(e)));
          }}
        >
          Nest it
        </PrimaryButton>
      </div>
    </Modal>
  );
}

export function LeaveDialog({ pending, onClose, onLeft }: { pending: PendingWorkspace; onClose: () => void; onLeft: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const owner = pending.ownerName || "the workspace owner";
  return (
    <Modal label={`Leave ${pending.name}?`} onBackdrop={() => !busy && onClose()}>
      <h2 className="mb-3 text-lg font-semibold">{`Leave ${pending.name}?`}</h2>
      <p className="text-sm">{`This removes the placeholder from your Home screen. You're waiting on ${owner} to move to V2 - if they ever do, the real workspace will still appear for you. Nothing you've done is lost.`}</p>
      {error ? <p className="mt-2 text-sm text-burn-hot-text">{error}</p> : null}
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton disabled={busy} onClick={onClose}>
          Cancel
        </SecondaryButton>
        <PrimaryButton
          disabled={busy}
          onClick={() => {
            setBusy(true);
            dismissPendingWorkspace(pending.id).then(
              () => {
                onLeft();
                onClose();
              },
              (e) => {
                setError(`Couldn't leave just now. ${errorText(e)}`);
                setBusy(false);
              },
            );
          }}
        >
          {busy ? "Leaving…" : "Leave"}
        </PrimaryButton>
      </div>
    </Modal>
  );
}

export function MessageBox({ message, onClose }: { message: string; onClose: () => void }) {
  return (
    <Modal label="Message" onBackdrop={onClose}>
      <p className="text-sm">{message}</p>
      <div className="mt-6 flex justify-end">
        <PrimaryButton onClick={onClose}>OK</PrimaryButton>
      </div>
    </Modal>
  );
}
