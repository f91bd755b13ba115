import { useCallback, useEffect, useState } from "react";
import { moved } from "../../domain/timerClock";
import { useShellEvent } from "../../hooks/useShellEvent";
import { closeWindow } from "../../ipc/bridge";
import { createCategory, deleteCategory, listCategories, setCategoryOrder, updateCategory, type Category } from "../../ipc/timer";

function switchTip(c: Category): string {
  if (c.global) return "This category is available in every Workspace. Changing its value will change it everywhere.";
  return c.chargeable
    ? "Time under this Task is charged. Switch off to make it non-chargeable."
    : "Time under this Task is not charged. Switch on to make it chargeable.";
}

/** The category manager window of one workspace: list, add, rename, reorder, flag and delete. */
export function CategoryManager({ workspaceId }: { workspaceId: string }) {
  const [rows, setRows] = useState<Category[]>([]);
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const [notice, setNotice] = useState<Category | null>(null);
  const [name, setName] = useState("");
  const [chargeable, setChargeable] = useState(true);
  const [everywhere, setEverywhere] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(() => {
    listCategories(workspaceId).then(setRows, () => undefined);
  }, [workspaceId]);
  useEffect(reload, [reload]);
  useShellEvent("categories-changed", reload);

  function attempt(call: Promise<unknown>, after?: () => void) {
    call.then(
      () => {
        setError(null);
        after?.();
        reload();
      },
      (e: unknown) => setError(String(e)),
    );
  }

  function commitRename() {
    if (!renaming) return;
    const row = rows.find((r) => r.id === renaming.id);
    const text = renaming.text.trim();
    setRenaming(null);
    if (row && text) attempt(updateCategory(row.id, text, row.chargeable));
    else reload();
  }

  function move(index: number, delta: -1 | 1) {
    const order = moved(rows, index, delta);
    setRows(order);
    setCategoryOrder(order.map((r) => r.id)).then(reload, () => undefined);
  }

  function flip(row: Category) {
    if (row.global) setNotice(row);
    else attempt(updateCategory(row.id, row.name, !row.chargeable));
  }

  function add() {
    const text = name.trim();
    if (!text) return;
    attempt(createCategory(workspaceId, text, chargeable, everywhere), () => {
      setName("");
      setChargeable(true);
      setEverywhere(false);
    });
  }

  const small = "flex h-6 w-6 items-center justify-center rounded text-ink-2 hover:bg-raise disabled:opacity-30";
  return (
    <div className="flex h-screen flex-col bg-card text-ink">
      <header className="flex items-center justify-between border-b border-line px-4 py-3">
        <h1 className="text-[15px] font-semibold">Categories</h1>
        <button type="button" aria-label="Close" className={small} onClick={() => closeWindow()}>
          ×
        </button>
      </header>
      <ul aria-label="Categories" className="min-h-0 flex-1 overflow-auto px-2 py-2">
        {rows.map((row, index) => (
          <li key={row.id} className="flex items-center gap-2 rounded-md px-2 py-1.5 hover:bg-raise">
            {renaming?.id === row.id ? (
              <input
                autoFocus
                aria-label="Category name"
                value={renaming.text}
                onChange={(e) => setRenaming({ id: row.id, text: e.target.value })}
                onKeyDown={(e) => e.key === "Enter" && commitRename()}
                onBlur={commitRename}
                className="min-w-0 flex-1 rounded border border-line px-1 text-[13px]"
              />
            ) : (
              <button type="button" title="Rename" className="min-w-0 flex-1 truncate text-left text-[13px]" onClick={() => setRenaming({ id: row.id, text: row.name })}>
                {row.name}
              </button>
            )}
            <button type="button" aria-label="Move up" className={small} disabled={index === 0} onClick={() => move(index, -1)}>
              ↑
            </button>
            <button type="button" aria-label="Move down" className={small} disabled={index === rows.length - 1} onClick={() => move(index, 1)}>
              ↓
            </button>
            {row.global ? <span className="rounded bg-raise px-1.5 text-[11px] text-ink-2">Global</span> : null}
            <button
              type="button"
              role="switch"
              aria-checked={row.chargeable}
              aria-label={`${row.name}: chargeable`}
              title={switchTip(row)}
              onClick={() => flip(row)}
              className={`w-[112px] whitespace-nowrap rounded-full px-2 py-0.5 text-[11px] ${row.chargeable ? "bg-primary text-white" : "border border-line text-ink-2"}`}
            >
              {row.chargeable ? "Chargeable" : "Non-chargeable"}
            </button>
            <button type="button" aria-label="Delete category" title="Delete" className={small} onClick={() => attempt(deleteCategory(row.id))}>
              <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
                <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14" />
              </svg>
            </button>
          </li>
        ))}
      </ul>
      {notice ? (
        <div role="alertdialog" aria-label="Change a Global Task" className="mx-3 mb-2 rounded-md border border-line bg-raise p-3 text-[12px]">
          <p>
            “{notice.name}” is a Global Task. Making it {notice.chargeable ? "non-chargeable" : "chargeable"} changes it in every Workspace that uses
            it, including time already logged. Invoices already raised keep their amounts.
          </p>
          <div className="mt-2 flex gap-2">
            <button
              type="button"
              className="rounded-md bg-primary px-2 py-1 text-white"
              onClick={() => attempt(updateCategory(notice.id, notice.name, !notice.chargeable), () => setNotice(null))}
            >
              {notice.chargeable ? "Make it non-chargeable everywhere" : "Make it chargeable everywhere"}
            </button>
            <button type="button" className="rounded-md border border-line px-2 py-1" onClick={() => setNotice(null)}>
              Cancel
            </button>
          </div>
        </div>
      ) : null}
      <footer className="border-t border-line px-3 py-3">
        <div className="flex gap-2">
          <input
            aria-label="New category name"
            placeholder="New category name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && add()}
            className="min-w-0 flex-1 rounded-md border border-line px-2 py-1 text-[13px]"
          />
          <button type="button" className="rounded-md bg-primary px-3 py-1 text-[13px] text-white" onClick={add}>
            + Add
          </button>
        </div>
        <div className="mt-2 flex gap-4 text-[12px] text-ink-2">
          <label className="flex items-center gap-1">
            <input type="checkbox" checked={chargeable} onChange={(e) => setChargeable(e.target.checked)} /> Chargeable
          </label>
          <label className="flex items-center gap-1">
            <input type="checkbox" checked={everywhere} onChange={(e) => setEverywhere(e.target.checked)} /> Available in all workspaces
          </label>
        </div>
        {error ? (
          <p role="alert" className="mt-2 text-[12px] text-red-600">
            {error}
          </p>
        ) : null}
      </footer>
    </div>
  );
}
