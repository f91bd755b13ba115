import { useState } from "react";
import { FilePick } from "../../components/form/FilePick";
import { Modal } from "../../components/dialog/Modal";
import {
  canImport,
  chooseField,
  IMPORT_FIELDS,
  type ImportContact,
  type ImportField,
  initialMapping,
  type Mapping,
  planImport,
  readCsvFile,
  withHeaders,
} from "../../domain/contactsCsv";
import { contactsSaveBatch } from "../../ipc/contacts";
import { plainButton, primaryButton, smallButton } from "./styles";

/** Rows sent in one call: each call is one transaction in the back end. */
export const IMPORT_BATCH = 500;
/** Refusals listed by name; the rest are counted. */
const REFUSALS_SHOWN = 20;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The file's bytes, through FileReader, which every engine the page runs in offers. */
function bytesOf(file: File): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable file"));
    reader.readAsArrayBuffer(file);
  });
}

/** Imports a picked CSV file into one workspace: column matching, a summary, then the rows in batches. */
export function ImportDialog({
  workspaceId,
  existingEmails,
  onDone,
  onClose,
}: {
  workspaceId: string;
  existingEmails: readonly (string | null)[];
  onDone: () => void;
  onClose: () => void;
}) {
  const [rows, setRows] = useState<string[][] | null>(null);
  const [mapping, setMapping] = useState<Mapping | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [withDuplicates, setWithDuplicates] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [result, setResult] = useState<{ imported: number; skipped: number; refused: { name: string; message: string }[] } | null>(null);

  async function pick(file: File) {
    let bytes: Uint8Array;
    try {
      bytes = await bytesOf(file);
    } catch (e) {
      setError(String(e));
      return;
    }
    const read = readCsvFile(file.name, bytes);
    if (!read.ok) {
      setError(read.message);
      return;
    }
    setError(null);
    setRows(read.rows);
    setMapping(initialMapping(read.rows));
  }

  const plan = rows && mapping ? planImport(rows, mapping, existingEmails) : null;
  const ready: ImportContact[] = plan ? (withDuplicates ? [...plan.ready, ...plan.duplicates] : plan.ready) : [];

  async function run() {
    if (!plan) return;
    setProgress({ done: 0, total: ready.length });
    let imported = 0;
    const refused: { name: string; message: string }[] = [];
    for (let at = 0; at < ready.length; at += IMPORT_BATCH) {
      const chunk = ready.slice(at, at + IMPORT_BATCH);
      try {
        const answer = await contactsSaveBatch(chunk.map((c) => ({ workspaceId, ...c })));
        imported += answer.saved.length;
        for (const r of answer.refused) {
          const c = chunk[r.row];
          refused.push({ name: c ? [`${c.firstName} ${c.lastName}`.trim(), c.email].filter(Boolean).join(" · ") : `Row ${at + r.row + 1}`, message: r.message });
        }
      } catch (e) {
        setError(String(e));
        break;
      }
      setProgress({ done: Math.min(ready.length, at + chunk.length), total: ready.length });
    }
    setProgress(null);
    const rowsTotal = plan.ready.length + plan.duplicates.length + plan.empty;
    setResult({ imported, skipped: rowsTotal - imported - refused.length, refused });
    onDone();
  }

  const width = mapping?.columns.length ?? 0;
  const header = rows && mapping?.hasHeaders ? rows[0] : null;
  const example = rows ? (mapping?.hasHeaders ? rows[1] : rows[0]) : undefined;

  return (
    <Modal label="Import contacts" onBackdrop={progress ? undefined : onClose} wide>
      <div className="flex flex-col gap-3 p-4">
        <h2 className="text-lg font-semibold">Import contacts</h2>
        {!rows ? (
          <FilePick label="CSV file" accept=".csv,text/csv" none="No file chosen yet" onPick={(file) => void pick(file)} />
        ) : null}
        {error ? <p className="text-sm text-red-600">{error}</p> : null}
        {rows && mapping && !result ? (
          <>
            <label className="flex items-center gap-2 text-sm">
              <input type="checkbox" checked={mapping.hasHeaders} onChange={(e) => setMapping(withHeaders(rows, e.target.checked))} />
              First row is headers
            </label>
            <table className="text-sm">
              <tbody>
                {Array.from({ length: width }, (_, col) => (
                  <tr key={col}>
                    <td className="pr-2">{header?.[col] || `Column ${col + 1}`}</td>
                    <td className="pr-2 text-muted">{example?.[col] ? `e.g. ${example[col]}` : "(empty)"}</td>
                    <td>
                      <select
                        aria-label={`Field for column ${col + 1}`}
                        value={mapping.columns[col] ?? ""}
                        onChange={(e) => setMapping(chooseField(mapping, col, (e.target.value || null) as ImportField | null))}
                      >
                        <option value="">Skip this column</option>
                        {IMPORT_FIELDS.map((f) => (
                          <option key={f.key} value={f.key}>
                            {f.label}
                          </option>
                        ))}
                      </select>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            {!canImport(mapping) ? (
              <p className="text-sm text-red-600">Map at least a name column (First name, Full name) or Email so each contact has something to be called.</p>
            ) : plan ? (
              <div className="text-sm">
                <p>
                  {plural(ready.length, "contact")} ready to import
                  {plan.empty > 0 ? ` · ${plural(plan.empty, "empty row")} skipped` : ""}
                  {plan.duplicates.length > 0 && !withDuplicates ? ` · ${plan.duplicates.length} already here (matched by email)` : ""}
                </p>
                <ul>
                  {ready.slice(0, 4).map((c, i) => (
                    <li key={i}>{[`${c.firstName} ${c.lastName}`.trim(), c.role, c.company, c.email].filter(Boolean).join(" · ")}</li>
                  ))}
                </ul>
                {ready.length > 4 ? <p>…and {ready.length - 4} more</p> : null}
                {plan.duplicates.length > 0 && !withDuplicates ? (
                  <button type="button" className={smallButton} onClick={() => setWithDuplicates(true)}>
                    Import duplicates anyway
                  </button>
                ) : null}
              </div>
            ) : null}
            {progress ? (
              <div className="flex flex-col gap-1 text-sm">
                <progress className="w-full" aria-label="Import progress" max={progress.total} value={progress.done} />
                <p>
                  Importing… {progress.done}/{progress.total}
                </p>
              </div>
            ) : (
              <button type="button" className={`${primaryButton} self-start`} disabled={!canImport(mapping) || ready.length === 0} onClick={() => void run()}>
                Import {plural(ready.length, "contact")}
              </button>
            )}
          </>
        ) : null}
        {result ? (
          <div className="text-sm">
            <p>Imported {plural(result.imported, "contact")}</p>
            {result.skipped > 0 ? <p>{plural(result.skipped, "row")} skipped (empty or already here).</p> : null}
            {result.refused.length > 0 ? (
              <div role="alert">
                <p className="font-medium text-red-600">{plural(result.refused.length, "row")} not imported:</p>
                <ul className="max-h-48 overflow-y-auto">
                  {result.refused.slice(0, REFUSALS_SHOWN).map((r, i) => (
                    <li key={i}>
                      {r.name} - {r.message}
                    </li>
                  ))}
                </ul>
                {result.refused.length > REFUSALS_SHOWN ? <p>…and {result.refused.length - REFUSALS_SHOWN} more</p> : null}
              </div>
            ) : null}
          </div>
        ) : null}
        {!progress ? (
          <button type="button" className={`${plainButton} self-end`} onClick={onClose}>
            Close
          </button>
        ) : null}
      </div>
    </Modal>
  );
}
