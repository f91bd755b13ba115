import { useEffect, useRef, type ReactNode } from "react";

/**
 * A card over a dimmed backdrop; a click on the backdrop, or Escape, calls `onBackdrop`. Of
 * dialogs shown one over another only the topmost answers Escape.
 */
export function Modal({
  label,
  onBackdrop,
  children,
  wide = false,
}: {
  label: string;
  onBackdrop?: () => void;
  children: ReactNode;
  wide?: boolean;
}) {
  const backdrop = useRef<HTMLDivElement>(null);
  const close = useRef(onBackdrop);
  close.current = onBackdrop;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || !backdrop.current) return;
      const shown = document.querySelectorAll("[data-testid=modal-backdrop]");
      if (shown[shown.length - 1] !== backdrop.current) return;
      e.preventDefault();
      close.current?.();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div
      ref={backdrop}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      data-testid="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        // A dialog taller than a short window scrolls inside, so its buttons stay within reach.
        className={`rounded-xl bg-card text-ink shadow-xl ${wide ? "w-[760px]" : "w-[440px]"} max-h-[92vh] max-w-[92vw] overflow-y-auto p-6`}
      >
        {children}
      </div>
    </div>
  );
}

/**
 * `keepsFocus`: a press leaves the keyboard where it is. For a button that acts on what was just
 * typed: the engine hands keys to the page one at a time, so under load a click can arrive before
 * keys typed ahead of it, and those must still land in the field, not on the button.
 */
export function PrimaryButton(props: { children: ReactNode; disabled?: boolean; onClick: () => void; keepsFocus?: boolean }) {
  return (
    <button
      type="button"
      className="rounded-md bg-primary px-4 py-2 text-sm font-semibold text-white disabled:opacity-50"
      disabled={props.disabled}
      onMouseDown={props.keepsFocus ? (event) => event.preventDefault() : undefined}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function SecondaryButton(props: { children: ReactNode; disabled?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className="rounded-md border border-line px-4 py-2 text-sm text-ink disabled:opacity-50"
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}
