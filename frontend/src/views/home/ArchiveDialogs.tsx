import { useState } from "react";
import { Modal, PrimaryButton, SecondaryButton } from "../../components/dialog/Modal";
import { nestWorkspace, unarchiveWorkspace, type HomeWorkspaceRecord } from "../../ipc/home";
import { subListText } from "../../domain/home";
import { archiveFlow, deleteForeverFlow, restoreWithRoster, type RosterEntry } from "./flows";

export function DefaultCantArchive({ onClose }: { onClose: () => void }) {
  return (
    <Modal label="This is your Default Workspace" onBackdrop={onClose}>
      <h2 className="mb-3 text-lg font-semibold">This is your Default Workspace</h2>
      <p className="text-sm">
        Your Default Workspace can't be archived while it's set. Choose a different Default Workspace in Settings first, then archive this one.
      </p>
      <div className="mt-6 flex justify-end">
        <PrimaryButton onClick={onClose}>OK</PrimaryButton>
      </div>
    </Modal>
  );
}

export function ArchiveDialog({
  workspace,
  subs,
  memberCounts,
  openIds,
  onClose,
  onDone,
}: {
  workspace: HomeWorkspaceRecord;
  subs: HomeWorkspaceRecord[];
  memberCounts: ReadonlyMap<string, number> | null;
  openIds: string[];
  onClose: () => void;
  onDone: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const ids = [workspace.id, ...subs.map((s) => s.id)];
  const largest = Math.max(0, ...ids.map((id) => memberCounts?.get(id) ?? 0));
  return (
    <Modal label={`Archive ${workspace.name}?`} onBackdrop={onClose}>
      <h2 className="mb-3 text-lg font-semibold">{`Archive ${workspace.name}?`}</h2>
      <div className="space-y-2 text-sm">
        <p>It moves to the Archive and can be restored any time.</p>
        <p>All data is preserved: timesheets, files, calendars, stickies and bookmarks.</p>
        {subs.length ? (
          <p>
            {subListText(
              subs.map((s) => s.name),
              "Its sub-workspace ({}) will be archived with it.",
              "Its {} sub-workspaces ({}) will be archived with it.",
            )}
          </p>
        ) : null}
        {largest > 1 ? (
          <p>{`This is a team workspace. Archiving removes it for all ${largest} team members; restoring lets you reinvite them.`}</p>
        ) : null}
      </div>
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton disabled={busy} onClick={onClose}>
          Cancel
        </SecondaryButton>
        <PrimaryButton
          disabled={busy}
          onClick={() => {
            setBusy(true);
            archiveFlow(ids, memberCounts, openIds).then(
              () => {
                onDone();
                onClose();
              },
              () => setBusy(false),
            );
          }}
        >
          {busy ? "Archiving…" : "Archive"}
        </PrimaryButton>
      </div>
    </Modal>
  );
}

export type SubRestoreChoice = "top" | "into" | "both";

export function RestoreSubDialog({
  sub,
  parent,
  onClose,
  onChoice,
}: {
  sub: HomeWorkspaceRecord;
  parent: HomeWorkspaceRecord | null;
  onClose: () => void;
  onChoice: (choice: SubRestoreChoice) => Promise<void>;
}) {
  const [busy, setBusy] = useState(false);
  const run = (choice: SubRestoreChoice) => {
    setBusy(true);
    onChoice(choice).finally(() => setBusy(false));
  };
  const label = (text: string) => (busy ? "Restoring…" : text);
  let body: string;
  let buttons: Array<[SubRestoreChoice, string]>;
  if (!parent) {
    body =
      "The workspace it belonged to has been deleted, so there is nothing to sit under any more: it comes back as a top-level workspace on the Home screen. Its own tabs, time and files are all still here.";
    buttons = [["top", "Restore as a workspace"]];
  } else if (parent.archivedAt != null) {
    body = `Its parent, ${parent.name}, is archived too. Restore both together, or bring back just this one as a top-level workspace on the Home screen - its time and money then stop rolling up into ${parent.name}.`;
    buttons = [
      ["top", "Restore this one as top-level"],
      ["both", "Restore both"],
    ];
  } else {
    body = `It comes back as a sub-workspace of ${parent.name}, exactly where it was. Its time and money roll up into ${parent.name} again.`;
    buttons = [["into", `Restore into ${parent.name}`]];
  }
  return (
    <Modal label={`Restore ${sub.name}?`} onBackdrop={onClose}>
      <h2 className="mb-3 text-lg font-semibold">{`Restore ${sub.name}?`}</h2>
      <p className="text-sm">{body}</p>
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
        {buttons.map(([choice, text]) => (
          <PrimaryButton key={choice} disabled={busy} onClick={() => run(choice)}>
            {label(text)}
          </PrimaryButton>
        ))}
      </div>
    </Modal>
  );
}

/** The sub-workspace restore's own steps before the roster check; "top" first makes it top-level. */
export async function restoreSubSteps(subId: string, choice: SubRestoreChoice): Promise<void> {
  if (choice === "top") await nestWorkspace(subId, null);
  await unarchiveWorkspace(subId);
}

export function RosterDialog({
  workspace,
  roster,
  onClose,
  onDone,
}: {
  workspace: HomeWorkspaceRecord;
  roster: RosterEntry[];
  onClose: () => void;
  onDone: () => void;
}) {
  const [ticked, setTicked] = useState<boolean[]>(() => roster.map(() => true));
  const [busy, setBusy] = useState(false);
  const count = ticked.filter(Boolean).length;
  const run = (invite: boolean) => {
    setBusy(true);
    restoreWithRoster(workspace.id, workspace.name, invite ? roster.filter((_, i) => ticked[i]) : []).then(
      () => {
        onDone();
        onClose();
      },
      () => setBusy(false),
    );
  };
  return (
    <Modal label={`Restore ${workspace.name}?`} onBackdrop={onClose}>
      <h2 className="mb-3 text-lg font-semibold">{`Restore ${workspace.name}?`}</h2>
      <p className="text-sm">
        This was a team workspace. You can restore it just for yourself, or also reinvite its former members - untick anyone who shouldn't come back.
      </p>
      <ul className="mt-3 max-h-56 space-y-1 overflow-y-auto">
        {roster.map((entry, i) => (
          <li key={entry.email} className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              aria-label={entry.email}
              checked={ticked[i] ?? false}
              onChange={(e) => setTicked((t) => t.map((v, j) => (j === i ? e.target.checked : v)))}
            />
            <span>{entry.name ?? entry.email}</span>
            {entry.name ? <span className="text-ink-3">{entry.email}</span> : null}
            <span className="ml-auto rounded-full bg-raise px-2 text-xs">{entry.role}</span>
          </li>
        ))}
      </ul>
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
        <SecondaryButton disabled={busy} onClick={() => run(false)}>
          {busy ? "Restoring…" : "Restore workspace only"}
        </SecondaryButton>
        <PrimaryButton disabled={busy || count === 0} onClick={() => run(true)}>
          {busy ? "Restoring…" : `Restore + invite ${count}`}
        </PrimaryButton>
      </div>
    </Modal>
  );
}

export function DeleteForeverDialog({
  workspace,
  subs,
  onClose,
  onDone,
}: {
  workspace: HomeWorkspaceRecord;
  subs: HomeWorkspaceRecord[];
  onClose: () => void;
  onDone: () => void;
}) {
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const matches = typed.trim() === workspace.name;
  return (
    <Modal label={`Delete ${workspace.name} forever?`} onBackdrop={onClose}>
      <h2 className="mb-3 text-lg font-semibold">{`Delete ${workspace.name} forever?`}</h2>
      <div className="rounded-md bg-[var(--tint-red-bg)] p-3 text-sm text-[var(--tint-red-fg)]">
        <strong>This cannot be undone.</strong>
        {" All of its data is destroyed permanently - timesheets, files, calendars, projects, stickies and bookmarks"}
        {subs.length
          ? subListText(
              subs.map((s) => s.name),
              ", including its sub-workspace ({})",
              ", including its {} sub-workspaces ({})",
            )
          : ""}
        {". Team members lose their copies too."}
      </div>
      <label className="mt-4 block text-sm">
        <span className="mb-1 block">{`Type ${workspace.name} to confirm`}</span>
        <input className="w-full rounded-md border border-line px-3 py-2" placeholder={workspace.name} value={typed} onChange={(e) => setTyped(e.target.value)} />
      </label>
      <div className="mt-6 flex justify-end gap-2">
        <SecondaryButton disabled={busy} onClick={onClose}>
          Cancel
        </SecondaryButton>
        <button
          type="button"
          className="rounded-md bg-burn-hot px-4 py-2 text-sm font-semibold text-white disabled:opacity-50"
          disabled={!matches || busy}
          onClick={() => {
            setBusy(true);
            deleteForeverFlow([workspace.id, ...subs.map((s) => s.id)]).then(
              () => {
                setTyped("");
                onDone();
                onClose();
              },
              () => setBusy(false),
            );
          }}
        >
          {busy ? "Deleting…" : "Delete forever"}
        </button>
      </div>
    </Modal>
  );
}
