import { useState } from "react";
import type { TreeEntry } from "../../domain/contactsView";

/**
 * Where a new contact goes, from the contacts hub: the workspace tree with each workspace's
 * contact count, and a new workspace made then and there.
 */
export function WorkspaceTree({
  entries,
  value,
  onChange,
  onCreate,
}: {
  entries: readonly TreeEntry[];
  value: string;
  onChange: (id: string) => void;
  onCreate: (name: string) => Promise<{ id: string; name: string }>;
}) {
  const [made, setMade] = useState<TreeEntry[]>([]);
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const shown = [...entries, ...made.filter((m) => !entries.some((e) => e.id === m.id))];
  function create() {
    const trimmed = name.trim();
    if (trimmed === "") return;
    onCreate(trimmed).then(
      (w) => {
        setMade((list) => [...list, { id: w.id, name: w.name, depth: 0, contacts: 0, isDefault: false }]);
        setName("");
        setError(null);
        onChange(w.id);
      },
      (e: unknown) => setError(String(e)),
    );
  }
  return (
    <fieldset className="flex flex-col gap-1 text-sm">
      <legend>Workspace</legend>
      <div role="radiogroup" aria-label="Workspace" className="flex max-h-40 flex-col overflow-auto rounded border border-line p-1">
        {shown.map((e) => (
          <label key={e.id} className="flex items-center gap-2" style={{ paddingLeft: `${e.depth * 1.25}rem` }}>
            <input type="radio" name="contact-workspace" checked={value === e.id} onChange={() => onChange(e.id)} />
            <span className="flex-1">{e.name}</span>
            {e.isDefault ? <span className="rounded bg-primary-pale px-1 text-xs text-primary-text">Default</span> : null}
            <span className="text-xs text-muted">{e.contacts}</span>
          </label>
        ))}
      </div>
      <div className="flex gap-1">
        <input aria-label="New workspace name" className="min-w-0 flex-1 rounded border border-line px-2 py-1" placeholder="New workspace" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="button" disabled={name.trim() === ""} onClick={create}>
          Create
        </button>
      </div>
      {error ? <p className="text-red-600">{error}</p> : null}
    </fieldset>
  );
}
