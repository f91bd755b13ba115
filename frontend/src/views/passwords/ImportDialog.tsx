import { useEffect, useMemo, useState } from "react";
import { FilePick } from "../../components/form/FilePick";
import { accountPrefSet } from "../../ipc/account_prefs";
import { homeListWorkspaces } from "../../ipc/home";
import { importCredentials, importV1Passwords, type SaveScope } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import {
  columnLabel,
  detectColumns,
  folderCounts,
  importResultLine,
  parseCsvRecords,
  prepareImport,
  proposeFolderTarget,
  readyLine,
  v1ResultLine,
  type ColumnName,
  type Columns,
  type FolderTarget,
} from "../../domain/vaultImport";
import type { WorkspaceChoice } from "../../domain/vaultList";
import { ErrorBox, plainButton, primaryButton } from "./fields";
import { Modal } from "./VaultSettingsDialog";

const SAVE_TO: Array<{ key: SaveScope; label: string; description: string }> = [
  { key: "workspace", label: "This workspace only", description: "Not shared with your team." },
  { key: "tree", label: "This workspace + subs", description: "Also fills in its sub-workspaces" },
  { key: "personal_xteam", label: "All except teams", description: "Everywhere but team workspaces, just for you" },
  { key: "personal", label: "All workspaces", description: "Available everywhere, just for you" },
];

const COLUMN_CHOOSERS: Array<{ column: ColumnName; label: string; required: boolean }> = [
  { column: "name", label: "Name", required: false },
  { column: "website", label: "Website", required: true },
  { column: "username", label: "Username", required: false },
  { column: "password", label: "Password", required: true },
  { column: "notes", label: "Notes", required: false },
  { column: "folder", label: "Folder", required: false },
];

/** The file's text, decoded as UTF-8. */
function readText(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

interface Loaded {
  records: string[][];
  header: string[];
  columns: Columns;
}

/**
 * "Import passwords from a file" (a CSV export read on this device) or, in its other mode, the
 * passwords of Tovelin 1. Closing reports whether anything was imported.
 */
export function ImportDialog({ workspaceId, startWithV1, onClose }: { workspaceId: string; startWithV1: boolean; onClose: (imported: boolean) => void }) {
  const [v1, setV1] = useState(startWithV1);
  const [result, setResult] = useState<{ line: string; imported: boolean } | null>(null);
  const close = () => onClose(result?.imported ?? false);

  return (
    <Modal label={v1 ? "Import from Tovelin Version 1" : "Import passwords from a file"} onClose={close} width="w-[620px]">
      {result ? (
        <div>
          <h2 className="text-[18px] font-semibold text-ink">Import finished</h2>
          <p className="mt-2 text-[14px] text-ink" role="status">
            {result.line}
          </p>
          <div className="mt-4 flex justify-end">
            <button type="button" className={primaryButton} onClick={close}>
              Done
            </button>
          </div>
        </div>
      ) : v1 ? (
        <V1Mode onCancel={close} onFile={() => setV1(false)} onDone={setResult} />
      ) : (
        <FileMode workspaceId={workspaceId} onCancel={close} onV1={() => setV1(true)} onDone={setResult} />
      )}
    </Modal>
  );
}

function FileMode({
  workspaceId,
  onCancel,
  onV1,
  onDone,
}: {
  workspaceId: string;
  onCancel: () => void;
  onV1: () => void;
  onDone: (r: { line: string; imported: boolean }) => void;
}) {
  const workspaceView = workspaceId !== "";
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [workspaces, setWorkspaces] = useState<WorkspaceChoice[]>([]);
  const [fileByFolder, setFileByFolder] = useState(true);
  const [overrides, setOverrides] = useState<Record<string, FolderTarget>>({});
  const [scope, setScope] = useState<SaveScope>(workspaceView ? "workspace" : "personal");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    homeListWorkspaces().then(
      (list) =>
        live &&
        setWorkspaces(
          list
            .filter((w) => w.archivedAt === null || w.archivedAt === undefined)
            .map((w) => ({ id: w.id, name: w.name, parentId: w.parentId ?? null }))
            .sort((a, b) => a.name.localeCompare(b.name)),
        ),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const folders = useMemo(() => (loaded ? folderCounts(loaded.records, loaded.columns.folder) : []), [loaded]);

  // Each folder's proposed workspace, unless the user chose another target for it.
  const folderTargets = useMemo(() => {
    const targets: Record<string, FolderTarget> = {};
    for (const f of folders) targets[f.name] = overrides[f.name] ?? proposeFolderTarget(f.name, workspaces);
    return targets;
  }, [folders, workspaces, overrides]);

  const prepared = useMemo(
    () => (loaded ? prepareImport(loaded.records, loaded.columns, loaded.columns.folder !== null && fileByFolder ? folderTargets : null) : null),
    [loaded, fileByFolder, folderTargets],
  );

  const choose = async (file: File | undefined) => {
    setError(null);
    setLoaded(null);
    setOverrides({});
    if (!file) return;
    let text: string;
    try {
      text = await readText(file);
    } catch {
      setError("That file could not be read.");
      return;
    }
    const records = parseCsvRecords(text);
    if (records.length < 2) {
      setError("That file has no data rows.");
      return;
    }
    const header = records[0] ?? [];
    setLoaded({ records, header, columns: detectColumns(header) });
  };

  const setColumn = (column: ColumnName, value: string) =>
    setLoaded((l) => (l ? { ...l, columns: { ...l.columns, [column]: value === "" ? null : Number(value) } } : l));

  const run = async () => {
    if (!prepared || prepared.items.length === 0) return;
    setBusy(true);
    setError(null);
    try {
      const wsId = scope === "workspace" || scope === "tree" ? workspaceId : null;
      const answer = await importCredentials(scope, wsId, prepared.items);
      onDone({ line: importResultLine(answer.imported, answer.skipped + prepared.skipped), imported: answer.imported > 0 });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const saveTo = SAVE_TO.filter((o) => workspaceView || (o.key !== "workspace" && o.key !== "tree"));

  return (
    <div>
      <h2 className="text-[18px] font-semibold text-ink">Import passwords from a file</h2>
      <p className="mt-2 text-[13px] text-ink-2">
        Use the CSV export from Chrome, Edge, Firefox, LastPass, 1Password or Bitwarden. The file is read on this device only - it never leaves your machine.
      </p>
      <div className="mt-3 block text-[13px] font-medium text-ink">
        <FilePick label="Choose a CSV file…" accept=".csv,text/csv" none="No file chosen yet" onPick={(file) => void choose(file)} />
      </div>
      {loaded && prepared ? (
        <>
          {/* Three to a row: with the name's chooser a fourth row would push the buttons below a
              1280x800 window's fold. */}
          <fieldset className="mt-4 grid grid-cols-3 gap-2" aria-label="Columns">
            {COLUMN_CHOOSERS.map(({ column, label, required }) => (
              <label key={column} className="text-[13px] text-ink-2">
                {label}
                <select
                  className="mt-1 block w-full rounded-md border border-line bg-card px-2 py-1 text-[13px] text-ink"
                  value={loaded.columns[column] ?? ""}
                  onChange={(e) => setColumn(column, e.target.value)}
                >
                  <option value="">{required ? "Choose column…" : "(none)"}</option>
                  {loaded.header.map((_, i) => (
                    <option key={i} value={i}>
                      {columnLabel(loaded.header, i)}
                    </option>
                  ))}
                </select>
              </label>
            ))}
          </fieldset>
          {folders.length > 0 ? (
            <div className="mt-4">
              <label className="flex items-center gap-2 text-[13px] text-ink">
                <input type="checkbox" checked={fileByFolder} onChange={(e) => setFileByFolder(e.target.checked)} />
                File each folder into a Workspace
              </label>
              {fileByFolder ? (
                <ul className="mt-2 max-h-48 overflow-y-auto" aria-label="Folders">
                  {folders.map((f) => (
                    <li key={f.name} className="flex items-center gap-2 py-1 text-[13px]">
                      <span className="min-w-0 flex-1 truncate text-ink">
                        {f.name} <span className="text-ink-2">({f.count})</span>
                      </span>
                      <select
                        aria-label={`Folder ${f.name}`}
                        className="w-56 rounded-md border border-line bg-card px-2 py-1 text-[13px] text-ink"
                        value={folderTargets[f.name] ?? ""}
                        onChange={(e) => setOverrides((t) => ({ ...t, [f.name]: e.target.value }))}
                      >
                        <option value="">Use "Save them to"</option>
                        <option value="scope:personal">All Workspaces</option>
                        <option value="scope:personal_xteam">All except teams</option>
                        {workspaces.map((w) => (
                          <option key={w.id} value={`ws:${w.id}`}>
                            {w.name}
                          </option>
                        ))}
                      </select>
                    </li>
                  ))}
                </ul>
              ) : null}
            </div>
          ) : null}
          <fieldset className="mt-4 grid grid-cols-2 gap-x-4">
            <legend className="text-[13px] font-medium text-ink-2">Save them to</legend>
            {saveTo.map((option) => (
              <label key={option.key} className="mt-1 flex items-start gap-2 text-[14px] text-ink">
                <input type="radio" name="import-scope" className="mt-1" checked={scope === option.key} onChange={() => setScope(option.key)} />
                <span>
                  {option.label}
                  <span className="block text-[12px] text-ink-2">{option.description}</span>
                </span>
              </label>
            ))}
          </fieldset>
          <p className="mt-3 text-[13px] text-ink" data-testid="ready-line">
            {readyLine(prepared)}
          </p>
        </>
      ) : null}
      <ErrorBox text={error} />
      <div className="mt-4 flex items-center gap-2">
        <button type="button" className="mr-auto text-[13px] text-primary underline" onClick={onV1}>
          Bring your Tovelin 1 passwords across instead
        </button>
        <button type="button" className={plainButton} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={busy || !prepared || prepared.items.length === 0} onClick={() => void run()}>
          {busy ? "Importing…" : `Import ${prepared?.items.length ?? 0}`}
        </button>
      </div>
    </div>
  );
}

function V1Mode({ onCancel, onFile, onDone }: { onCancel: () => void; onFile: () => void; onDone: (r: { line: string; imported: boolean }) => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await importV1Passwords();
      if (answer.imported > 0) await accountPrefSet("v1_pw_pending", "0").catch(() => undefined);
      onDone({ line: v1ResultLine(answer), imported: answer.imported > 0 });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div>
      <h2 className="text-[18px] font-semibold text-ink">Import from Tovelin Version 1</h2>
      <p className="mt-2 text-[13px] text-ink-2">
        You are about to import your passwords from Tovelin Version 1. Your passwords will be imported directly into the Workspaces that owned them in Version 1.
      </p>
      <p className="mt-3 text-[13px] font-semibold text-ink">A note on security:</p>
      <p className="mt-1 text-[13px] text-ink-2">
        Your passwords will be transferred using TLS into your private vault. This is the same kind of encryption your bank uses. They will then be re-encrypted
        on your machine using your Master Password. If you use Tovelin on more than one device, you will need to enter your Master Password on each machine to
        access your password vault.
      </p>
      <ErrorBox text={error} />
      <div className="mt-4 flex items-center gap-2">
        <button type="button" className="mr-auto text-[13px] text-primary underline" onClick={onFile}>
          Import from a CSV file instead
        </button>
        <button type="button" className={plainButton} onClick={onCancel}>
          Not now
        </button>
        <button type="button" className={primaryButton} disabled={busy} onClick={() => void run()}>
          Import
        </button>
      </div>
    </div>
  );
}
