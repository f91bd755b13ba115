import { useState } from "react";
import { generatePassword, saveCredential, updateCredential, type SaveScope } from "../../ipc/vault";
import { errorText } from "../../domain/format";
import { normaliseSite } from "../../domain/vault";
import { siteOf } from "../../domain/vaultList";
import { ErrorBox, inputClass, plainButton, primaryButton } from "./fields";
import { Modal } from "./VaultSettingsDialog";

/** The scopes a new login may be saved to, with their descriptions. */
const SAVE_SCOPES: Array<{ key: SaveScope; label: string; description: string }> = [
  { key: "workspace", label: "This workspace only", description: "Not shared with your team." },
  { key: "tree", label: "This workspace + subs", description: "Also fills in its sub-workspaces" },
  { key: "personal_xteam", label: "All except teams", description: "Everywhere but team workspaces, just for you" },
  { key: "personal", label: "All workspaces", description: "Available everywhere, just for you" },
];

/** The strong password the key button asks for: 20 characters of all four classes. */
const STRONG = { lower: true, upper: true, digits: true, symbols: true };
const STRONG_LENGTH = 20;

/** A saved login opened for editing, with its revealed password. */
export interface EditTarget {
  id: string;
  origin: string;
  username: string;
  password: string;
  scope: string;
}

/**
 * "Add password": site, username, password with the generator, and where to save it. With `editing`,
 * "Edit password" of that login: its site is fixed, its username and password change.
 */
export function AddPasswordDialog({
  workspaceId,
  editing,
  onClose,
  onSaved,
}: {
  workspaceId: string;
  editing?: EditTarget;
  onClose: () => void;
  onSaved: () => void;
}) {
  const title = editing ? "Edit password" : "Add password";
  const [site, setSite] = useState(editing ? editing.origin : "");
  const [username, setUsername] = useState(editing ? editing.username : "");
  const [password, setPassword] = useState(editing ? editing.password : "");
  const [shown, setShown] = useState(false);
  const [scope, setScope] = useState<SaveScope>(workspaceId ? "workspace" : "personal");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const generate = async () => {
    try {
      setPassword(await generatePassword(STRONG_LENGTH, STRONG));
      setShown(true);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const save = async () => {
    if (site.trim() === "" || password === "") {
      setError("Site and password are required.");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      if (editing) await updateCredential(editing.id, username, password);
      else await saveCredential(scope, workspaceId || null, normaliseSite(site), username, password);
      onSaved();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal label={title} onClose={onClose} width="w-[480px]">
      <h2 className="text-[18px] font-semibold text-ink">{title}</h2>
      <label className="mt-3 block text-[13px] font-medium text-ink-2">
        Site
        {editing ? (
          <input className={`${inputClass} mt-1`} value={siteOf(editing.origin)} readOnly disabled />
        ) : (
          <input className={`${inputClass} mt-1`} placeholder="example.com" value={site} onChange={(e) => setSite(e.target.value)} />
        )}
      </label>
      <label className="mt-3 block text-[13px] font-medium text-ink-2">
        Username
        <input className={`${inputClass} mt-1`} value={username} autoComplete="off" onChange={(e) => setUsername(e.target.value)} />
      </label>
      <div className="mt-3">
        <label htmlFor="add-password-field" className="block text-[13px] font-medium text-ink-2">
          Password
        </label>
        <div className="mt-1 flex gap-2">
          <input
            id="add-password-field"
            type={shown ? "text" : "password"}
            className={`${inputClass} font-mono`}
            value={password}
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => setPassword(e.target.value)}
          />
          <button type="button" className={plainButton} onClick={() => setShown((s) => !s)}>
            {shown ? "Hide" : "Show"}
          </button>
          <button type="button" className={plainButton} title="Generate strong password" aria-label="Generate strong password" onClick={() => void generate()}>
            <span aria-hidden="true">🔑</span>
          </button>
        </div>
      </div>
      {workspaceId && !editing ? (
        <fieldset className="mt-3">
          <legend className="text-[13px] font-medium text-ink-2">Save to</legend>
          {SAVE_SCOPES.map((option) => (
            <label key={option.key} className="mt-1 flex items-start gap-2 text-[14px] text-ink">
              <input type="radio" name="save-scope" className="mt-1" checked={scope === option.key} onChange={() => setScope(option.key)} />
              <span>
                {option.label}
                <span className="block text-[12px] text-ink-2">{option.description}</span>
              </span>
            </label>
          ))}
        </fieldset>
      ) : null}
      <ErrorBox text={error} />
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={busy} onClick={() => void save()}>
          {busy ? "Saving…" : "Save"}
        </button>
      </div>
    </Modal>
  );
}
