// Small pieces the workspace toolbar is made of.
import type { ReactNode } from "react";
import { focusHomeWindow } from "../../ipc/workspace_chrome";

// Every command's failure is left alone: the next tab list brings the strip back in line.
export function quietly(call: Promise<unknown>): void {
  call.catch(() => undefined);
}

export function NavButton(props: { label: string; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      onClick={props.onClick}
      className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-ink-2 hover:bg-raise hover:text-ink"
    >
      {props.children}
    </button>
  );
}

/** Asks before a site's data is cleared and its tab reloaded. */
export function ClearSiteDataDialog({ text, onCancel, onClear }: { text: string; onCancel(): void; onClear(): void }) {
  return (
    <div role="dialog" aria-label="Clear this site's data" className="fixed left-1/2 top-24 z-50 w-[420px] -translate-x-1/2 rounded-xl border border-line bg-card p-4 shadow-xl">
      <p className="text-[13px] text-ink">{text}</p>
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className="rounded-md border border-line px-3 py-1 text-[13px] text-ink" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="rounded-md bg-primary px-3 py-1 text-[13px] text-white" onClick={onClear}>
          Clear &amp; reload
        </button>
      </div>
    </div>
  );
}

/** The workspace's letter in its colour: back to the Home window. */
export function HomeButton({ name, accent }: { name: string; accent: string }) {
  return (
    <button
      type="button"
      aria-label="Back to Home"
      title={`${name} - back to Home (Ctrl+Shift+H)`}
      onClick={() => quietly(focusHomeWindow())}
      style={{ background: accent }}
      className="mb-1 flex h-7 w-10 shrink-0 items-center justify-center rounded-md text-[13px] font-semibold text-white hover:opacity-85"
    >
      {name.trim().charAt(0).toUpperCase()}
    </button>
  );
}
