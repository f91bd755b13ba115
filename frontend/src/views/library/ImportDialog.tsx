import { useEffect, useState } from "react";
import { importSummaryText } from "../../domain/library";
import { GlobeIcon } from "../../components/library/Icons";
import { importBrowserBookmarks, listBrowserProfiles, type BrowserProfile, type ImportSummary } from "../../ipc/library";

/**
 * The bookmark-import dialog. With a workspace a click imports into it; with `onPick` instead a
 * click hands the profile over and closes.
 */
export function ImportDialog({
  workspaceId,
  onPick,
  onClose,
}: {
  workspaceId?: string;
  onPick?: (profile: BrowserProfile) => void;
  onClose: () => void;
}) {
  const [profiles, setProfiles] = useState<BrowserProfile[] | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [result, setResult] = useState<ImportSummary | null>(null);
  useEffect(() => {
    listBrowserProfiles().then(setProfiles, () => setProfiles([]));
  }, []);

  const choose = async (p: BrowserProfile) => {
    if (onPick) {
      onPick(p);
      onClose();
      return;
    }
    if (!workspaceId) return;
    setBusy(p.browser + "/" + p.dir);
    try {
      setResult(await importBrowserBookmarks(workspaceId, p.browser, p.dir));
    } catch {
      // the list stays; nothing to show
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-label="Import bookmarks" className="w-[440px] max-w-[92vw] rounded-lg bg-white p-5 text-sm text-neutral-900 shadow-xl">
        <div className="flex items-start justify-between">
          <div>
            <h2 className="text-lg font-semibold">Import bookmarks</h2>
            <p className="text-neutral-500">We detected these browsers on this computer</p>
          </div>
          <button type="button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="my-4">
          {result ? (
            <div className="text-center">
              <p>✓ {importSummaryText(result.bookmarks, result.folders)}</p>
              <button type="button" className="mt-3 rounded bg-neutral-900 px-3 py-1.5 text-white" onClick={onClose}>
                Done
              </button>
            </div>
          ) : profiles === null ? (
            <p className="text-neutral-500">Looking for browser profiles…</p>
          ) : profiles.length === 0 ? (
            <p className="text-neutral-500">No Chrome or Edge profiles found on this PC.</p>
          ) : (
            profiles.map((p) => {
              const key = p.browser + "/" + p.dir;
              const browserName = p.browser === "edge" ? "Microsoft Edge" : "Google Chrome";
              return (
                <button
                  key={key}
                  type="button"
                  disabled={busy !== null}
                  onClick={() => void choose(p)}
                  className="mb-2 flex w-full items-center gap-3 rounded border px-3 py-2 text-left hover:bg-neutral-50 disabled:opacity-60"
                >
                  <span className={p.browser === "edge" ? "text-sky-600" : "text-amber-600"}>
                    <GlobeIcon size={20} />
                  </span>
                  <span className="flex-1">
                    <span className="block font-medium">{p.name}</span>
                    <span className="block text-xs text-neutral-500">
                      {browserName}
                      {p.dir ? ` · ${p.dir}` : ""}
                    </span>
                  </span>
                  {busy === key && <span className="animate-spin" aria-label="Importing">⟳</span>}
                </button>
              );
            })
          )}
        </div>
        <p className="text-xs text-neutral-500">
          Only bookmarks are read - never passwords, history, or open tabs. Firefox & Safari support is coming soon.
        </p>
      </div>
    </div>
  );
}
