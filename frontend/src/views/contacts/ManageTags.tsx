import { useCallback, useEffect, useRef, useState } from "react";
import { Modal } from "../../components/dialog/Modal";
import { DEFAULT_TAGS, normaliseTags, offeredTags, storedTags } from "../../domain/contactsView";
import { useShellEvent } from "../../hooks/useShellEvent";
import { accountPrefGet, accountPrefSet } from "../../ipc/account_prefs";
import { TAG_PRESETS_KEY } from "./useOfferedTags";

const KEY = TAG_PRESETS_KEY;

/** "Manage tags": the offered tags, edited, reordered, removed and added. Contacts keep their tags. */
export function ManageTags({ onClose }: { onClose: () => void }) {
  const [stored, setStored] = useState<string[] | null>(null);
  const [list, setList] = useState<string[]>([]);
  const [fresh, setFresh] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Read on opening and again when the preferences change here or by a sync; an edit in progress
  // is kept, and only a list nobody has touched takes the new one.
  const read = useCallback(() => {
    const take = (tags: string[]) => {
      setList((shown) => (stored === null || JSON.stringify(shown) === JSON.stringify(stored) ? tags : shown));
      setStored(tags);
    };
    accountPrefGet(KEY).then(
      (value) => take(offeredTags(value)),
      () => {
        if (stored === null) take([...DEFAULT_TAGS]);
      },
    );
  }, [stored]);
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    read();
  }, [read]);
  useShellEvent("account-prefs-changed", read);
  useShellEvent("sync-applied", read);

  const problem = (at: number): string | null => {
    const tag = (list[at] ?? "").trim();
    if (tag === "") return "Give this tag a name, or remove it";
    if (list.slice(0, at).some((t) => t.trim().toLowerCase() === tag.toLowerCase())) return "Already on the list";
    return null;
  };
  const wrong = list.some((_, at) => problem(at) !== null);
  const changed = stored !== null && JSON.stringify(normaliseTags(list)) !== JSON.stringify(stored);

  function move(at: number, by: -1 | 1) {
    const next = [...list];
    const [item] = next.splice(at, 1);
    next.splice(at + by, 0, item ?? "");
    setList(next);
  }

  function add() {
    const tag = [...fresh.trim()].slice(0, 40).join("");
    if (tag === "") return;
    if (list.some((t) => t.trim().toLowerCase() === tag.toLowerCase())) {
      setNote(`"${tag}" is already on the list`);
      return;
    }
    setNote(null);
    setList([...list, tag]);
    setFresh("");
  }

  return (
    <Modal label="Manage tags" onBackdrop={onClose}>
      <div className="flex w-96 flex-col gap-2 p-4 text-sm">
        <h2 className="text-lg font-semibold">Manage tags</h2>
        <ul className="flex flex-col gap-1">
          {list.map((tag, at) => (
            <li key={at} className="flex flex-col">
              <div className="flex gap-1">
                <input
                  aria-label={`Tag ${at + 1}`}
                  className="flex-1 rounded border border-line px-2"
                  value={tag}
                  onChange={(e) => setList(list.map((t, i) => (i === at ? e.target.value : t)))}
                />
                <button type="button" disabled={at === 0} onClick={() => move(at, -1)}>
                  Move up
                </button>
                <button type="button" disabled={at === list.length - 1} onClick={() => move(at, 1)}>
                  Move down
                </button>
                <button type="button" onClick={() => setList(list.filter((_, i) => i !== at))}>
                  Remove
                </button>
              </div>
              {problem(at) ? <span className="text-red-600">{problem(at)}</span> : null}
            </li>
          ))}
        </ul>
        <div className="flex gap-1">
          <input
            aria-label="New tag"
            className="flex-1 rounded border border-line px-2"
            placeholder="New tag, e.g. Supplier"
            value={fresh}
            onChange={(e) => setFresh(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") add();
            }}
          />
          <button type="button" onClick={add}>
            Add
          </button>
        </div>
        {note ? <p>{note}</p> : null}
        <button type="button" onClick={() => setList([...DEFAULT_TAGS])}>
          Reset to the defaults
        </button>
        {error ? <p className="text-red-600">{error}</p> : null}
        <div className="flex justify-end gap-2">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            disabled={wrong || !changed}
            onClick={() => accountPrefSet(KEY, storedTags(list)).then(onClose, (e: unknown) => setError(String(e)))}
          >
            Save
          </button>
        </div>
      </div>
    </Modal>
  );
}
