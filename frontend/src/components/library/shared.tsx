import { useEffect, useRef, useState } from "react";

/** A picture that tries each address in turn and shows the fallback when none loads. */
export function FallbackImage({
  sources,
  size,
  className,
  fallback,
  alt = "",
}: {
  sources: string[];
  size: number;
  className?: string;
  fallback: React.ReactNode;
  alt?: string;
}) {
  // How far the failures got, kept with the sources they belong to: new sources start again at
  // their first. Not reset from an effect, which ran after a quick failure of the new first
  // picture and put its broken image back for good.
  const key = sources.join("\n");
  const [failed, setFailed] = useState({ key, count: 0 });
  const at = failed.key === key ? failed.count : 0;
  if (at >= sources.length) return <>{fallback}</>;
  return (
    <img
      src={sources[at]}
      width={size}
      height={size}
      alt={alt}
      className={className}
      onError={() => setFailed({ key, count: at + 1 })}
      draggable={false}
    />
  );
}

/** A modal box over a dimmed page: Escape or the backdrop cancels, Enter confirms. */
export function ConfirmDialog({
  title,
  message,
  confirmLabel = "Confirm",
  onConfirm,
  onCancel,
}: {
  title: string;
  message: string;
  confirmLabel?: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const confirm = useRef<HTMLButtonElement>(null);
  useEffect(() => confirm.current?.focus(), []);
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      onMouseDown={(e) => e.target === e.currentTarget && onCancel()}
      onKeyDown={(e) => {
        if (e.key === "Escape") onCancel();
        if (e.key === "Enter") {
          e.preventDefault();
          onConfirm();
        }
      }}
    >
      <div role="dialog" aria-modal="true" aria-label={title} className="w-[320px] rounded-lg bg-white p-4 text-sm text-neutral-900 shadow-xl">
        <h2 className="mb-2 text-base font-semibold">{title}</h2>
        <p className="mb-4 text-neutral-600">{message}</p>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1.5 hover:bg-neutral-100" onClick={onCancel}>
            Cancel
          </button>
          <button ref={confirm} type="button" className="rounded bg-red-600 px-3 py-1.5 text-white hover:bg-red-700" onClick={onConfirm}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
