import { installLabel } from "../../domain/update";
import { menuItemLabel, type UpdateControls } from "./useUpdateControls";

/** The update entries of the Home shell's account menu. */
export function UpdateMenuItems({ controls: c, closeMenu }: { controls: UpdateControls; closeMenu: () => void }) {
  const disabled = c.staged ? c.installing : c.checking;
  return (
    <>
      <button
        type="button"
        role="menuitem"
        className="block w-full px-3 py-1.5 text-left text-sm disabled:opacity-50"
        disabled={disabled}
        onClick={() => (c.staged ? c.install() : c.check(closeMenu))}
      >
        {menuItemLabel(c)}
      </button>
      {c.version.includes("beta-") ? (
        <button
          type="button"
          role="menuitem"
          className="block w-full px-3 py-1.5 text-left text-sm"
          onClick={() => c.simulate(closeMenu)}
        >
          Simulate an update found (beta)
        </button>
      ) : null}
      {c.version ? <div className="px-3 py-1 text-xs text-ink-3">{`v${c.version}`}</div> : null}
    </>
  );
}

/** The top-bar button, present once a staged update was put off, is installing or failed. */
export function UpdateTopBarButton({ controls: c }: { controls: UpdateControls }) {
  if (!c.staged || !(c.later || c.installing || c.installError)) return null;
  const title = c.installError
    ? `${c.installError} - click to try again`
    : `Tovelin ${c.staged} is ready. Installing restarts Tovelin; nothing you are doing is lost.`;
  const label = c.installing
    ? installLabel(true, c.percent)
    : c.installError
      ? "Update failed - click to retry"
      : "Update Available - Click Here to Restart";
  return (
    <button
      type="button"
      title={title}
      disabled={c.installing}
      onClick={c.install}
      className="flex items-center gap-1.5 rounded-md bg-brand px-3 py-1 text-xs font-semibold text-chrome disabled:opacity-70"
    >
      {c.installing ? (
        <span className="h-3 w-3 animate-spin rounded-full border-2 border-chrome border-t-transparent" aria-hidden="true" />
      ) : (
        <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
          <path d="M6 1v7M3 5l3 3 3-3M2 11h8" stroke="currentColor" strokeWidth="1.5" fill="none" />
        </svg>
      )}
      {label}
    </button>
  );
}
